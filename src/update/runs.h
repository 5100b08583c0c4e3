#pragma once
// Update runs and the end of the program. Once the event loop has ended, the shell
// stops what can be undone (a download, an elevation prompt not yet answered),
// lets an install the user has agreed to finish, and waits for every run to end
// before it exits, so that no worker is left in the TLS library or the package
// installer, and every run removes its temporary folder. A run learns of the end
// only through its scope's stop token, which it hands to each step.
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>

namespace update {

// A set of runs that end together.
class Runs {
 public:
  // Stops every run's token (transfers end at their next chance, no installer is
  // started any more, a waiting elevation prompt is withdrawn, an install under way
  // runs on) and returns once no run is left.
  void stop_and_wait();

 private:
  friend class RunScope;
  std::mutex mutex_;
  std::condition_variable ended_;
  int running_ = 0;
  std::stop_source stop_;
};

// The program's runs. Never destroyed: a worker may still end its run while the
// program exits.
Runs& program_runs();

// Held by one run of the update command, from its start to its reply.
class RunScope {
 public:
  explicit RunScope(Runs& runs = program_runs());
  ~RunScope();
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

  // Stopped once the runs end.
  std::stop_token stop_token() const;

 private:
  Runs& runs_;
};

// The error of a step that stopped because the program ends.
std::string stopped_text();

// Called once the event loop has ended: stops the program's runs and returns once
// none is left.
void stop_runs_and_wait();

}  // namespace update
