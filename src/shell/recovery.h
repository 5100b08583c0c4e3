#pragma once
// What a window does when its page process ends: reload its page; if the process
// ends again within the horizon, reload it drawn in software; a third end within
// the horizon gives up the page (the main window shows the offline page, the splash
// hands off). The horizon is long enough that a page killed a minute or two after
// each load is given up too, rather than reloaded for ever; a page that runs for
// longer than it between ends starts the steps afresh. The main window's page that
// went over the engine's memory limit is given up at once: loading it again would
// end the same way, so the user says when (the offline page's retry).

#include <chrono>
#include <string_view>
#include <vector>

#include "shell/offline_page.h"
#include "toolkit/app.h"

namespace shell {

enum class RecoveryStep { reload, reload_in_software, give_up };

// Ends further apart than this do not count together.
inline constexpr std::chrono::minutes recovery_horizon{10};

struct RecoveryState {
  std::vector<std::chrono::steady_clock::time_point> ends;  // within the horizon, the last three at most
};

// The step for a process end at `now`, recorded in state.
RecoveryStep next_recovery_step(RecoveryState& state, std::chrono::steady_clock::time_point now);
// The main window's step: an end for the engine's memory limit (`reason`, the
// toolkit's word) gives up at once; it counts like any other end.
RecoveryStep next_main_recovery_step(RecoveryState& state, std::chrono::steady_clock::time_point now,
                                     std::string_view reason);
// What the offline page says when the main window gives its page up.
OfflineReason given_up_because(std::string_view reason);

// The windows' on_process_ended listeners.
void on_main_process_ended(toolkit::App& app, std::string_view reason);
void on_splash_process_ended(toolkit::App& app, std::string_view reason);

}  // namespace shell
