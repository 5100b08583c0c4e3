#include "shell/recovery.h"

#include <string>

#include "platform/report.h"
#include "shell/handoff.h"

namespace shell {

RecoveryStep next_recovery_step(RecoveryState& state, std::chrono::steady_clock::time_point now) {
  if (!state.last_step || now - *state.last_step > recovery_window) state.steps_taken = 0;
  state.last_step = now;
  const int step = state.steps_taken < 2 ? ++state.steps_taken : 3;
  if (step == 1) return RecoveryStep::reload;
  if (step == 2) return RecoveryStep::reload_in_software;
  return RecoveryStep::give_up;
}

namespace {

// The navigation as a reload: the address the view holds (the one being loaded,
// when the process ended before its first page committed).
toolkit::Result<void> load_again(toolkit::Window& window) {
  auto address = window.current_url();
  if (!address) return std::unexpected(address.error());
  return window.navigate(*address);
}

void report_failure(std::string_view what, const toolkit::Result<void>& done) {
  if (!done) platform::report(std::string(what), done.error());
}

// Runs the reload steps; returns false when the window should give up its page.
bool recover(toolkit::Window& window, RecoveryState& state, std::string_view name, std::string_view reason,
             std::string_view giving_up) {
  const std::string ended = std::string(name) + "的页面进程已结束（" + std::string(reason) + "）：";
  switch (next_recovery_step(state, std::chrono::steady_clock::now())) {
    case RecoveryStep::reload:
      platform::report(ended + "重新加载");
      report_failure("重新加载失败：", load_again(window));
      return true;
    case RecoveryStep::reload_in_software:
      platform::report(ended + "改用软件渲染并重新加载");
      report_failure("改用软件渲染失败：", window.use_software_rendering());
      report_failure("重新加载失败：", load_again(window));
      return true;
    case RecoveryStep::give_up:
      break;
  }
  platform::report(ended + std::string(giving_up));
  return false;
}

}  // namespace

void on_main_process_ended(toolkit::App& app, std::string_view reason) {
  static RecoveryState state;
  auto main = app.window("main");
  if (!main || recover(*main, state, "主窗口", reason, "显示离线页面")) return;
  auto offline = url::parse(toolkit::local_page_url("offline.html"));
  if (!offline) return platform::report("离线页面地址无效：", offline.error());
  report_failure("显示离线页面失败：", main->navigate(*offline));
}

void on_splash_process_ended(toolkit::App& app, std::string_view reason) {
  static RecoveryState state;
  auto splash = app.window("splash");
  if (!splash || recover(*splash, state, "启动加载窗口", reason, "显示主窗口")) return;
  hand_off(app);
}

}  // namespace shell
