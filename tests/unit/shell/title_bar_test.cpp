#include "shell/title_bar.h"

#include <gtest/gtest.h>

namespace {

// A window without a Win32 handle, as every GTK window is: one line, and neither the
// title nor anything else is touched (a title change on this window, which the
// toolkit does not know, would be a second line).
TEST(TitleBar, WithoutAWin32HandleOnlyThatIsReported) {
  toolkit::Window window(nullptr, "main");
  ASSERT_FALSE(window.native_window_handle().has_value());
  testing::internal::CaptureStderr();
  shell::style_title_bar(window);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "获取 Windows 主窗口句柄失败，无法隐藏标题栏图标\n");
}

}  // namespace
