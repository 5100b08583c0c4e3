// The installers' helper DLL under Wine, loaded as the NSIS installer loads it: where
// it finds the WebView2 runtime, and how it waits for a running shell.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

using WaitForEnd = int (*)(const wchar_t*, int, DWORD);
using Present = int (*)();

// Through void*: the system hands every export out as one function type.
template <typename F>
F exported(HMODULE module, const char* name) {
  // A name the module does not export gives null, and the casts keep it null, so each test asserts
  // its pointer before the first call.
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Members are initialised in the order they are declared, so module has to stay first: the two
// lookups below read it.
struct Helper {
  HMODULE module = LoadLibraryW(KWB_INSTALL_HELPER);
  WaitForEnd wait_for_end = exported<WaitForEnd>(module, "kwb_wait_for_end");
  Present webview2_present = exported<Present>(module, "kwb_webview2_present");
};

// The library is loaded on the first call and never freed, so the function pointers stay valid for
// both tests until the process ends.
const Helper& helper() {
  static const Helper loaded;
  return loaded;
}

constexpr const wchar_t* client = L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// Clears both places that register_runtime writes to in the cases below, so that no case sees the
// one before. The whole EdgeUpdate tree goes, not just the one client's key. A key that is already
// absent is the normal state, hence the unchecked results.
void forget_runtime() {
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Microsoft\\EdgeUpdate");
  HKEY machine = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft", 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &machine) ==
      ERROR_SUCCESS) {
    // RegDeleteTreeW takes no view flag; the 32-bit view comes from the handle opened above.
    RegDeleteTreeW(machine, L"EdgeUpdate");
    RegCloseKey(machine);
  }
}

void register_runtime(HKEY root, REGSAM view, const std::wstring& version) {
  HKEY key = nullptr;
  // A failed assertion returns from this function only; the calling case still runs its own check.
  ASSERT_EQ(RegCreateKeyExW(root, client, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &key, nullptr), ERROR_SUCCESS);
  RegSetValueExW(key, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(version.c_str()),
                 static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

TEST(InstallHelper, FindsTheRuntimeWhereItsUpdaterRegistersIt) {
  ASSERT_NE(helper().webview2_present, nullptr);
  const struct {
    const char* name;
    HKEY root;
    REGSAM view;
    const wchar_t* version;
    int present;
  } cases[] = {
      {"not registered", nullptr, 0, nullptr, 0},
      {"for the user", HKEY_CURRENT_USER, 0, L"120.0.2210.91", 1},
      {"for the machine, 32-bit view", HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, L"120.0.2210.91", 1},
      {"uninstalled (0.0.0.0)", HKEY_CURRENT_USER, 0, L"0.0.0.0", 0},
      {"no version", HKEY_CURRENT_USER, 0, L"", 0},
  };
  for (const auto& c : cases) {
    forget_runtime();
    // The first case has a null version as well as a null root, and a std::wstring cannot be made
    // from null, so the root is tested first.
    if (c.root != nullptr) register_runtime(c.root, c.view, c.version);
    EXPECT_EQ(helper().webview2_present(), c.present) << c.name;
  }
  forget_runtime();
}

// A copy of the stand-in shell that runs for a while, as the old shell does while
// the installer starts.
struct Running {
  PROCESS_INFORMATION process{};
  explicit Running(const fs::path& program, int ms) {
    // CreateProcessW may write to its command line, so it gets a mutable string. The quotes keep a
    // path with spaces as one argument.
    std::wstring line = L"\"" + program.wstring() + L"\" --hold " + std::to_wstring(ms);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    EXPECT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process));
  }
  // A timeout of zero only polls, so asking does not delay the test.
  bool ended() const { return WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0; }
  ~Running() {
    // Waits for the process to end, for 30 seconds at most, since the test later deletes the
    // folder its program file lies in.
    WaitForSingleObject(process.hProcess, 30'000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
};

TEST(InstallHelper, WaitsUntilNothingRunsOrHoldsTheProgram) {
  ASSERT_NE(helper().wait_for_end, nullptr);
  const fs::path folder = fs::temp_directory_path() / ("kwb-install-helper-" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(folder);
  const fs::path program = folder / "vontaro-desktop.exe";
  fs::copy_file(KWB_STAND_IN_SHELL, program, fs::copy_options::overwrite_existing);

  EXPECT_EQ(helper().wait_for_end((folder / "absent.exe").c_str(), 0, 60'000), 0) << "a program not installed yet";
  EXPECT_EQ(helper().wait_for_end(program.c_str(), 0, 60'000), 0) << "a program that does not run";
  {
    const Running shell(program, 3000);
    // The 200 ms limit falls well inside the 3000 ms hold, so the result must be 1 with the shell
    // still running.
    EXPECT_EQ(helper().wait_for_end(program.c_str(), 0, 200), 1) << "the limit passes while it runs";
    EXPECT_FALSE(shell.ended());
    // This limit is far longer than what is left of the hold, so 0 has to come from the shell's
    // end, which the next line polls at once.
    EXPECT_EQ(helper().wait_for_end(program.c_str(), 0, 60'000), 0);
    EXPECT_TRUE(shell.ended()) << "returned before the shell had ended";
  }
  // Held open without write sharing by a process that does not run it.
  const HANDLE held = CreateFileW(program.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // Nothing runs the program by now, so the open handle alone causes the 1; the same call gives 0
  // once it is closed.
  EXPECT_EQ(helper().wait_for_end(program.c_str(), 0, 500), 1);
  CloseHandle(held);
  EXPECT_EQ(helper().wait_for_end(program.c_str(), 0, 500), 0);
  fs::remove_all(folder);
}

}  // namespace
