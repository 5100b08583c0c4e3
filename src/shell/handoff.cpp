/*
 * Moves the user from the splash window to the main window. The first finished page load and the
 * splash time-out both end in hand_off, which does its work only while the main window is not
 * known to be visible, so a later call does not take the focus again.
 */
#include "shell/handoff.h"

#include <chrono>
#include <thread>

#include "platform/report.h"

namespace shell {

void hand_off(toolkit::App& app) {
  if (auto main = app.window("main")) {
    auto visible = main->is_visible();
    if (!visible) platform::report("读取主窗口显示状态失败：", visible.error());
    // When the state could not be read, the work goes on as if the window were hidden.
    if (visible && *visible) return;
    if (auto shown = main->show(); !shown) platform::report("显示主窗口失败：", shown.error());
    if (auto focused = main->focus(); !focused) platform::report("聚焦主窗口失败：", focused.error());
    // The main window shows its first page: the spelling dictionaries load now, not
    // during the start.
    app.enable_spell_checking();
  }
  if (auto splash = app.window("splash")) {
    if (auto closed = splash->close(); !closed) platform::report("关闭启动加载窗口失败：", closed.error());
  }
}

void bring_forward(toolkit::App& app) {
  auto main = app.window("main");
  // A missing main window or an unreadable state counts as hidden, so the splash is chosen.
  const bool shown = main && main->is_visible().value_or(false);
  auto window = shown ? main : app.window("splash");
  if (!window) return;
  if (auto focused = window->focus(); !focused) platform::report("切换到窗口失败：", focused.error());
}

void on_main_page_load(toolkit::App& app, toolkit::PageLoad event, std::string_view) {
  if (event == toolkit::PageLoad::finished) hand_off(app);
}

void splash_timeout(toolkit::App app) {
  std::this_thread::sleep_for(std::chrono::seconds(20));
  if (auto posted = app.post([](toolkit::App& ui) { hand_off(ui); }); !posted)
    platform::report("启动加载超时后显示主窗口失败：", posted.error());
}

}  // namespace shell
