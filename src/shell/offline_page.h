#pragma once
// The local offline page in the main window, with one line that says why it shows
// (the page shows the `reason` query parameter as plain text under its own texts).

#include <string_view>

#include "toolkit/app.h"
#include "url/url.h"

namespace shell {

enum class OfflineReason {
  unreachable,            // the reachability check failed: the page's own texts say it all
  cannot_connect,
  no_answer,
  connection_reset,
  untrusted_certificate,
  load_failed,
  out_of_memory,
  keeps_ending,
  not_responding,
};

// The line the page shows for a reason; empty for `unreachable`.
std::string_view offline_line(OfflineReason reason);
// kwb://localhost/offline.html, with ?reason=<line> when the line is not empty.
url::Url offline_page_address(OfflineReason reason);
// Whether the address is the offline page's, whatever its line.
bool is_offline_page(const url::Url& address);
// Sends the main window to the offline page; a failure is a line on standard error.
void show_offline_page(toolkit::Window& main, OfflineReason reason);
bool main_shows_offline_page(toolkit::App& app);

}  // namespace shell
