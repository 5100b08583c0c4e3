/*
 * Watches the boot URL's load through one shared state, which every function here reaches without
 * a lock and so on the UI thread. Arming sets the wait; a commit, a failure with a reason or the
 * time bound ends it, the last two by showing the offline page.
 */
#include "shell/start_load.h"

#include <string>

#include "platform/report.h"

namespace shell {

namespace {

struct StartLoad {
  bool waiting = false;
  unsigned attempt = 0;  // which start load a bound's end belongs to
};

StartLoad& start_load() {
  static StartLoad state;
  return state;
}

void give_up(toolkit::App& app, OfflineReason reason) {
  // Cleared first, so that a failure of the offline page itself is not answered by loading it
  // again.
  start_load().waiting = false;
  if (auto main = app.window("main")) show_offline_page(*main, reason);
}

}  // namespace

std::optional<OfflineReason> offline_reason_for(toolkit::LoadError error) {
  switch (error) {
    case toolkit::LoadError::cancelled: return std::nullopt;
    case toolkit::LoadError::cannot_connect: return OfflineReason::cannot_connect;
    case toolkit::LoadError::no_answer: return OfflineReason::no_answer;
    case toolkit::LoadError::connection_reset: return OfflineReason::connection_reset;
    case toolkit::LoadError::untrusted_certificate: return OfflineReason::untrusted_certificate;
    case toolkit::LoadError::other: return OfflineReason::load_failed;
  }
  return OfflineReason::load_failed;
}

void expect_start_load(toolkit::App& app) {
  StartLoad& state = start_load();
  state.waiting = true;
  // Tells this wait from older ones: with a retry 10 s after the first load, the first timer fires
  // at 15 s, sees attempt 2 instead of 1 and does nothing; the second fires at 25 s.
  const unsigned attempt = ++state.attempt;
  auto armed = app.post_after(start_answer_bound, [attempt](toolkit::App& ui) {
    if (!start_load().waiting || start_load().attempt != attempt) return;
    platform::report("启动页面在 " + std::to_string(start_answer_bound.count()) + " 秒内没有响应：显示离线页面");
    give_up(ui, OfflineReason::no_answer);
  });
  if (!armed) platform::report("无法限定启动页面的等待时间：", armed.error());
}

void on_start_load_event(toolkit::App&, toolkit::PageLoad event) {
  // Whatever commits now (the application, the offline page) ends the wait. A
  // finished event alone does not: a load that another replaces finishes too.
  if (event == toolkit::PageLoad::committed) start_load().waiting = false;
}

bool on_main_load_failed(toolkit::App& app, const toolkit::LoadFailure& failure) {
  const auto reason = offline_reason_for(failure.kind);
  // A cancelled load leaves the wait set, because the load that replaced it may still be the start
  // load.
  if (!start_load().waiting || !reason) return false;
  platform::report("启动页面加载失败（" + failure.url + "）：", failure.message);
  give_up(app, *reason);
  return true;
}

}  // namespace shell
