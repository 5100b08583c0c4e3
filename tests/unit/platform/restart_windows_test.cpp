// The restart starts the same program with the same command line and ends the old
// process with exit code 0.
#include <gtest/gtest.h>

#include "windows_test_support.h"

namespace {

TEST(RestartSelf, StartsTheSameProgramWithTheSameArgumentsAndEnds) {
  const auto probe = test_support::beside_this_program(L"restart_probe.exe");
  const auto record_file = test_support::fresh_folder() / "record.txt";
  SetEnvironmentVariableW(L"KWB_RECORD_FILE", record_file.c_str());
  // CreateProcessW may write into its command line, hence the modifiable string. The arguments
  // cover a quoted space and characters outside ASCII.
  std::wstring command_line = L"\"" + probe.wstring() + L"\" \"two words\" \u4E0B\u8F7D";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(CreateProcessW(probe.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &started));
  CloseHandle(started.hThread);
  WaitForSingleObject(started.hProcess, INFINITE);
  // Starts at 1 so that a failed query cannot pass for exit code 0.
  DWORD code = 1;
  GetExitCodeProcess(started.hProcess, &code);
  CloseHandle(started.hProcess);
  EXPECT_EQ(code, 0u);

  // The handle above belonged to the first process, so the restarted one is observed through its
  // record file, which holds the arguments in UTF-8.
  const auto record = test_support::wait_for_record(record_file);
  ASSERT_TRUE(record.has_value()) << "the program did not start again";
  EXPECT_EQ(record->arguments, (std::vector<std::string>{"two words", "\xE4\xB8\x8B\xE8\xBD\xBD"}))
      << record->command_line;
}

}  // namespace
