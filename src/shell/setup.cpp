/*
 * Prepares the start-up windows in one pass on the calling thread. The boot URL feeds the
 * reachability check, whose answer picks the main window's first content, and it also goes into
 * the bridge script. The splash is created before the main window, whose listeners then carry
 * load, crash and responsiveness events to the shell's handlers. An error from the URL or from
 * either window returns at once, so the later steps, the network retry and the time-out thread
 * among them, do not start.
 */
#include "shell/setup.h"

#include <cstdlib>
#include <system_error>
#include <thread>

#include "app/access_policy.h"
#include "app/build_settings.h"
#include "app/developer_tools.h"
#include "app/static_config.h"
#include "platform/report.h"
#include "platform/startup_trace.h"
#include "shell/bridge_script.h"
#include "shell/handoff.h"
#include "shell/network_retry.h"
#include "shell/recovery.h"
#include "shell/start_load.h"
#include "shell/start_url.h"
#include "shell/title_bar.h"
#include "shell/unresponsive.h"

namespace shell {

namespace {

// Trims the product name: " Kite \n" has first = 1 and last = 4, so substr(1, 4) gives "Kite". A
// blank name returns untouched, since substr(npos) would throw.
std::string splash_title() {
  std::string_view name = app::product_name;
  const auto first = name.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::string(name);
  const auto last = name.find_last_not_of(" \t\r\n");
  return std::string(name.substr(first, last - first + 1));
}

toolkit::WindowSpec splash_window() {
  toolkit::WindowSpec spec;
  spec.label = "splash";
  spec.content = toolkit::LocalPage{"splash.html"};
  spec.title = splash_title();
  spec.inner_size = {360, 240};
  spec.centered = true;
  spec.resizable = false;
  spec.minimizable = false;
  spec.maximizable = false;
  spec.decorations = false;
  spec.always_on_top = true;
  spec.skip_taskbar = true;
  spec.on_process_ended = on_splash_process_ended;
  return spec;
}

toolkit::WindowSpec main_window(toolkit::Content content, std::string bridge_script) {
  toolkit::WindowSpec spec;
  spec.label = "main";
  spec.content = std::move(content);
  spec.title = "";
  spec.inner_size = {1440, 960};
  spec.min_inner_size = toolkit::Size{1120, 760};
  spec.centered = true;
  // Stays hidden behind the splash. The responsiveness listener takes a hidden main window to mean
  // start-up and ends a hung page without asking.
  spec.visible = false;
  spec.focused = false;
  spec.user_agent = std::string(app::user_agent);
  spec.top_level_script = std::move(bridge_script);
  // Foreign pages keep the engine's own menu (with Back) and learn nothing of the shell.
  spec.top_level_script_origins = app::trusted_origins(app::build::product_host, app::extra_origins());
  // Lets the script run in the offline page too, which is served from the internal origin.
  spec.top_level_script_origins.push_back(toolkit::local_origin());
  spec.on_page_load = [](toolkit::App& app, toolkit::PageLoad event, std::string_view page_url) {
    // Runs first, so a commit has already ended the start wait when the next listener is called.
    on_start_load_event(app, event);
    on_main_page_load(app, event, page_url);
  };
  spec.on_process_ended = on_main_process_ended;
  spec.on_responsiveness = on_main_responsiveness;
  spec.on_load_failed = on_main_load_failed;
  return spec;
}

// The time-out thread is detached at once and never joined; it holds its own copy
// of the application handle.
void start_splash_timeout(const toolkit::App& app) {
  try {
    // The thread constructor throws when the system cannot start a thread; the process then exits
    // with code 101, without running destructors.
    std::thread(splash_timeout, app).detach();
  } catch (const std::system_error& e) {
    platform::report("failed to spawn thread: ", e.what());
    std::_Exit(101);
  }
}

}  // namespace

toolkit::Result<void> set_up(toolkit::App& app) {
  auto boot_url = build_boot_url();
  if (!boot_url) return std::unexpected(boot_url.error());
  platform::startup_trace("boot URL built");
  // Blocks this thread while connections are tried, up to 3 seconds for one attempt, before a
  // window exists.
  const bool online = reachable(*boot_url);
  platform::startup_trace(online ? "reachability check: reachable" : "reachability check: unreachable");
  toolkit::Content first = online ? toolkit::Content(toolkit::ExternalUrl{*boot_url})
                                  : toolkit::Content(toolkit::LocalPage{"offline.html"});
  std::string script = build_bridge_script(boot_url->href());
  platform::startup_trace("bridge script built");

  if (auto splash = app.create_window(splash_window()); !splash) return std::unexpected(splash.error());
  platform::startup_trace("splash window built");
  // Armed before the window is created, so that an early commit or failure finds the wait set. The
  // offline page needs no such wait.
  if (online) expect_start_load(app);
  auto main = app.create_window(main_window(std::move(first), std::move(script)));
  if (!main) return std::unexpected(main.error());
  platform::startup_trace("main window built");
#if defined(_WIN32)
  // Only the Windows frame shows the title and an icon; the GTK frame already shows
  // neither, and its windows have no Win32 handle.
  style_title_bar(*main);
#endif
  retry_when_network_returns(app);
  start_splash_timeout(app);
  return {};
}

}  // namespace shell
