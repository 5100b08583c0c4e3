/*
 * Wraps dlopen and dlsym; no handle is closed here.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace platform {

std::expected<SharedLibrary, std::string> load_shared_library(const char* soname) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror clears its message once read, so the one result is kept for both uses.
    const char* error = dlerror();
    return std::unexpected(std::string(error ? error : soname));
  }
  return SharedLibrary{handle};
}

void* shared_library_symbol(SharedLibrary library, const char* name) { return dlsym(library.handle, name); }

}  // namespace platform
