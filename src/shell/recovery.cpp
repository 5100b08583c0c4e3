/*
 * Decides what follows when a window's page process ends, and does it. Each listener records the
 * end in its own state, gets a step from it and passes the step to recover, which reloads the page
 * or returns false. On false the main window goes to the offline page, while the splash hands off
 * to the main window.
 */
#include "shell/recovery.h"

#include <algorithm>
#include <string>

#include "platform/report.h"
#include "shell/handoff.h"

namespace shell {

// Ends at minutes 0, 4 and 8 give reload, reload_in_software and give_up. One at minute 20 then
// finds only the end at 8 gone too far back along with the older ones, so it gives reload again.
RecoveryStep next_recovery_step(RecoveryState& state, std::chrono::steady_clock::time_point now) {
  // The comparison is strict: an end exactly ten minutes old still counts.
  std::erase_if(state.ends, [&](auto end) { return now - end > recovery_horizon; });
  state.ends.push_back(now);
  if (state.ends.size() > 3) state.ends.erase(state.ends.begin());
  if (state.ends.size() == 1) return RecoveryStep::reload;
  if (state.ends.size() == 2) return RecoveryStep::reload_in_software;
  return RecoveryStep::give_up;
}

RecoveryStep next_main_recovery_step(RecoveryState& state, std::chrono::steady_clock::time_point now,
                                     std::string_view reason) {
  // Recorded before the reason is looked at, so an ordinary end soon after one for memory gets
  // reload_in_software, not reload.
  const RecoveryStep step = next_recovery_step(state, now);
  return reason == toolkit::ended_over_memory_limit ? RecoveryStep::give_up : step;
}

OfflineReason given_up_because(std::string_view reason) {
  if (reason == toolkit::ended_over_memory_limit) return OfflineReason::out_of_memory;
  // The shell ends a page process only for a page that stopped answering.
  if (reason == toolkit::ended_by_program) return OfflineReason::not_responding;
  return OfflineReason::keeps_ending;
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

// Takes a reload step; returns false when the window should give up its page.
bool recover(toolkit::Window& window, RecoveryStep step, std::string_view name, std::string_view reason,
             std::string_view giving_up) {
  const std::string ended = std::string(name) + "的页面进程已结束（" + std::string(reason) + "）：";
  switch (step) {
    case RecoveryStep::reload:
      platform::report(ended + "重新加载");
      report_failure("重新加载失败：", load_again(window));
      return true;
    case RecoveryStep::reload_in_software:
      platform::report(ended + "改用软件渲染并重新加载");
      // Switched before the page loads again, so the new load is drawn in software; a failed
      // switch is reported and the reload still tried.
      report_failure("改用软件渲染失败：", window.use_software_rendering());
      report_failure("重新加载失败：", load_again(window));
      // True even if the reload failed: the step is used up, and the next one waits for another
      // process end.
      return true;
    case RecoveryStep::give_up:
      break;
  }
  platform::report(ended + std::string(giving_up));
  return false;
}

}  // namespace

void on_main_process_ended(toolkit::App& app, std::string_view reason) {
  // Kept between calls and apart from the splash's state, so the ends of one window do not count
  // against the other.
  static RecoveryState state;
  auto main = app.window("main");
  if (!main) return;
  const RecoveryStep step = next_main_recovery_step(state, std::chrono::steady_clock::now(), reason);
  if (recover(*main, step, "主窗口", reason, "显示离线页面")) return;
  show_offline_page(*main, given_up_because(reason));
}

void on_splash_process_ended(toolkit::App& app, std::string_view reason) {
  static RecoveryState state;
  auto splash = app.window("splash");
  if (!splash) return;
  if (recover(*splash, next_recovery_step(state, std::chrono::steady_clock::now()), "启动加载窗口", reason, "显示主窗口"))
    return;
  hand_off(app);
}

}  // namespace shell
