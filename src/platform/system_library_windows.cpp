/*
 * Loads the library and looks the name up in it; a failure of either step gives null.
 */
#include "platform/system_library.h"
#include "platform/win32.h"

namespace platform {

void* system_library_function(const char* library, const char* name) {
  const HMODULE module = LoadLibraryExW(win32::wide(library).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(module, name));
}

}  // namespace platform
