#pragma once
// Functions of a library found at run time: one the system ships (Windows: icu.dll),
// or one shipped beside the program (Windows: WebView2Loader.dll).

#include <expected>
#include <string>

namespace platform {

// The exported function `name` of the system library `library` (looked up in the
// system folder only, never beside the program or in the current folder), or null.
// The library stays loaded for the life of the process.
void* system_library_function(const char* library, const char* name);

// The exported function `name` of `library`, a file in the program's own folder,
// loaded by its full path (never through the search path, so no copy elsewhere can
// stand in) with its own dependencies from that folder and the system folder.
// Error: which file and the system's words.
std::expected<void*, std::string> function_beside_program(const char* library, const char* name);

}  // namespace platform
