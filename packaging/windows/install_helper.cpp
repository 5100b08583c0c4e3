// What both Windows installers ask of the system beyond copying files, in one DLL
// that each carries along: the MSI package calls its custom actions from the Binary
// table, the NSIS installer its plain functions through the System plug-in.
//
// - Waiting for the installed shell to end: an update starts the installer just
//   before the old shell ends, and a running program's file cannot be replaced.
// - Saying, by hand, that the WebView2 runtime is missing and where to get it; the
//   install goes on either way.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// A file still held by a process that does not run it (a virus scanner reading the
// new program) is tried again this often.
constexpr DWORD retry_ms = 200;
// How long an install waits for the shell before it fails.
constexpr DWORD wait_limit_ms = 60'000;
constexpr const wchar_t* title = L"Vontaro 安装程序";
constexpr const wchar_t* runtime_page = L"https://developer.microsoft.com/microsoft-edge/webview2/";
constexpr const wchar_t* program_name = L"vontaro-desktop.exe";

std::wstring full_path(const wchar_t* path) {
  const DWORD size = GetFullPathNameW(path, 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring out(size, L'\0');
  out.resize(GetFullPathNameW(path, size, out.data(), nullptr));
  return out;
}

bool same_path(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// Handles (to wait on) of every other process whose program file is `program`.
std::vector<HANDLE> processes_running(const std::wstring& program) {
  std::vector<HANDLE> found;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && found.size() < MAXIMUM_WAIT_OBJECTS;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) continue;
    const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (process == nullptr) continue;
    std::wstring image(32768, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    if (QueryFullProcessImageNameW(process, 0, image.data(), &size) && same_path(image.substr(0, size), program)) {
      found.push_back(process);
    } else {
      CloseHandle(process);
    }
  }
  CloseHandle(snapshot);
  return found;
}

void close_all(const std::vector<HANDLE>& handles) {
  for (HANDLE h : handles) CloseHandle(h);
}

// Whether an installer could replace the file now. A file that is not there holds
// nothing up; any failure but a file in use is the installer's own to report.
bool writable(const std::wstring& program) {
  const HANDLE file = CreateFileW(program.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return true;
  }
  const DWORD error = GetLastError();
  return error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION;
}

// The runtime's registration, per machine (the 32-bit view, where its updater
// writes on 64-bit Windows, or the 64-bit one) or per user: a version other than
// empty or 0.0.0.0.
bool runtime_present() {
  constexpr const wchar_t* client = L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  const struct {
    HKEY root;
    REGSAM view;
  } places[] = {{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY}, {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY}, {HKEY_CURRENT_USER, 0}};
  for (const auto& place : places) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(place.root, client, 0, KEY_QUERY_VALUE | place.view, &key) != ERROR_SUCCESS) continue;
    wchar_t version[64] = {};
    DWORD size = sizeof version - sizeof(wchar_t);
    const LSTATUS read = RegGetValueW(key, nullptr, L"pv", RRF_RT_REG_SZ, nullptr, version, &size);
    RegCloseKey(key);
    if (read == ERROR_SUCCESS && version[0] != L'\0' && std::wstring(version) != L"0.0.0.0") return true;
  }
  return false;
}

std::wstring property(MSIHANDLE install, const wchar_t* name) {
  DWORD size = 0;
  wchar_t empty[1] = L"";
  if (MsiGetPropertyW(install, name, empty, &size) != ERROR_MORE_DATA) return L"";
  std::wstring value(++size, L'\0');
  if (MsiGetPropertyW(install, name, value.data(), &size) != ERROR_SUCCESS) return L"";
  value.resize(size);
  return value;
}

// Full (5) or reduced (4) UI: someone installs by hand and may be asked. The
// update's "/quiet" is 2, "/passive" and "/qb+" basic (3): no question.
bool asks_user(MSIHANDLE install) { return _wtoi(property(install, L"UILevel").c_str()) >= 4; }

}  // namespace

extern "C" {

// Returns 0 once no other process runs `program` and its file can be written; 1
// when that has not come within `limit_ms`; with `ask` (an install by hand) the user
// is asked to close the program instead, and 2 means they gave up.
__declspec(dllexport) int kwb_wait_for_end(const wchar_t* program, int ask, DWORD limit_ms) {
  const std::wstring path = full_path(program);
  const ULONGLONG deadline = GetTickCount64() + limit_ms;
  for (;;) {
    const std::vector<HANDLE> running = processes_running(path);
    if (running.empty() && writable(path)) return 0;
    if (ask) {
      close_all(running);
      const int answer = MessageBoxW(nullptr, L"Vontaro 正在运行。请先关闭 Vontaro，然后点击“重试”。", title,
                                     MB_RETRYCANCEL | MB_ICONWARNING | MB_SETFOREGROUND);
      if (answer != IDRETRY) return 2;
      continue;
    }
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) {
      close_all(running);
      return 1;
    }
    const DWORD remaining = static_cast<DWORD>(deadline - now);
    if (running.empty()) {
      Sleep(remaining < retry_ms ? remaining : retry_ms);
    } else {
      // Each process's end is an event: nothing is polled while the shell runs.
      WaitForMultipleObjects(static_cast<DWORD>(running.size()), running.data(), TRUE, remaining);
      close_all(running);
    }
  }
}

__declspec(dllexport) int kwb_webview2_present() { return runtime_present() ? 1 : 0; }

// When the runtime is missing, says so and where to get it; "是" opens the page.
__declspec(dllexport) void kwb_webview2_notice(HWND owner) {
  if (runtime_present()) return;
  const std::wstring text =
      std::wstring(L"这台电脑上还没有 Microsoft Edge WebView2 运行时，Vontaro 需要它来显示页面。\n\n"
                   L"Vontaro 会照常安装。请从 WebView2 的下载页面安装运行时（“常青版”）：\n") +
      runtime_page + L"\n\n现在打开下载页面吗？";
  if (MessageBoxW(owner, text.c_str(), title, MB_YESNO | MB_ICONINFORMATION | MB_SETFOREGROUND) == IDYES)
    ShellExecuteW(owner, L"open", runtime_page, nullptr, nullptr, SW_SHOWNORMAL);
}

// The MSI package's custom actions (immediate, before InstallValidate and after
// CostFinalize): the program's place comes from INSTALLDIR.
__declspec(dllexport) UINT __stdcall WaitForShell(MSIHANDLE install) {
  const std::wstring program = property(install, L"INSTALLDIR") + program_name;
  switch (kwb_wait_for_end(program.c_str(), asks_user(install), wait_limit_ms)) {
    case 0: return ERROR_SUCCESS;
    case 2: return ERROR_INSTALL_USEREXIT;
    default: return ERROR_INSTALL_FAILURE;
  }
}

__declspec(dllexport) UINT __stdcall WebView2Notice(MSIHANDLE install) {
  if (asks_user(install)) kwb_webview2_notice(nullptr);
  return ERROR_SUCCESS;
}

}  // extern "C"
