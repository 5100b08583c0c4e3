#pragma once
// The shell's background work: one bounded pool of worker threads, whose tasks
// each say what the end of the program does with them. The end (the windows
// closed, the session's signal, the restart after an update) calls end() once, in
// one place (toolkit::run), before the program exits or starts again.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>

namespace toolkit {

// What the end does with a task.
enum class AtEnd {
  // Waits for it, whether it has started or not: a finished file being placed, a
  // save. Stopping it would leave the user's file under its hidden name.
  wait,
  // Skips it if it has not started; waits for it once it has (its stop token tells
  // it that the program ends): an update run, which must not start at the end and
  // must not be cut off in the middle of an install.
  skip,
  // Skips it if it has not started; once started it ends on its own, unwaited: a
  // reachability check whose answer has no page left to go to.
  leave,
};

// A task learns of the end through its token, which end() stops.
using Task = std::move_only_function<void(std::stop_token ending)>;

// A task the pool did not take comes back with the reason, so that the caller
// decides what becomes of it: it never runs twice, and never behind the caller's back.
struct Refused {
  std::string reason;
  Task task;
};

class Workers {
 public:
  explicit Workers(std::size_t max_threads, std::chrono::seconds idle_limit = std::chrono::seconds(30));
  // Ends as end() does, and waits for every thread to go (left tasks too).
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Takes the task, which then runs exactly once on a worker thread; or hands it
  // back: the program is ending, or no worker runs and none can be started.
  // A task is queued while every thread is busy and no more may be started.
  std::expected<void, Refused> submit(AtEnd at_end, Task task);

  // The end: takes no more tasks, stops the tasks' token, drops the tasks that
  // have not started unless they are to be waited for, and returns once every
  // task the end waits for has run. Tasks dropped here are destroyed unrun (a
  // responder they hold answers its call). Called again, it waits again.
  void end();

  std::size_t threads() const;

 private:
  struct Queued {
    AtEnd at_end;
    Task task;
  };
  void work();

  const std::size_t max_threads_;
  const std::chrono::seconds idle_limit_;
  mutable std::mutex mutex_;
  std::condition_variable work_;     // a task queued, or the end
  std::condition_variable settled_;  // a waited-for task done, or a thread gone
  std::deque<Queued> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t running_waited_ = 0;
  bool ending_ = false;
  std::stop_source ending_stop_;
};

// Threads of the program's pool: enough for overlapping saves, a placed download,
// an update run and a retry at once; a page that floods calls queues behind them.
inline constexpr std::size_t program_worker_threads = 8;

// The program's pool. Never destroyed: a left task may still end while the
// program exits.
Workers& program_workers();

}  // namespace toolkit
