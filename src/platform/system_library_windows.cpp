/*
 * Finds exported functions in libraries loaded at run time, either from the system folder or by
 * full path from the program's folder. Neither lookup frees the module, so the returned addresses
 * stay usable.
 */
#include "platform/system_library.h"
#include "platform/platform.h"
#include "platform/win32.h"

namespace platform {

void* system_library_function(const char* library, const char* name) {
  const HMODULE module = LoadLibraryExW(win32::wide(library).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(module, name));
}

namespace {

std::wstring program_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    // A result equal to the buffer size means the path was cut off. With 260 characters of room, a
    // path of 300 returns 260, the buffer grows to 520, and the next call returns 300, which fits.
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return std::filesystem::path(path).parent_path().wstring();
}

}  // namespace

std::expected<void*, std::string> function_beside_program(const char* library, const char* name) {
  const std::filesystem::path file = std::filesystem::path(program_folder()) / win32::wide(library);
  const HMODULE module =
      LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return std::unexpected(win32::narrow(file) + "：" + describe_os_error(static_cast<int>(GetLastError())));
  void* function = reinterpret_cast<void*>(GetProcAddress(module, name));
  if (function == nullptr) return std::unexpected(win32::narrow(file) + " 没有 " + name);
  return function;
}

}  // namespace platform
