#pragma once
// The asynchronous row of the command table: check_and_install_update runs as a
// task on the worker threads, never on the UI thread, and replies from there. One
// task runs at a time: a call that comes while it runs waits for it and gets its
// reply (the same answer from the same service a moment earlier), so however many
// calls a page makes, one worker thread and one download serve them.

#include <mutex>
#include <vector>

#include "toolkit/app.h"

namespace commands {

// The callers of the one update task under way.
class UpdateRun {
 public:
  // Adds a caller; true for the first, who starts the task.
  bool join(toolkit::Responder responder);
  // Ends the run and gives every caller it has; the next join starts a new one.
  std::vector<toolkit::Responder> finish();

 private:
  std::mutex mutex_;
  bool running_ = false;
  std::vector<toolkit::Responder> waiting_;
};

// Starts the task, or joins the call to the one under way, and returns at once.
// After an update that installed and returned normally, the restart is requested
// before the replies.
void start_update_task(toolkit::App& app, toolkit::Responder responder);

}  // namespace commands
