#include "platform/platform.h"
#include "platform/title_bar.h"
#include "platform/win32.h"

namespace platform {

std::expected<void, std::string> bare_title_bar(void* native_window) {
  const HWND window = static_cast<HWND>(native_window);
  // The results of the icon messages and of the style change are not examined:
  // only the redraw tells whether the window took the new frame.
  SendMessageW(window, WM_SETICON, ICON_SMALL, 0);
  SendMessageW(window, WM_SETICON, ICON_SMALL2, 0);
  const LONG_PTR style = GetWindowLongPtrW(window, GWL_EXSTYLE);
  SetWindowLongPtrW(window, GWL_EXSTYLE, style | WS_EX_DLGMODALFRAME);
  if (SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED)) return {};
  return std::unexpected(describe_os_error(static_cast<int>(GetLastError())));
}

}  // namespace platform
