#pragma once
// The startup id (or Wayland activation token) a launch carries, before it reaches
// the display system: a later launch hands it over the session bus or the launch
// socket, and a foreign process can send any text that way.

#include <cstddef>
#include <string_view>

namespace toolkit {

// Launchers write ids of well under 200 bytes (a launcher's name, the application's
// name, a process id, a host, a time; an activation token is a few dozen
// characters); this leaves room for long host and application names, and is far
// below what a window property takes. A 16 MiB id set as one ended the shell.
inline constexpr std::size_t max_startup_id_bytes = 512;

// Whether an id may be handed to the display system: not empty, at most
// max_startup_id_bytes, well-formed UTF-8 without control characters. Any other is
// ignored (the window then comes forward without it).
bool usable_startup_id(std::string_view id);

}  // namespace toolkit
