#pragma once
// What starts the program again once its end is done, asked for from any thread
// (the update run's worker) and taken once by the end: a request that comes during
// the end itself, after the user or the session closed the shell, starts nothing.

#include <functional>
#include <mutex>

namespace toolkit {

class RestartRequest {
 public:
  void ask(std::function<void()> start_again);
  // Empty unless asked for before; later requests are refused.
  std::function<void()> take();

 private:
  std::mutex mutex_;
  std::function<void()> start_again_;
  bool taken_ = false;
};

}  // namespace toolkit
