#pragma once
// The GTK backend's state behind the application handle. UI thread only, except
// for `running`, which post() reads from any thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/launch_channel.h"
#include "toolkit/app.h"
#include "toolkit/app_core.h"
#include "toolkit/page_calls.h"
#include "toolkit/restart.h"

namespace toolkit {

namespace gtk {
struct PermissionPrompts;
}

struct GdkEventDeleter {
  void operator()(GdkEvent* e) const { gdk_event_free(e); }
};
using GdkEventPtr = std::unique_ptr<GdkEvent, GdkEventDeleter>;

// A sub-frame's document that a document of an origin the access policy does not
// trust frames, as the shell's web-process module reports it (gtk/frames.cpp).
struct ForeignFramed {
  CallerPage page;      // the framed document's own origin
  CallerPage ancestor;  // the nearest framing document that is not trusted
};

struct WindowEntry {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  PageLoadListener on_page_load;
  ProcessEndedListener on_process_ended;
  // While browsing data is being cleared, a navigation waits for the clearing to
  // end, so that the new page is requested without the old cookies.
  int clearing = 0;
  std::optional<std::string> pending_navigation;
  // The committed top-level document: calls from a window whose top document is
  // foreign are refused even when their own frame's origin is allowed.
  CallerPage top{false, "null"};
  // The user's last button or key press in the webview: the trigger of a menu that
  // a page call asks for (see gtk/menu.cpp).
  GdkEventPtr last_press;
  // Downloads started since the top-level document committed whose asking document
  // the engine did not tell (gtk/downloads.cpp).
  int untold_downloads = 0;
  // The window's documents framed by a foreign one, by frame id: their calls and
  // downloads are refused. Emptied when the top-level document commits another.
  std::map<std::uint64_t, ForeignFramed> framed_by_foreign;
  // The print dialog (gtk/print.cpp): open now, and when the user last closed it.
  bool printing = false;
  std::optional<std::chrono::steady_clock::time_point> print_dismissed;
  // The questions of the page's permission requests (gtk/permissions.cpp), the first
  // on screen; they go with the window.
  std::shared_ptr<gtk::PermissionPrompts> prompts;
};

struct AppState : AppCore {
  // Owns the identifier's name on the session bus while the shell runs.
  GApplication* instance = nullptr;
  // Hears of later launches where no session bus carries them.
  platform::LaunchListener launches;

  WebKitWebContext* web_context = nullptr;
  std::map<std::string, WindowEntry, std::less<>> windows;
  Uploads uploads;
  // Downloads under way (gtk/downloads.cpp), ended with the event loop.
  std::set<WebKitDownload*> downloads;
  // Pop-up windows opened so far, for their labels (gtk/popups.cpp).
  std::uint64_t popups_opened = 0;
  bool spelling_enabled = false;  // App::enable_spell_checking (gtk/spelling.cpp)
  std::thread::id ui_thread;
  std::atomic<bool> running{false};
  RestartRequest restart;

  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread; }
  WindowEntry* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : &it->second;
  }
};

namespace gtk {
// The window's entry, or the error a Window operation on a closed window gives.
Result<WindowEntry*> entry_of(const std::shared_ptr<AppState>& state, const std::string& label);
void register_schemes(const std::shared_ptr<AppState>& state);
void watch_downloads(const std::shared_ptr<AppState>& state);
// Fails every download under way, so that none leaves its files behind.
void end_downloads(AppState& state);
void watch_print_requests(const std::shared_ptr<AppState>& state, WebKitWebView* view, const std::string& label);
// A window's view: its settings (the user agent, where it names one), and its scripts:
// the page namespace in every frame, and `top_level_script` in the top-level
// documents of its origins that have its user agent (origin_gate.h).
WebKitSettings* make_settings(const AppState& state, const std::optional<std::string>& user_agent);
WebKitUserContentManager* make_content_manager(const AppState& state, const std::optional<std::string>& top_level_script,
                                               const std::vector<std::string>& top_level_script_origins,
                                               const std::optional<std::string>& user_agent);
// Registers a new window under `label` and watches what every window's view does.
void adopt_window(const std::shared_ptr<AppState>& state, const std::string& label, GtkWidget* widget,
                  WebKitWebView* view, PageLoadListener on_page_load, ProcessEndedListener on_process_ended);
// window.open() of a page: a related window of the shell (popups.cpp).
void watch_popups(const std::shared_ptr<AppState>& state, WebKitWebView* view, const std::string& label);
// What pages ask of the engine, answered by the user (permissions.cpp).
void watch_permission_requests(const std::shared_ptr<AppState>& state, WebKitWebView* view, const std::string& label);
void watch_notification_permissions(const std::shared_ptr<AppState>& state);
// The user's answers go with the browsing data.
void forget_permissions(AppState& state);
// Pages' notifications on the desktop (notifications.cpp).
void watch_notifications(const std::shared_ptr<AppState>& state, WebKitWebView* view, const std::string& label);
// Opens the print dialog for a window's print request, owned by the window
// (print_dialog.cpp); the window's `printing` holds until the dialog goes.
void open_print_dialog(const std::shared_ptr<AppState>& state, const std::string& label,
                       WebKitPrintOperation* operation);
// The shell's web-process module, when it is found (frames.cpp), handed the origins
// that `access` trusts; set before the first web process starts.
void load_web_extension(WebKitWebContext* context, const PageAccess& access);
// Follows what the module reports of a window's frames: drops the uploads of a frame
// whose document goes, and notes the documents framed by a foreign one.
void watch_frames(const std::shared_ptr<AppState>& state, WebKitWebView* view, const std::string& label);
// The foreign documents that frame the document of `frame`, as far as reported.
std::vector<CallerPage> ancestors_of(const WindowEntry& entry, std::optional<std::uint64_t> frame);
// The line that refuses a download asked for by `initiator` (absent: the engine does
// not tell) while the window holds documents framed by a foreign one, where one of
// them could have asked; nothing when none could.
std::optional<std::string> framed_download_refusal(const WindowEntry& entry,
                                                   const std::optional<CallerPage>& initiator);
// Answers the engine's HTTP authentication challenges of a window (authentication.cpp).
void watch_authentication(const std::shared_ptr<AppState>& state, WebKitWebView* view, const std::string& label);
// The engine's word on whether the view's page process answers (responsiveness.cpp).
void watch_responsiveness(const std::shared_ptr<AppState>& state, WebKitWebView* view, const std::string& label,
                          ResponsivenessListener listener);
// Failed top-level loads, for the application to show something else (load_failures.cpp).
void watch_load_failures(const std::shared_ptr<AppState>& state, WebKitWebView* view, const std::string& label,
                         LoadFailedListener listener);
Result<void> popup_menu(const std::shared_ptr<AppState>& state, WindowEntry& entry, const Menu& menu);
// The launch's startup id, read before GDK opens the display and takes it out of
// the environment. Wayland launchers name it XDG_ACTIVATION_TOKEN, which GTK 3 does
// not read: GTK is handed it as the startup id, so the first window may take the focus.
std::string take_startup_id();
// The window that comes forward next does so on behalf of that startup id or
// activation token, which the desktop then allows.
void note_startup_id(const std::string& id);
// The application's answer to an activation: its window comes forward.
void come_forward(const std::weak_ptr<AppState>& state);
// Whether this process may use the profile: true when it is the profile's only
// shell; false when another one has it (and was asked to come forward on behalf of
// the launch's startup id).
bool claim_profile(const std::shared_ptr<AppState>& state, const std::string& startup_id);
// Gives the bus name and the launch socket up as the shell ends, so that a launch
// meanwhile waits for the profile and starts anew.
void release_profile_name(AppState& state);
}  // namespace gtk

}  // namespace toolkit
