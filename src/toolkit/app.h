#pragma once
// The webview toolkit as the shell sees it: an application handle, windows looked
// up by label, webview operations, and posting work to the UI thread. No GTK or
// WebKit type appears here; the GTK backend lives in toolkit/gtk/.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "toolkit/invoke.h"
#include "toolkit/menu.h"
#include "toolkit/workers.h"
#include "url/url.h"

namespace toolkit {

template <class T>
using Result = std::expected<T, std::string>;

class App;

// First content of a window: a page served from the program itself (a path on the
// internal origin, such as "splash.html"), or an outside address.
struct LocalPage {
  std::string path;
};
struct ExternalUrl {
  url::Url url;
};
using Content = std::variant<LocalPage, ExternalUrl>;

// committed: the first bytes of the new document arrived (the server answered).
enum class PageLoad { started, committed, finished };

struct Size {
  double width = 0;
  double height = 0;
};

using PageLoadListener = std::function<void(App& app, PageLoad event, std::string_view page_url)>;
// The webview's page process ended under it (a crash, the engine's memory limit, a
// kill); reason is the engine's word for it. The view stays empty until reloaded.
using ProcessEndedListener = std::function<void(App& app, std::string_view reason)>;
// The reason of an end by the engine's own memory limit, and of one that the
// program asked for (Window::end_page_process).
inline constexpr std::string_view ended_over_memory_limit = "exceeded the memory limit";
inline constexpr std::string_view ended_by_program = "terminated by the program";
// The engine's word that the webview's page process stopped answering (the engine
// says so when a key press, a wheel turn or a navigation has waited about 3 s for
// it), or answers again.
using ResponsivenessListener = std::function<void(App& app, bool responsive)>;

// Why a top-level load failed, in the terms the shell tells the user about.
enum class LoadError {
  cancelled,              // another navigation took its place
  cannot_connect,         // name not found, connection refused, no route
  no_answer,              // the server or the network took too long to answer
  connection_reset,       // the connection was reset or closed before an answer
  untrusted_certificate,  // the site's TLS certificate is not trusted
  other,
};
struct LoadFailure {
  LoadError kind = LoadError::other;
  std::string url;
  std::string message;  // the engine's own words, for standard error
};
// A top-level load of the webview failed. True: the application shows something in
// its place; false: the engine shows its own error page.
using LoadFailedListener = std::function<bool(App& app, const LoadFailure& failure)>;

// A small question over a window that blocks nothing: the event loop runs on, and
// the window's end takes the question with it.
struct Question {
  std::string title;
  std::string text;
  std::string detail;
  // Button labels, left to right ("_" marks the access key); the last is the default.
  std::vector<std::string> answers;
};
// The index of the chosen answer; nullopt when the question was closed unanswered.
using AnswerListener = std::function<void(App& app, std::optional<std::size_t> answer)>;

struct WindowSpec {
  std::string label;
  Content content;
  std::string title;
  Size inner_size{800, 600};
  std::optional<Size> min_inner_size;
  bool centered = false;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool visible = true;
  bool focused = true;
  std::optional<std::string> user_agent;        // the webview's default when absent
  // Runs before the page's scripts, in top-level documents of the listed origins
  // only ("kwb://localhost" for the local pages), and of this window only where it
  // names its user agent: the pop-ups its pages open, which have the engine's own
  // user agent, never run it.
  std::optional<std::string> top_level_script;
  std::vector<std::string> top_level_script_origins;
  PageLoadListener on_page_load;
  ProcessEndedListener on_process_ended;
  ResponsivenessListener on_responsiveness;
  LoadFailedListener on_load_failed;
};

// A window by label. Every operation looks the window up afresh, so a handle to a
// window that has since closed fails cleanly. UI thread only.
class Window {
 public:
  Window(std::shared_ptr<struct AppState> state, std::string label);
  const std::string& label() const { return label_; }

  Result<bool> is_visible() const;
  Result<void> show();
  Result<void> focus();
  Result<void> close();
  Result<void> set_title(std::string_view title);
  // The window's handle in the system's own window API (a Win32 HWND), for the few
  // things the toolkit does not do itself. Error on a system whose toolkit has none.
  Result<void*> native_window_handle() const;

  Result<void> navigate(const url::Url& address);
  Result<void> reload();
  Result<void> evaluate_script(std::string_view script);  // delivery only; the result is not reported
  Result<url::Url> current_url() const;
  Result<void> clear_browsing_data();
  // Draws this window's pages without hardware acceleration from the next page on.
  Result<void> use_software_rendering();
  // Ends the webview's page process; the window's on_process_ended then hears of it
  // with the reason ended_by_program.
  Result<void> end_page_process();

  // Shows a question over this window, in place of one it already shows (whose
  // listener then hears nothing). `answered` runs once, on the UI thread.
  Result<void> ask(const Question& question, AnswerListener answered);
  // Takes this window's question away unanswered; its listener hears nothing.
  Result<void> withdraw_question();

  // Pops a native menu up over this window at the pointer (menu.h).
  Result<void> popup_menu(const Menu& menu);

 private:
  std::shared_ptr<struct AppState> state_;
  std::string label_;
};

// Cheap-to-copy handle to the running application. post() may be called from any
// thread; everything else belongs to the UI thread.
class App {
 public:
  explicit App(std::shared_ptr<struct AppState> state) : state_(std::move(state)) {}

  std::optional<Window> window(std::string_view label) const;
  Result<Window> create_window(WindowSpec spec);
  Result<void> post(std::move_only_function<void(App&)> task) const;
  // post(), after `delay`: a one-shot wait that an event arms (the task decides, when
  // it runs, whether what it waited for still holds). Never re-arms itself.
  Result<void> post_after(std::chrono::milliseconds delay, std::move_only_function<void(App&)> task) const;
  // Runs a task on the program's worker pool (workers.h), never on the UI thread,
  // and says what the end does with it; a task not taken comes back with the reason.
  std::expected<void, Refused> spawn(AtEnd at_end, Task task) const;
  // Ends the event loop; once the program's end is done (every file placed, the
  // pool drained, the windows gone), `start_again` starts the program anew and ends
  // this process. Asked for during the end, it is not done.
  void request_restart(std::function<void()> start_again) const;
  // Turns the engine's spell checking on in editable fields, with the dictionaries of
  // the user's locale's languages (English where none has one). Loading them costs
  // the UI thread tens of milliseconds: call it once the first page is up. Once is
  // enough; later calls do nothing.
  void enable_spell_checking() const;

 private:
  std::shared_ptr<struct AppState> state_;
};

// A component carries a page script that every document of every window receives,
// after the toolkit's own namespace script.
struct Component {
  std::string name;
  std::string page_script;
};

using MenuEventListener = std::function<void(App& app, std::string_view item_id)>;
using SetupHook = std::function<Result<void>(App& app)>;
// A later launch of the program with the same profile ended at once and asked the
// running one to come forward (the desktop lets it take the focus).
using ActivationListener = std::function<void(App& app)>;

// What the toolkit asks of the application, in one list that every backend calls
// and the application fills once before run(). A hook left empty gives the safe
// answer: no page call allowed, no engine download, a call's bytes in memory.

struct LocalResponse {
  std::string body;
  std::string content_type;
};

// The pages the program serves itself, on the internal origin.
struct LocalPages {
  // The page at `path` of the internal origin ("/splash.html"); the application
  // decides what an unknown path gets.
  std::function<LocalResponse(std::string_view path)> serve;
};

// Which pages may do what. Asked before anything else reads a page call.
struct PageAccess {
  // Whether `page`, a document in the window whose top-level document is `top`,
  // may call `command`. `ancestors` are documents that frame `page`, as far as the
  // backend learns them (the web process may be a page's to command, so they can
  // only add to what refuses a call).
  std::function<bool(std::string_view command, std::string_view window_label, const CallerPage& page,
                     const CallerPage& top, std::span<const CallerPage> ancestors)>
      may_call;
  // The text a refused call is rejected with.
  std::function<std::string(std::string_view command)> refusal_text;
  // Whether the access policy trusts a page's origin (local, or allowed), for what
  // the engine asks without a command: printing, a login, a download.
  std::function<bool(const CallerPage& page)> trusts;
  // The serialised remote origins that `trusts` accepts, for a backend that must
  // judge documents where the policy cannot be asked (the engine's web process).
  std::vector<std::string> trusted_origins;
};

// Downloads started per top-level document whose asking document the engine does not
// tell: enough for what a page starts on a user's click, too few to fill a folder.
inline constexpr int max_untold_downloads_per_load = 3;

// Downloads the engine starts (an attachment, a link with a download attribute):
// the application names the file the engine writes into, and takes it over when
// the engine is done. Without `begin` every such download is cancelled.
struct EngineDownloads {
  // Gives the file to write into, or the line that says why the download is refused.
  // `initiator` is the document that asked for the download, where the engine tells
  // (the request's Referer); absent, at most max_untold_downloads_per_load are
  // started per top-level document, the rest refused.
  std::function<Result<std::string>(std::string_view window_label, const CallerPage& top,
                                    const std::optional<CallerPage>& initiator, std::string_view suggested_name)>
      begin;
  // A download announced or grown beyond this many bytes fails and leaves nothing.
  std::uint64_t ceiling = std::uint64_t{4} << 30;
  // Called on a worker thread: it syncs and moves the file. `confirmed` is false
  // where the engine gave no means to check that the body was whole: no length
  // announced, or a content coding between that length and the bytes written (the
  // engine calls a chunked body without its last chunk, or a compressed one cut
  // inside its stream, finished).
  std::function<void(const std::string& written, std::string_view suggested_name, bool confirmed)> finished;
  std::function<void(const std::string& written, std::string_view error)> failed;
};

// Where the chunked "bytes" of a call are written as they arrive: a hidden file in
// `folder`, which the command then names, so that a large save is never held whole
// in memory. A failed write rejects the upload with `write_failed` and the system's words.
struct UploadFolder {
  std::filesystem::path folder;
  std::string write_failed;
};

// Where the bytes of a command's calls go while they arrive.
struct CallUploads {
  // The folder for the uploads of `command`, or the text its call fails with;
  // nothing (or no hook) gathers them in memory.
  std::function<Result<std::optional<UploadFolder>>(std::string_view command)> folder_for;
};

// How every window looks and behaves.
struct WindowSettings {
  std::vector<unsigned char> default_icon_rgba;  // square, 4 bytes a pixel
  // F12 and Ctrl+Shift+I open the engine's inspector for the focused window
  // (development builds only).
  bool inspector = false;
  // Every webview draws without hardware acceleration.
  bool software_rendering = false;
  // The engine's pretend camera and microphone stand in for the machine's (test
  // builds: the end-to-end scenarios have no devices).
  bool mock_capture_devices = false;
};

// What the user answered when a page asked the engine for a permission, named as the
// Permissions API names it ("notifications", "camera", "microphone", "geolocation",
// "clipboard-read", "screen-wake-lock"), per origin. Pages of origins the access
// policy does not trust never ask (`PageAccess::trusts`). Without hooks nothing is
// remembered and every request asks anew.
struct PermissionMemory {
  // true: granted, false: denied, nothing: not answered yet.
  std::function<std::optional<bool>(std::string_view origin, std::string_view permission)> recall;
  std::function<void(std::string_view origin, std::string_view permission, bool granted)> remember;
  // With the browsing data (Window::clear_browsing_data).
  std::function<void()> forget_all;
  // The origins whose answer for `permission` is `granted`, for what the engine must
  // know before a page asks (Notification.permission).
  std::function<std::vector<std::string>(std::string_view permission, bool granted)> origins;
};

struct AppDelegate {
  // Names the profile folders, the session-bus name, the windows' class and the
  // installed icon.
  std::string identifier;
  // The program's name as the desktop shows it (on the pages' notifications).
  std::string product_name;
  LocalPages local_pages;
  PageAccess access;
  EngineDownloads downloads;
  CallUploads uploads;
  WindowSettings windows;
  PermissionMemory permissions;
};

struct AppCore;  // the backends' shared state (app_core.h)

class Builder {
 public:
  Builder& component(Component component);
  Builder& on_menu_event(MenuEventListener listener);
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook hook);
  Builder& on_activation(ActivationListener listener);

 private:
  friend void adopt(AppCore& core, Builder&& builder, AppDelegate&& delegate);
  std::vector<Component> components_;
  MenuEventListener menu_listener_;
  InvokeHandler invoke_handler_;
  SetupHook setup_;
  ActivationListener activation_listener_;
};

// Runs the application; returns when the event loop ends. A set-up hook error is
// fatal: "Failed to setup app: " and the error on standard error, exit code 101.
// The profile belongs to one process at a time: when another shell already runs
// with it, run() asks that one to come forward and returns at once.
Result<void> run(Builder builder, AppDelegate delegate);

// The internal origin's scheme and its address for a local page path.
inline constexpr std::string_view local_scheme = "kwb";
std::string local_page_url(std::string_view path);
// "kwb://localhost", as the engine names the internal origin in a call.
std::string local_origin();

}  // namespace toolkit
