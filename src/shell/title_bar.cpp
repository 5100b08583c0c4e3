#include "shell/title_bar.h"

#include "platform/report.h"
#include "platform/title_bar.h"

namespace shell {

void style_title_bar(toolkit::Window& window) {
  const auto handle = window.native_window_handle();
  if (!handle) {
    // Nothing is touched without the handle, not even the title.
    platform::report("获取 Windows 主窗口句柄失败，无法隐藏标题栏图标");
    return;
  }
  if (auto titled = window.set_title(""); !titled) platform::report("清空 Windows 主窗口标题失败：", titled.error());
  if (auto styled = platform::bare_title_bar(*handle); !styled) platform::report("刷新 Windows 主窗口标题栏样式失败：", styled.error());
}

}  // namespace shell
