#include "shell/retry.h"

#include <mutex>
#include <utility>
#include <vector>

#include "shell/offline_page.h"
#include "shell/start_load.h"
#include "shell/start_url.h"

namespace shell {

namespace {

struct Caller {
  toolkit::Responder responder;
  bool only_over_offline_page = false;
};

// The callers of the one check under way.
class RetryRun {
 public:
  // Adds a caller; true for the first, who starts the check.
  bool join(Caller caller) {
    const std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(caller));
    return std::exchange(running_, true) == false;
  }
  // Ends the run and gives every caller it has; the next join starts a new one.
  std::vector<Caller> finish() {
    const std::lock_guard lock(mutex_);
    running_ = false;
    return std::exchange(waiting_, {});
  }

 private:
  std::mutex mutex_;
  bool running_ = false;
  std::vector<Caller> waiting_;
};

RetryRun& run() {
  static RetryRun one;
  return one;
}

// On the UI thread, once the check has ended: one navigation for all the callers.
void complete(toolkit::App& app, const std::string& label, const url::Url& address, bool reachable) {
  std::vector<Caller> callers = run().finish();
  if (!reachable) {
    for (auto& caller : callers) caller.responder.reject("网络连接不可用");
    return;
  }
  bool wanted = false;
  for (const auto& caller : callers) wanted = wanted || !caller.only_over_offline_page;
  // Checked again now: the user's own retry, or a reload, may have left the offline
  // page while the check ran.
  wanted = wanted || (label == "main" && main_shows_offline_page(app));
  toolkit::Result<void> sent;
  if (wanted) {
    auto window = app.window(label);
    if (window && label == "main") expect_start_load(app);
    sent = window ? window->navigate(address) : toolkit::Result<void>(std::unexpected("window `" + label + "` not found"));
  }
  for (auto& caller : callers) {
    if (sent) caller.responder.resolve("null");
    else caller.responder.reject("重新加载失败：" + sent.error());
  }
}

}  // namespace

void retry_start_url(toolkit::App& app, std::string window_label, toolkit::Responder responder,
                     bool only_over_offline_page) {
  auto boot_url = build_boot_url();
  if (!boot_url) {
    responder.reject("无效应用入口地址：" + boot_url.error());
    return;
  }
  if (!run().join({std::move(responder), only_over_offline_page})) return;  // the check under way answers it
  auto check = [app, label = std::move(window_label), address = std::move(*boot_url)](std::stop_token) mutable {
    const bool ok = reachable(address);
    // Should the post fail, the callers go with the run, and each responder then
    // answers its call.
    if (!app.post([label, address, ok](toolkit::App& ui) { complete(ui, label, address, ok); })) run().finish();
  };
  // At the end a check not yet started is skipped, and one under way is left to end
  // on its own: its answer has no page left to go to. A check not taken ends the run
  // at once, and its callers are answered.
  if (!app.spawn(toolkit::AtEnd::leave, std::move(check))) run().finish();
}

}  // namespace shell
