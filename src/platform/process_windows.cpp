#include "platform/win32.h"  // windows.h goes before the shell headers

#include <shellapi.h>
#include <cstdlib>
#include <vector>

#include "platform/platform.h"
#include "platform/process.h"
#include "platform/report.h"

namespace platform {

std::uint64_t current_process_id() { return GetCurrentProcessId(); }

bool process_has_ended(std::uint64_t pid) {
  if (pid > MAXDWORD) return true;  // none can have it
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  // No such process, or one this user may not see, which is taken as running.
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

// Starts the program file again with the command line it was given, then ends.
[[noreturn]] void restart_self() {
  std::vector<wchar_t> program(MAX_PATH);
  DWORD length;
  while ((length = GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()))) == program.size())
    program.resize(program.size() * 2);
  if (length != 0) {
    std::wstring command_line = GetCommandLineW();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (CreateProcessW(program.data(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &started)) {
      CloseHandle(started.hThread);
      CloseHandle(started.hProcess);
      std::exit(0);
    }
  }
  report("restart failed: ", describe_os_error(static_cast<int>(GetLastError())));
  std::exit(1);
}

std::expected<void, std::string> shell_start(const std::string& program, const std::string& parameters) {
  const std::wstring file = win32::wide(program);
  const std::wstring text = win32::wide(parameters);
  SetLastError(ERROR_SUCCESS);
  const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", file.c_str(), text.c_str(), nullptr, SW_SHOW));
  if (result > 32) return {};
  const DWORD error = GetLastError();
  return std::unexpected(describe_os_error(static_cast<int>(error != ERROR_SUCCESS ? error : result)));
}

[[noreturn]] void start_installer_and_exit(const std::string& program, const std::string& parameters) {
  // The installer replaces this program's files, so the shell ends whatever the
  // start reported; a failed start leaves the old version in place.
  if (auto started = shell_start(program, parameters); !started)
    report("启动安装程序失败：", started.error());
  std::exit(0);
}

std::vector<std::string> own_arguments() {
  int count = 0;
  wchar_t** parsed = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; parsed != nullptr && i < count; ++i) arguments.push_back(win32::narrow(std::wstring_view(parsed[i])));
  LocalFree(parsed);
  return arguments;
}

}  // namespace platform
