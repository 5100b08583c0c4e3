#pragma once
// The main window's title bar shown bare: no title text and no icon, while the
// caption buttons, the frame and resizing stay. Only a window with a Win32 handle
// is styled; failures are lines on standard error and never stop start-up.

#include "toolkit/app.h"

namespace shell {

void style_title_bar(toolkit::Window& window);

}  // namespace shell
