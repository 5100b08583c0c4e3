#pragma once
// A main-window page that stops answering (a script that loops, a frame that hangs
// in the shared page process). The engine says when (toolkit's on_responsiveness:
// about 3 s after input or a navigation went unanswered); the shell then waits a
// further while, armed by that word and disarmed by the word that the page answers
// again, and asks the student in a small dialog over the main window whether to
// wait or reload. Reload ends the page process, and the window recovers as from a
// crash (recovery.h). The dialog goes by itself when the page answers again. While
// the main window is still hidden behind the splash there is nobody to ask: the
// process is ended at once.

#include <chrono>

#include "toolkit/app.h"

namespace shell {

// The wait after the engine's word: with the engine's own 3 s, the question comes
// about ten seconds after the page stopped answering.
inline constexpr std::chrono::seconds question_after{7};

// The main window's on_responsiveness listener.
void on_main_responsiveness(toolkit::App& app, bool responsive);

}  // namespace shell
