// A stand-in for a program that the shell starts (an installer, a URL handler): it
// writes its command line, its working folder and its parsed arguments, one per
// line in UTF-8, to the file named by KWB_RECORD_FILE, and ends.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

#ifndef KWB_RECORD_MAIN
#define KWB_RECORD_MAIN main
#endif

int KWB_RECORD_MAIN() {
  wchar_t target[MAX_PATH];
  if (GetEnvironmentVariableW(L"KWB_RECORD_FILE", target, MAX_PATH) == 0) return 2;
  std::string record = utf8(GetCommandLineW()) + "\n";
  wchar_t folder[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, folder);
  record += utf8(folder) + "\n";
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; i < count; ++i) record += utf8(args[i]) + "\n";
  LocalFree(args);
  // Written beside the target and renamed, so the test never reads half a record.
  const std::wstring partial = std::wstring(target) + L".partial";
  const HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
  CloseHandle(file);
  return MoveFileExW(partial.c_str(), target, MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
