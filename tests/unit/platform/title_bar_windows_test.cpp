// The bare title bar on a real Win32 window.
#include <gtest/gtest.h>

#include "platform/title_bar.h"
#include "windows_test_support.h"

namespace {

HWND make_window() {
  // A static initialiser registers the class once per process; both tests create windows, and
  // registering the same name again would fail.
  static const ATOM window_class = [] {
    WNDCLASSW c{};
    c.lpfnWndProc = DefWindowProcW;
    c.hInstance = GetModuleHandleW(nullptr);
    c.lpszClassName = L"kwb-title-bar-test";
    return RegisterClassW(&c);
  }();
  EXPECT_NE(window_class, 0);
  // Decorated as the main window is created, with a pre-existing extended style bit.
  return CreateWindowExW(WS_EX_APPWINDOW, L"kwb-title-bar-test", L"", WS_OVERLAPPEDWINDOW, 40, 50, 400, 300,
                         nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

TEST(BareTitleBar, RemovesTheSmallIconAndAddsTheDialogFrameInPlace) {
  const HWND window = make_window();
  ASSERT_NE(window, nullptr);
  const HICON icon = LoadIconW(nullptr, IDI_APPLICATION);
  // A small icon is set explicitly, and read back, so that its absence later shows that the call
  // removed it.
  SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  ASSERT_NE(SendMessageW(window, WM_GETICON, ICON_SMALL, 0), 0);
  // Taken in screen coordinates before the call, to show afterwards that the frame change neither
  // moved nor resized the window.
  RECT before{};
  GetWindowRect(window, &before);

  const auto styled = platform::bare_title_bar(window);
  ASSERT_TRUE(styled.has_value()) << styled.error();

  EXPECT_EQ(SendMessageW(window, WM_GETICON, ICON_SMALL, 0), 0);
  const LONG_PTR ex_style = GetWindowLongPtrW(window, GWL_EXSTYLE);
  EXPECT_TRUE(ex_style & WS_EX_DLGMODALFRAME);
  EXPECT_TRUE(ex_style & WS_EX_APPWINDOW) << "the other extended style bits stay";
  const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  // Compared with the full mask and not just with zero, since WS_CAPTION consists of two bits
  // (WS_BORDER and WS_DLGFRAME) and one of them alone would give a nonzero result.
  for (const LONG_PTR kept : {WS_CAPTION, WS_SYSMENU, WS_MINIMIZEBOX, WS_MAXIMIZEBOX, WS_THICKFRAME})
    EXPECT_EQ(style & kept, kept) << "the caption buttons, the frame and resizing stay";
  RECT after{};
  GetWindowRect(window, &after);
  EXPECT_EQ(std::make_pair(after.left, after.top), std::make_pair(before.left, before.top)) << "not moved";
  EXPECT_EQ(std::make_pair(after.right - after.left, after.bottom - after.top),
            std::make_pair(before.right - before.left, before.bottom - before.top)) << "not sized";
  // The window is created without WS_VISIBLE and never shown, so it would be visible here only if
  // the call had shown it.
  EXPECT_FALSE(IsWindowVisible(window)) << "a hidden window stays hidden";
  DestroyWindow(window);
}

TEST(BareTitleBar, AFailedRedrawIsTheSystemsDescription) {
  const HWND window = make_window();
  ASSERT_NE(window, nullptr);
  // Destroying the window first leaves a handle that no longer names a window, which makes the
  // system calls fail in a predictable way.
  DestroyWindow(window);
  const auto styled = platform::bare_title_bar(window);
  ASSERT_FALSE(styled.has_value());
  EXPECT_TRUE(styled.error().ends_with("(os error 1400)")) << styled.error();  // ERROR_INVALID_WINDOW_HANDLE
}

}  // namespace
