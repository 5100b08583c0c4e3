#pragma once
// The set-up hook: builds the boot URL, checks reachability, creates the splash
// window and the hidden main window, and starts the splash time-out.

#include "toolkit/app.h"

namespace shell {

toolkit::Result<void> set_up(toolkit::App& app);

}  // namespace shell
