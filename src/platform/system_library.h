#pragma once
// Functions of a library the system ships, found at run time (Windows: icu.dll).

namespace platform {

// The exported function `name` of the system library `library` (looked up in the
// system folder only, never beside the program or in the current folder), or null.
// The library stays loaded for the life of the process.
void* system_library_function(const char* library, const char* name);

}  // namespace platform
