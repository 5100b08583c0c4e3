#include "update/runs.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace update {
namespace {

struct Runs {
  std::mutex mutex;
  std::condition_variable ended;
  int running = 0;
  int elevation_pid = 0;
  std::atomic<bool> stopping{false};
};

// Never destroyed: a worker may still end its run while the program exits.
Runs& runs() {
  static auto* r = new Runs;
  return *r;
}

}  // namespace

RunScope::RunScope() {
  std::lock_guard lock(runs().mutex);
  ++runs().running;
}

RunScope::~RunScope() {
  std::lock_guard lock(runs().mutex);
  --runs().running;
  runs().ended.notify_all();
}

bool stopping() { return runs().stopping.load(); }

std::string stopped_text() { return "the update was stopped because the shell is closing"; }

void elevation_started(int pid) {
  std::lock_guard lock(runs().mutex);
  runs().elevation_pid = pid;
  // The program began to end while the tool was being started.
  if (runs().stopping) withdraw_prompt(pid);
}

void elevation_ended(int pid) {
  std::lock_guard lock(runs().mutex);
  if (runs().elevation_pid == pid) runs().elevation_pid = 0;
}

void stop_runs_and_wait() {
  std::unique_lock lock(runs().mutex);
  runs().stopping = true;
  if (runs().elevation_pid != 0) withdraw_prompt(runs().elevation_pid);
  runs().ended.wait(lock, [] { return runs().running == 0; });
}

}  // namespace update
