#pragma once
// The WebView2 backend's state behind the application handle. UI thread only,
// except for `running` and `messages`, which post() reads from any thread.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/app.h"
#include "toolkit/app_core.h"
#include "toolkit/page_calls.h"
#include "toolkit/restart.h"
#include "toolkit/webview2/com.h"

namespace toolkit {

using webview2::ComPtr;

struct WindowEntry {
  HWND hwnd = nullptr;
  // Absent until the runtime has made the view (asynchronously, after the window).
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> webview;
  PageLoadListener on_page_load;
  ProcessEndedListener on_process_ended;
  LoadFailedListener on_load_failed;
  // What a view of this window is made with, again when the engine is restarted.
  std::vector<std::string> scripts;  // in order, each for every document
  std::optional<std::string> user_agent;
  bool focused = true;
  std::optional<Size> min_inner_size;
  // The address the window shows or is to show: its first content until the view
  // exists, then the view's own.
  std::string address;
  // The committed top-level document: calls from a window whose top document is
  // foreign are refused even when their own frame's origin is allowed.
  CallerPage top{false, "null"};
  // Downloads started since the top-level document committed (the runtime never
  // tells which document asked).
  int untold_downloads = 0;
  // While browsing data is being cleared, a navigation waits for the clearing to
  // end, so that the new page is requested without the old cookies.
  int clearing = 0;
  std::optional<std::string> pending_navigation;
};

// A page call or local page whose answer the runtime waits for (its deferral).
struct PendingRequest {
  ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args;
  ComPtr<ICoreWebView2Deferral> deferral;
};

struct DownloadRecord;

namespace webview2 {
// The loader's entry point, CreateCoreWebView2EnvironmentWithOptions.
using CreateEnvironment = HRESULT(STDMETHODCALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
}  // namespace webview2

struct AppState : AppCore {
  webview2::CreateEnvironment create_environment = nullptr;
  std::wstring profile;
  ComPtr<ICoreWebView2Environment> environment;
  std::map<std::string, WindowEntry, std::less<>> windows;
  Uploads uploads;
  std::map<std::uint64_t, PendingRequest> pending;
  std::uint64_t next_pending = 0;
  std::map<ICoreWebView2DownloadOperation*, std::shared_ptr<DownloadRecord>> downloads;
  HICON small_icon = nullptr;
  HICON big_icon = nullptr;
  // The hidden message window that runs posted tasks.
  std::atomic<HWND> messages{nullptr};
  DWORD ui_thread = 0;
  std::atomic<bool> running{false};
  RestartRequest restart;
  bool engine_restarting = false;

  bool on_ui_thread() const { return GetCurrentThreadId() == ui_thread; }
  WindowEntry* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : &it->second;
  }
  // The label of the window whose view is `webview`, or empty.
  std::string label_of(ICoreWebView2* webview) const;
};

namespace webview2 {

// The environment options: the two schemes registered, and the rendering choice.
ComPtr<ICoreWebView2EnvironmentOptions> environment_options(bool software_rendering);
// Asks the runtime for an environment with the state's loader and profile; `done`
// gets its answer on this thread. Error: the request itself failed.
using EnvironmentMade = std::function<void(HRESULT result, ICoreWebView2Environment* environment)>;
Result<void> request_environment(const AppState& state, EnvironmentMade done);
// The same, waiting in the message loop for the answer (at start, before anything
// else runs). Error: the runtime's code, described.
Result<ComPtr<ICoreWebView2Environment>> create_environment(const AppState& state);

// The messages start-up ends with when the engine cannot run here.
inline constexpr std::string_view loader_missing_line = "找不到 WebView2 加载程序：";
inline constexpr std::string_view runtime_missing_line = "WebView2 运行时不可用：";
// The runtime's download page, which the message box points to.
inline constexpr std::wstring_view runtime_download_page = L"https://developer.microsoft.com/microsoft-edge/webview2/";
inline constexpr std::wstring_view runtime_box_title = L"无法启动：缺少 WebView2 运行时";
inline constexpr std::wstring_view loader_box_title = L"无法启动：程序文件不完整";
std::wstring runtime_missing_text();
std::wstring loader_missing_text();
// Shows the box (modal: nothing else is open yet); Yes opens the download page.
void show_runtime_missing();
void show_loader_missing();

// Makes the window's view with the environment; the window shows it once made.
void make_view(const std::shared_ptr<AppState>& state, const std::string& label);
// A top-level script that runs only in top-level documents of `origins`.
std::string top_level_only(const std::string& script, const std::vector<std::string>& origins);
// Registers the kwb and kwb-ipc handlers on a view (the filters and the event).
void serve_schemes(const std::shared_ptr<AppState>& state, const std::string& label, ICoreWebView2* webview);
void watch_downloads(const std::shared_ptr<AppState>& state, const std::string& label, ICoreWebView2* webview);
// Fails every download under way, so that none leaves its files behind.
void end_downloads(AppState& state);
// Answers every page call still waiting, so the runtime holds none past the end.
void end_pending(AppState& state);
// The runtime's browser process ended: the environment and every view are made anew.
void restart_engine(const std::shared_ptr<AppState>& state);

// A native menu of `menu`'s entries, with the ids its items are chosen by (1, 2, ...).
struct PopupMenu {
  HMENU menu = nullptr;
  std::vector<MenuEntry> actions;  // actions[id - 1]
};
PopupMenu build_popup_menu(const Menu& menu);
// Does what the item with `id` of `actions` stands for, in window `label`.
void choose_menu_item(const std::shared_ptr<AppState>& state, const std::string& label,
                      const std::vector<MenuEntry>& actions, UINT id);
// The script an edit item runs in the page.
std::string edit_script(EditAction action);

// The window's native size for an inner size in logical pixels at its DPI.
SIZE outer_size(HWND hwnd, Size inner);

}  // namespace webview2
}  // namespace toolkit
