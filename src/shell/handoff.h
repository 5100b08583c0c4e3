#pragma once
// The start-up hand-off: show and focus the main window, close the splash window.
// Runs on the first finished page load of the main window or after the splash
// time-out, whichever comes first; later runs find the main window visible.

#include <string_view>

#include "toolkit/app.h"

namespace shell {

void hand_off(toolkit::App& app);
// A second launch asked for the shell: the main window comes forward, or the
// splash while the main window is still hidden.
void bring_forward(toolkit::App& app);
void on_main_page_load(toolkit::App& app, toolkit::PageLoad event, std::string_view page_url);
// Body of the detached time-out thread: sleeps 20 s, then posts the hand-off.
void splash_timeout(toolkit::App app);

}  // namespace shell
