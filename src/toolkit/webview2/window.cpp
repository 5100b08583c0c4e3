// Windows with one webview each: a Win32 window made at once from its WindowSpec,
// its view made by the runtime a moment later (the window shows it from then on).
// Sizes are logical pixels, scaled by the window's DPI (the program is per-monitor
// DPI aware, so the system does not stretch it).

#include "platform/report.h"
#include "toolkit/webview2/app_state.h"
#include "toolkit/page_namespace.h"

namespace toolkit {
using namespace webview2;

namespace {

// Creates native windows and carries out the requests made on them afterwards. Creation registers
// the class, makes the HWND, stores a WindowEntry under the window's label, sizes and shows the
// window, and last asks for the view, which arrives asynchronously. From then on the shared
// AppState is the meeting point: the window procedure, the Window methods and the runtime's
// callbacks each look the entry up by label. Destroying the window erases the entry, so a later
// lookup fails cleanly with an error or does nothing.
constexpr wchar_t window_class[] = L"VontaroDesktopWindow";

// Hangs on the HWND through GWLP_USERDATA. The state is held weakly, so a message that arrives
// after the state has gone finds no entry. The label is kept instead of an entry pointer because
// the entry is erased before the HWND is fully gone.
struct WindowData {
  std::weak_ptr<AppState> state;
  std::string label;
};

// Null until create_window attaches the data, and null again after WM_NCDESTROY, so callers must
// check it.
WindowData* data_of(HWND hwnd) { return reinterpret_cast<WindowData*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

// Does nothing while the view is still being made; view_made sets the first bounds itself from the
// client area of that moment.
void fit_view(WindowEntry& entry) {
  if (!entry.controller) return;
  RECT bounds{};
  GetClientRect(entry.hwnd, &bounds);
  entry.controller->put_Bounds(bounds);
}

// Runs during CreateWindowExW too, when no data is attached yet: entry is then null and the cases
// below must cope with that.
LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  WindowData* data = data_of(hwnd);
  auto state = data ? data->state.lock() : nullptr;
  WindowEntry* entry = state ? state->find(data->label) : nullptr;
  switch (message) {
    case WM_SIZE:
      if (entry) fit_view(*entry);
      return 0;
    case WM_SETFOCUS:
      // Hands the keyboard on to the page; otherwise keystrokes would stay with the host window,
      // which does nothing with them.
      if (entry && entry->controller) entry->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_DPICHANGED: {
      // The system suggests a rectangle already scaled for the new DPI. Applying it brings a
      // WM_SIZE when the size changes, and that refits the view.
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_GETMINMAXINFO:
      if (entry && entry->min_inner_size) {
        // The minimum is kept as a logical inner size and converted on each request, so it follows
        // the window's current DPI and frame.
        const SIZE least = outer_size(hwnd, *entry->min_inner_size);
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        info->ptMinTrackSize = POINT{least.cx, least.cy};
      }
      return 0;
    case WM_DESTROY:
      // The controller is closed before its entry is erased, as the entry holds the reference to
      // it. A view still being made finds no entry when it arrives and is closed in view_made.
      // Erasing the last entry ends the message loop.
      if (state && entry) {
        if (entry->controller) entry->controller->Close();
        state->uploads.forget_window(data->label);
        state->windows.erase(data->label);
        if (state->windows.empty()) PostQuitMessage(0);
      }
      return 0;
    case WM_NCDESTROY:
      // WM_NCDESTROY is the last message a window gets, so the data is freed here and not in
      // WM_DESTROY. The pointer is cleared first so that nothing can reach the freed data through
      // the HWND.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      delete data;
      return DefWindowProcW(hwnd, message, wparam, lparam);
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

// The class is registered once per process, so its icons come from the state of the first window
// made. A failed registration leaves the flag false, and the next window tries again.
void register_window_class(const AppState& state) {
  static bool registered = false;
  if (registered) return;
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = window_proc;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // Windows expects a system colour index plus one when a colour stands in for a brush handle.
  cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  cls.lpszClassName = window_class;
  cls.hIcon = state.big_icon ? state.big_icon : state.small_icon;
  cls.hIconSm = state.small_icon;
  registered = RegisterClassExW(&cls) != 0;
}

// Without decorations only resizable counts. With them, a window that cannot be resized loses its
// maximize box even if maximizable is set, since maximizing would resize it.
DWORD style_of(const WindowSpec& spec) {
  if (!spec.decorations) return WS_POPUP | WS_CLIPCHILDREN | (spec.resizable ? WS_THICKFRAME : 0);
  DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  if (!spec.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  if (!spec.minimizable) style &= ~static_cast<DWORD>(WS_MINIMIZEBOX);
  if (!spec.maximizable) style &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
  return style;
}

DWORD ex_style_of(const WindowSpec& spec) {
  DWORD ex = 0;
  if (spec.always_on_top) ex |= WS_EX_TOPMOST;
  if (spec.skip_taskbar) ex |= WS_EX_TOOLWINDOW;  // no taskbar button, no Alt+Tab entry
  return ex;
}

// Sized for the monitor the window opens on, and centred in its work area.
void place(HWND hwnd, const WindowSpec& spec) {
  // Needs the real HWND, as DPI and frame styles are read from it; that is why the window is first
  // made at a placeholder 100 by 100.
  const SIZE size = outer_size(hwnd, spec.inner_size);
  int x = CW_USEDEFAULT;
  int y = CW_USEDEFAULT;
  RECT now{};
  GetWindowRect(hwnd, &now);
  x = now.left;
  y = now.top;
  if (spec.centered) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
      const RECT& work = monitor.rcWork;
      // With a work area from 0 to 1920 and a window 1200 wide, x is 0 + (1920 - 1200) / 2 = 360.
      // A window larger than the work area overhangs both sides equally. If the monitor cannot be
      // read, the system's own position stays.
      x = work.left + ((work.right - work.left) - size.cx) / 2;
      y = work.top + ((work.bottom - work.top) - size.cy) / 2;
    }
  }
  SetWindowPos(hwnd, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

std::string first_address(const Content& content) {
  if (const auto* local = std::get_if<LocalPage>(&content)) return local_page_url(local->path);
  // Content that is not a LocalPage must be an ExternalUrl; std::get throws for anything else.
  return std::string(std::get<ExternalUrl>(content).url.href());
}

// The entry is erased when its window is destroyed, so use the pointer at once and do not keep it
// across a call that may close the window.
Result<WindowEntry*> entry_of(const std::shared_ptr<AppState>& state, const std::string& label) {
  if (WindowEntry* entry = state ? state->find(label) : nullptr) return entry;
  return std::unexpected("window `" + label + "` not found");
}

// Tells a closed window from one whose view is absent, either not made yet or dropped by
// restart_engine. The returned pointer is borrowed from the entry and carries no reference of its
// own.
Result<ICoreWebView2*> view_of(const std::shared_ptr<AppState>& state, const std::string& label) {
  auto entry = entry_of(state, label);
  if (!entry) return std::unexpected(entry.error());
  if (!(*entry)->webview) return std::unexpected(std::string("the webview is not ready yet"));
  return (*entry)->webview.Get();
}

Result<void> checked(HRESULT hr, const char* what) {
  if (SUCCEEDED(hr)) return {};
  return std::unexpected(std::string(what) + " failed: " + describe_hresult(hr));
}

}  // namespace

namespace webview2 {

SIZE outer_size(HWND hwnd, Size inner) {
  const UINT dpi = GetDpiForWindow(hwnd);
  const double scale = (dpi ? dpi : 96) / 96.0;
  RECT rect{0, 0, static_cast<LONG>(inner.width * scale + 0.5), static_cast<LONG>(inner.height * scale + 0.5)};
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
  const DWORD ex = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  AdjustWindowRectExForDpi(&rect, style, FALSE, ex, dpi ? dpi : 96);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace webview2

Result<Window> App::create_window(WindowSpec spec) {
  if (state_->find(spec.label)) return std::unexpected("a window labelled `" + spec.label + "` already exists");
  register_window_class(*state_);
  // Owned by this function until it is attached to the HWND, then by the window, which frees it in
  // WM_NCDESTROY. Attaching only after creation succeeds keeps the failure path below the sole
  // place that deletes it.
  auto* data = new WindowData{state_, spec.label};
  HWND hwnd = CreateWindowExW(ex_style_of(spec), window_class, wide(spec.title).c_str(), style_of(spec), CW_USEDEFAULT,
                              CW_USEDEFAULT, 100, 100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!hwnd) {
    delete data;
    return std::unexpected("the window cannot be made: " + platform::describe_os_error(static_cast<int>(GetLastError())));
  }
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(data));
  if (state_->small_icon) SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(state_->small_icon));

  WindowEntry entry;
  entry.hwnd = hwnd;
  entry.on_page_load = std::move(spec.on_page_load);
  entry.on_process_ended = std::move(spec.on_process_ended);
  entry.on_load_failed = std::move(spec.on_load_failed);
  // Order matters: scripts are added in list order, so the namespace precedes the top-level
  // script. Only the latter is wrapped to skip frames.
  entry.scripts.push_back(page_namespace_script(state_->components));
  if (spec.top_level_script) entry.scripts.push_back(top_level_only(*spec.top_level_script, spec.top_level_script_origins));
  entry.user_agent = spec.user_agent;
  entry.focused = spec.focused;
  entry.min_inner_size = spec.min_inner_size;
  entry.address = first_address(spec.content);
  // Stored before the window is sized and shown, because those calls send messages that look the
  // entry up, and before make_view, which gives up without one.
  state_->windows[spec.label] = std::move(entry);

  place(hwnd, spec);
  if (spec.visible) ShowWindow(hwnd, spec.focused ? SW_SHOW : SW_SHOWNOACTIVATE);
  make_view(state_, spec.label);
  return Window(state_, spec.label);
}

Window::Window(std::shared_ptr<AppState> state, std::string label) : state_(std::move(state)), label_(std::move(label)) {}

Result<bool> Window::is_visible() const {
  auto entry = entry_of(state_, label_);
  if (!entry) return std::unexpected(entry.error());
  return IsWindowVisible((*entry)->hwnd) != FALSE;
}

Result<void> Window::show() {
  auto entry = entry_of(state_, label_);
  if (!entry) return std::unexpected(entry.error());
  ShowWindow((*entry)->hwnd, SW_SHOW);
  if ((*entry)->controller) (*entry)->controller->put_IsVisible(TRUE);
  return {};
}

Result<void> Window::focus() {
  auto entry = entry_of(state_, label_);
  if (!entry) return std::unexpected(entry.error());
  SetForegroundWindow((*entry)->hwnd);
  SetFocus((*entry)->hwnd);  // the view takes it (WM_SETFOCUS)
  return {};
}

// DestroyWindow runs WM_DESTROY before it returns, so after success the entry is gone and must not
// be touched.
Result<void> Window::close() {
  auto entry = entry_of(state_, label_);
  if (!entry) return std::unexpected(entry.error());
  if (!DestroyWindow((*entry)->hwnd))
    return std::unexpected("the window cannot be closed: " + platform::describe_os_error(static_cast<int>(GetLastError())));
  return {};
}

Result<void> Window::set_title(std::string_view title) {
  auto entry = entry_of(state_, label_);
  if (!entry) return std::unexpected(entry.error());
  if (!SetWindowTextW((*entry)->hwnd, wide(title).c_str()))
    return std::unexpected("the title cannot be set: " + platform::describe_os_error(static_cast<int>(GetLastError())));
  return {};
}

Result<void*> Window::native_window_handle() const {
  auto entry = entry_of(state_, label_);
  if (!entry) return std::unexpected(entry.error());
  return static_cast<void*>((*entry)->hwnd);
}

// Success means the navigation was accepted or remembered; a page that later fails to load is told
// through on_load_failed.
Result<void> Window::navigate(const url::Url& address) {
  auto entry = entry_of(state_, label_);
  if (!entry) return std::unexpected(entry.error());
  WindowEntry& e = **entry;
  e.address = std::string(address.href());
  if (!e.webview) return {};  // the view loads it once made
  if (e.clearing > 0) {
    // Held until the data is cleared. Only the latest request survives: asking for A and then B
    // meanwhile loads just B.
    e.pending_navigation = e.address;
    return {};
  }
  return checked(e.webview->Navigate(wide(e.address).c_str()), "navigation");
}

Result<void> Window::reload() {
  auto view = view_of(state_, label_);
  if (!view) return std::unexpected(view.error());
  return checked((*view)->Reload(), "reload");
}

Result<void> Window::evaluate_script(std::string_view script) {
  auto view = view_of(state_, label_);
  if (!view) return std::unexpected(view.error());
  // No completion handler is passed, so the script's result and any exception it throws are not
  // reported here.
  return checked((*view)->ExecuteScript(wide(script).c_str(), nullptr), "running a script");
}

Result<url::Url> Window::current_url() const {
  auto entry = entry_of(state_, label_);
  if (!entry) return std::unexpected(entry.error());
  // The requested address is the fallback; the view's own source replaces it once there is a real
  // one, so redirects and followed links show up.
  std::string address = (*entry)->address;
  if ((*entry)->webview) {
    LPWSTR source = nullptr;
    if (SUCCEEDED((*entry)->webview->get_Source(&source))) {
      std::string now = take_text(source);
      // "about:blank" until the first navigation has started.
      if (!now.empty() && now != "about:blank") address = now;
    }
  }
  if (address.empty()) return std::unexpected(std::string("the webview has no address yet"));
  return url::parse(address);
}

Result<void> Window::clear_browsing_data() {
  auto view = view_of(state_, label_);
  if (!view) return std::unexpected(view.error());
  ComPtr<ICoreWebView2_13> with_profile;
  ComPtr<ICoreWebView2Profile> profile;
  ComPtr<ICoreWebView2Profile2> clearing;
  if (FAILED((*view)->QueryInterface(IID_PPV_ARGS(&with_profile))) || FAILED(with_profile->get_Profile(&profile)) ||
      FAILED(profile.As(&clearing)))
    return std::unexpected(std::string("this WebView2 runtime cannot clear browsing data"));
  WindowEntry* entry = state_->find(label_);
  // Counted before the call so that navigate holds back from now on. It is a count because
  // clearings can overlap: with two running, the first completion leaves 1 and returns, and the
  // second reaches 0 and releases the held navigation.
  ++entry->clearing;
  std::weak_ptr<AppState> weak = state_;
  const std::string label = label_;
  // Captures the label and a weak state, not this, as the Window object may be gone by then. A
  // failed clearing is reported but still counted down, or navigation would stay held for good.
  auto cleared = handler<ICoreWebView2ClearBrowsingDataCompletedHandler>([weak, label](HRESULT result) {
    if (FAILED(result)) platform::report("清除浏览数据失败：", describe_hresult(result));
    auto state = weak.lock();
    WindowEntry* entry = state ? state->find(label) : nullptr;
    if (!entry || --entry->clearing > 0 || !entry->pending_navigation) return S_OK;
    const std::string address = *std::exchange(entry->pending_navigation, std::nullopt);
    if (entry->webview) entry->webview->Navigate(wide(address).c_str());
    return S_OK;
  });
  const HRESULT hr = clearing->ClearBrowsingDataAll(cleared.Get());
  if (FAILED(hr)) {
    --entry->clearing;
    return checked(hr, "clearing browsing data");
  }
  return {};
}

// The runtime chooses its rendering path itself (and falls back from a failing GPU
// process on its own); the environment's rendering is set when it is made.
Result<void> Window::use_software_rendering() {
  return std::unexpected(std::string("the WebView2 runtime chooses its own rendering; KWB_RENDERING=software sets it at start"));
}

// Not built for this backend yet: the runtime names no renderer of a view to end,
// and a question needs a modeless dialog of its own. Without them the shell asks
// nothing and the runtime's own treatment of a page that does not answer stays
// (on_responsiveness is not connected here).
Result<void> Window::end_page_process() {
  return std::unexpected(std::string("not available with the WebView2 backend yet"));
}
// The listener is dropped uncalled; the returned error is the only reply a caller gets.
Result<void> Window::ask(const Question&, AnswerListener) {
  return std::unexpected(std::string("not available with the WebView2 backend yet"));
}
Result<void> Window::withdraw_question() {
  return std::unexpected(std::string("not available with the WebView2 backend yet"));
}

}  // namespace toolkit
