#pragma once
// The main window's title bar shown bare on Windows: no small icon, and the
// dialog-frame extended style so that no icon space is kept, then the frame
// recomputed in place.

#include <expected>
#include <string>

namespace platform {

// `native_window` is the window's Win32 handle. Removes the small icons, adds
// WS_EX_DLGMODALFRAME and has the frame redrawn without moving, sizing or
// re-ordering the window. Error: the system's description of the failure of the
// redraw, the only step whose result counts. Other systems answer with an error.
std::expected<void, std::string> bare_title_bar(void* native_window);

}  // namespace platform
