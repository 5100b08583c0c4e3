#pragma once
// The main window's start load (the boot URL, at set-up or by a retry) must end at
// the application or at the offline page, never at a blank window or the engine's
// raw error text: until its document commits, a failed load or a server that has
// not answered within the bound shows the offline page with the line that says
// why. Later navigations keep the engine's own treatment.

#include <chrono>
#include <optional>

#include "shell/offline_page.h"
#include "toolkit/app.h"

namespace shell {

// How long the start load may wait for the server's first answer: the commit,
// which comes with the response head and the document's first 512 bytes (the
// engine sniffs their type first), or all of it if shorter. A server that answers
// at all sends them in well under a second, a poor mobile line in a few. Shorter than the splash's
// 20 s, so that the offline page, not a blank window, is what the hand-off shows.
// The splash's time-out is another bound: the whole first page, committed and
// still loading its parts, is shown with what it has.
inline constexpr std::chrono::seconds start_answer_bound{15};

// The main window is about to load the boot URL.
void expect_start_load(toolkit::App& app);
// Part of the main window's page-load listener.
void on_start_load_event(toolkit::App& app, toolkit::PageLoad event);
// The main window's on_load_failed listener.
bool on_main_load_failed(toolkit::App& app, const toolkit::LoadFailure& failure);

// What the offline page says for a failure; a cancelled load (another took its
// place) is no failure and has none.
std::optional<OfflineReason> offline_reason_for(toolkit::LoadError error);

}  // namespace shell
