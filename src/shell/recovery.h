#pragma once
// What a window does when its page process ends: reload its page once; if the
// process ends again soon after, reload it drawn in software; a third time, give
// up on the page (the main window shows the offline page, the splash hands off).
// A process that lasted longer than the recovery window starts the steps afresh.

#include <chrono>
#include <optional>
#include <string_view>

#include "toolkit/app.h"

namespace shell {

enum class RecoveryStep { reload, reload_in_software, give_up };

// Time the last step has to prove itself: an end within it escalates.
inline constexpr std::chrono::seconds recovery_window{30};

struct RecoveryState {
  int steps_taken = 0;
  std::optional<std::chrono::steady_clock::time_point> last_step;
};

// The step for a process end at `now`, recorded in state.
RecoveryStep next_recovery_step(RecoveryState& state, std::chrono::steady_clock::time_point now);

// The windows' on_process_ended listeners.
void on_main_process_ended(toolkit::App& app, std::string_view reason);
void on_splash_process_ended(toolkit::App& app, std::string_view reason);

}  // namespace shell
