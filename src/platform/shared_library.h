#pragma once
// Libraries that the program loads at their first use rather than at start: every
// library linked at start costs each start its loading and symbol look-ups, even
// when the run never calls it.

#include <expected>
#include <string>

namespace platform {

struct SharedLibrary {
  void* handle = nullptr;
};

// Loads the library by its versioned name (e.g. "libcurl.so.4") with every symbol
// bound at once; a library already loaded is shared. Error: the loader's text.
std::expected<SharedLibrary, std::string> load_shared_library(const char* soname);

// The address of a symbol of the library, or nullptr when it has none.
void* shared_library_symbol(SharedLibrary library, const char* name);

}  // namespace platform
