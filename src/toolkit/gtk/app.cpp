// Builder, run and the application handle on GTK 3 + WebKitGTK.


#include <cassert>
#include <cstdlib>
#include <cstring>

#include <glib-unix.h>
#include <signal.h>

#include "toolkit/gtk/app_state.h"
#include "platform/report.h"
#include "platform/startup_trace.h"
#include "toolkit/gtk/connect.h"
#include "toolkit/gtk/glib_ptr.h"
#include "toolkit/gtk/guard.h"

namespace toolkit {
using namespace gtk;

std::optional<Window> App::window(std::string_view label) const {
  assert(state_->on_ui_thread());
  if (!state_->find(label)) return std::nullopt;
  return Window(state_, std::string(label));
}

namespace {

struct PostedTask {
  std::shared_ptr<AppState> state;
  std::move_only_function<void(App&)> task;
};

gboolean run_posted(gpointer data) {
  auto* posted = static_cast<PostedTask*>(data);
  App app(posted->state);
  guarded("posted task", [&] { posted->task(app); });
  return G_SOURCE_REMOVE;
}

// The profile (cookies, cache, storage) lives in folders named by the identifier.
WebKitWebContext* make_web_context(const std::string& identifier) {
  GCharPtr data_dir(g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr));
  GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr));
  GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(manager.get());
  // Cookies are kept with the rest of the profile, so the login outlives a restart;
  // without a store the engine keeps them in memory only.
  GCharPtr cookies(g_build_filename(data_dir.get(), "cookies.sqlite", nullptr));
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(web_context), cookies.get(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return web_context;
}

void set_default_icon(const WindowSettings& windows) {
  const auto& rgba = windows.default_icon_rgba;
  int side = 0;
  while (static_cast<std::size_t>(side + 1) * (side + 1) * 4 <= rgba.size()) ++side;
  if (side == 0 || static_cast<std::size_t>(side) * side * 4 != rgba.size()) return;
  GBytesPtr bytes(g_bytes_new(rgba.data(), rgba.size()));
  GObjectPtr<GdkPixbuf> icon(
      gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, side, side, side * 4));
  gtk_window_set_default_icon(icon.get());
}


// At log-out the session sends SIGTERM (SIGHUP, or SIGINT from a terminal): the
// shell ends as when the user closes its windows, its downloads cancelled and their
// files removed, rather than dying with them half-written.
// The handler runs at GDK's own priority, never above it. GDK's Wayland source
// prepares a display read and finishes it in its check, and GLib skips the checks
// of lower-priority sources in a turn where a higher-priority one is ready: quitting
// the loop from such a source can leave the read pending, and GTK's last flush then
// waits on the display for it for good (wl_display_read_events, at SIGTERM).
void end_session_on_signals(const std::shared_ptr<AppState>& state) {
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    g_unix_signal_add_full(
        GDK_PRIORITY_EVENTS, signal,
        [](gpointer data) -> gboolean {
          guarded("ending the session", [&] {
            auto state = static_cast<const ShellRef*>(data)->state.lock();
            if (!state) return;
            // By label: a pop-up goes with the window that opened it.
            std::vector<std::string> labels;
            for (const auto& [label, entry] : state->windows) labels.push_back(label);
            for (const auto& label : labels)
              if (WindowEntry* entry = state->find(label)) gtk_widget_destroy(GTK_WIDGET(entry->window));
            gtk_main_quit();
          });
          return G_SOURCE_CONTINUE;
        },
        new ShellRef{state}, destroy<ShellRef>);
  }
}

// The end of the program, whatever ended the loop (the windows closed, the
// session's signal, the restart after an update), in one place and in this order.
// A restart replaces the process image with the same process id, so nothing of
// this process may be left for the next start's clean-up: it would take the files
// for its own.
void end_program(AppState& state) {
  state.running = false;  // posts are refused from here on
  gtk::release_profile_name(state);
  gtk::end_downloads(state);
  state.uploads = Uploads{};  // the hidden files of uploads under way go
  program_workers().end();    // files being placed, saves and update runs finish
}

}  // namespace

Result<void> App::post(std::move_only_function<void(App&)> task) const {
  if (!state_->running.load()) return std::unexpected(std::string("the event loop is not running"));
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new PostedTask{state_, std::move(task)}, destroy<PostedTask>);
  return {};
}

Result<void> App::post_after(std::chrono::milliseconds delay, std::move_only_function<void(App&)> task) const {
  if (!state_->running.load()) return std::unexpected(std::string("the event loop is not running"));
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_posted,
                     new PostedTask{state_, std::move(task)}, destroy<PostedTask>);
  return {};
}

void App::request_restart(std::function<void()> start_again) const {
  state_->restart.ask(std::move(start_again));
  g_idle_add_full(
      G_PRIORITY_DEFAULT, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr,
      nullptr);
}

Result<void> run(Builder builder, AppDelegate delegate) {
  // The desktop entry names the windows by the identifier: GTK takes the program
  // name as the Wayland app_id and the program class as the X11 WM_CLASS.
  g_set_prgname(delegate.identifier.c_str());
  const std::string startup_id = gtk::take_startup_id();
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(std::string("cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)"));
  gdk_set_program_class(delegate.identifier.c_str());
  platform::startup_trace("display opened");

  auto state = std::make_shared<AppState>();
  adopt(*state, std::move(builder), std::move(delegate));
  state->ui_thread = std::this_thread::get_id();
  // Before the engine touches the profile: two processes writing one profile lose
  // each other's cookies and storage.
  if (!gtk::claim_profile(state, startup_id)) return {};
  platform::startup_trace("profile claimed");
  state->web_context = make_web_context(state->delegate.identifier);
  platform::startup_trace("web context made");
  gtk::load_web_extension(state->web_context, state->delegate.access);
  gtk::register_schemes(state);
  gtk::watch_downloads(state);
  gtk::watch_notification_permissions(state);
  platform::startup_trace("schemes registered, downloads watched");
  set_default_icon(state->delegate.windows);
  platform::startup_trace("default icon set");
  state->running = true;

  run_setup_hook(*state, App(state));

  platform::startup_trace("set-up done, event loop starts");
  end_session_on_signals(state);
  if (!state->windows.empty()) gtk_main();
  // Asked for before the loop ended; an install that finishes during the end below
  // does not start the shell again once the user or the session has closed it.
  const auto start_again = state->restart.take();
  end_program(*state);
  if (start_again) start_again();
  return {};
}

}  // namespace toolkit
