#include "update/runs.h"

namespace update {

void Runs::stop_and_wait() {
  // The steps' stop callbacks (withdrawing a prompt) run here, before the wait.
  stop_.request_stop();
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return running_ == 0; });
}

Runs& program_runs() {
  static auto* runs = new Runs;
  return *runs;
}

RunScope::RunScope(Runs& runs) : runs_(runs) {
  std::lock_guard lock(runs_.mutex_);
  ++runs_.running_;
}

RunScope::~RunScope() {
  std::lock_guard lock(runs_.mutex_);
  --runs_.running_;
  runs_.ended_.notify_all();
}

std::stop_token RunScope::stop_token() const { return runs_.stop_.get_token(); }

std::string stopped_text() { return "the update was stopped because the shell is closing"; }

void stop_runs_and_wait() { program_runs().stop_and_wait(); }

}  // namespace update
