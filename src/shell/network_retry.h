#pragma once
// While the main window shows the offline page, the network coming back runs the
// same retry as the page's button; any other page is left alone.

#include "toolkit/app.h"

namespace shell {

void retry_when_network_returns(toolkit::App& app);

}  // namespace shell
