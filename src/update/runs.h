#pragma once
// Update runs and the end of the program. Once the event loop has ended, the shell
// stops what can be undone (a download, an elevation prompt not yet answered),
// lets an install the user has agreed to finish, and waits for every run to end
// before it exits, so that no worker is left in the TLS library or the package
// installer, and every run removes its temporary folder.
#include <expected>
#include <string>

namespace update {

// Held by one run of the update command, from its start to its reply.
class RunScope {
 public:
  RunScope();
  ~RunScope();
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;
};

// True once the program has begun to end: transfers stop at their next chance and
// no installer is started any more.
bool stopping();
// The error of a step that stopped because the program ends.
std::string stopped_text();

// The elevation tool's process of a run, while it may still be asking the user.
void elevation_started(int pid);
void elevation_ended(int pid);
// System form: ends the elevation tool's process if it is still asking the user;
// once it has started the installer in its place, leaves it to finish.
void withdraw_prompt(int pid);

// Called once the event loop has ended: stops downloads, withdraws an elevation
// prompt that is still waiting, lets a running install finish, and returns once no
// run is left.
void stop_runs_and_wait();

}  // namespace update
