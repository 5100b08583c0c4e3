#include "commands/update_command.h"

#include <mutex>
#include <utility>
#include <vector>

#include "app/static_config.h"
#include "update/update.h"

namespace commands {

bool UpdateRun::join(toolkit::Responder responder) {
  const std::lock_guard lock(mutex_);
  waiting_.push_back(std::move(responder));
  // The old flag decides: the first caller swaps false for true and gets true, the second finds
  // true and gets false. Adding and testing under one lock leaves no caller outside both this run
  // and the next.
  return std::exchange(running_, true) == false;
}

std::vector<toolkit::Responder> UpdateRun::finish() {
  const std::lock_guard lock(mutex_);
  running_ = false;
  return std::exchange(waiting_, {});
}

void start_update_task(toolkit::App& app, toolkit::Responder responder) {
  static UpdateRun run;
  if (!run.join(std::move(responder))) return;  // the task under way answers this call too
  // The program's end skips the task if it has not started; once started, the end
  // stops it through its token and waits for it, replies included (update/runs.h).
  auto spawned = app.spawn(toolkit::AtEnd::skip, [app](std::stop_token ending) {
    auto status = update::check_and_install(app::static_config().updater, ending);
    std::vector<toolkit::Responder> callers = run.finish();
    if (!status) {
      for (auto& caller : callers) caller.reject(status.error());
      return;
    }
    if (status->status == "installed") app.request_restart(std::move(status->start_again));
    const std::string reply = status->to_json().dump();
    for (auto& caller : callers) caller.resolve(reply);
  });
  if (!spawned)
    for (auto& caller : run.finish()) caller.reject("初始化自动更新失败：" + spawned.error().reason);
}

}  // namespace commands
