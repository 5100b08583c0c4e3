// The installer start through ShellExecuteW, with a stand-in installer that records
// how it was started.
#include <gtest/gtest.h>

#include "platform/process.h"
#include "update/install/windows_installer.h"
#include "windows_test_support.h"

namespace {

using update::InstallMode;

TEST(InstallerStart, StartsTheProgramWithExactlyTheParametersAndNoWorkingFolder) {
  const auto stand_in = test_support::beside_this_program(L"record_start.exe");
  const std::string package = "C:\\Users\\me\\AppData\\Local\\Temp\\Vontaro-1.0.9-updater-abc123\\Vontaro-1.0.9-installer.msi";
  const std::vector<std::string> shell_args{"--flag", "two words"};
  struct Case {
    const char* what;
    std::string parameters;
    std::vector<std::string> arguments;
  };
  // "two words" must come back as one argument, so its quoting has to survive the start. With no
  // shell arguments, /ARGS and LAUNCHAPPARGS= are still passed, with nothing after them.
  const Case cases[] = {
      {"NSIS, quiet, started without arguments", update::nsis_parameters(InstallMode::quiet, {}),
       {"/S", "/R", "/UPDATE", "/ARGS"}},
      {"NSIS, quiet, with the shell's arguments", update::nsis_parameters(InstallMode::quiet, shell_args),
       {"/S", "/R", "/UPDATE", "/ARGS", "--flag", "two words"}},
      {"MSI, quiet", update::msi_parameters(InstallMode::quiet, package, {}),
       {"/i", package, "/quiet", "/promptrestart", "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS="}},
  };
  const auto folder = test_support::fresh_folder();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A file per case, record-0.txt to record-2.txt, so that an earlier case's record cannot be
    // taken for this one's.
    const auto record_file = folder / ("record-" + std::to_string(n++) + ".txt");
    // Set before the start, because the new process gets its copy of the environment when it is
    // created.
    SetEnvironmentVariableW(L"KWB_RECORD_FILE", record_file.c_str());
    const auto started = platform::shell_start(stand_in.string(), c.parameters);
    ASSERT_TRUE(started.has_value()) << started.error();
    const auto record = test_support::wait_for_record(record_file);
    ASSERT_TRUE(record.has_value()) << "the stand-in installer was not started";
    EXPECT_EQ(record->arguments, c.arguments);
    // Only the tail is compared, since the command line begins with the program.
    EXPECT_TRUE(record->command_line.ends_with(" " + c.parameters)) << record->command_line;
    EXPECT_EQ(std::filesystem::path(record->working_folder), std::filesystem::current_path())
        << "no working folder of its own";
  }
}

TEST(InstallerStart, AMissingProgramIsReported) {
  const auto missing = test_support::fresh_folder() / "no-installer.exe";
  const auto started = platform::shell_start(missing.string(), "/S");
  ASSERT_FALSE(started.has_value());
  // The text must carry a system error code; which one is left open.
  EXPECT_NE(started.error().find("(os error "), std::string::npos) << started.error();
}

}  // namespace
