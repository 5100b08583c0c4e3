// Builder, run and the application handle on Win32 + WebView2: one message loop on
// the first thread (a single-threaded COM apartment, as the runtime requires), a
// hidden window that runs posted tasks and hears the session end, and the
// environment made before the set-up hook, so that a machine without the runtime
// is told so before any window opens.

#include <cstdlib>

#include "platform/report.h"
#include "platform/startup_trace.h"
#include "platform/system_library.h"
#include "toolkit/webview2/app_state.h"

#include <shlobj.h>

namespace toolkit {
using namespace webview2;

namespace {

constexpr UINT run_task_message = WM_APP + 1;
constexpr wchar_t messages_class[] = L"VontaroDesktopMessages";

struct PostedTask {
  std::shared_ptr<AppState> state;
  std::move_only_function<void(App&)> task;
};

void run_posted(PostedTask* posted) {
  std::unique_ptr<PostedTask> owned(posted);
  App app(owned->state);
  try {
    owned->task(app);
  } catch (const std::exception& e) {
    platform::report("posted task failed: ", e.what());
  } catch (...) {
    platform::report("posted task failed");
  }
}

// The session's end (log-off, shut-down) ends the shell as closing its windows
// does: its downloads cancelled and their files removed.
void end_session(AppState& state) {
  std::vector<HWND> windows;
  for (const auto& [label, entry] : state.windows) windows.push_back(entry.hwnd);
  for (HWND hwnd : windows) DestroyWindow(hwnd);
  PostQuitMessage(0);
}

LRESULT CALLBACK messages_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == run_task_message) {
    run_posted(reinterpret_cast<PostedTask*>(lparam));
    return 0;
  }
  if (message == WM_ENDSESSION && wparam) {
    auto* state = reinterpret_cast<AppState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (state) end_session(*state);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

HWND make_messages_window(AppState& state) {
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = messages_proc;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = messages_class;
  RegisterClassExW(&cls);
  // A hidden top-level window rather than a message-only one: only top-level
  // windows hear that the session ends.
  HWND hwnd = CreateWindowExW(0, messages_class, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, cls.hInstance, nullptr);
  if (hwnd) SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
  return hwnd;
}

// The default icon from its RGBA pixels (a square, 4 bytes a pixel), as a 32-bit
// icon with its alpha; the program's own icon resource serves as the large one.
HICON icon_from_rgba(const std::vector<unsigned char>& rgba) {
  int side = 0;
  while (static_cast<std::size_t>(side + 1) * (side + 1) * 4 <= rgba.size()) ++side;
  if (side == 0 || static_cast<std::size_t>(side) * side * 4 != rgba.size()) return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = side;
  header.bV5Height = -side;  // top-down rows, as the pixels come
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!color) return nullptr;
  auto* out = static_cast<unsigned char*>(bits);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {  // RGBA to BGRA
    out[i] = rgba[i + 2];
    out[i + 1] = rgba[i + 1];
    out[i + 2] = rgba[i];
    out[i + 3] = rgba[i + 3];
  }
  HBITMAP mask = CreateBitmap(side, side, 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, color};
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(mask);
  DeleteObject(color);
  return icon;
}

// The profile (cookies, cache, storage) lives in a folder named by the identifier
// under the user's local application data.
Result<std::wstring> profile_folder(const std::string& identifier) {
  PWSTR base = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &base);
  if (FAILED(hr)) {
    CoTaskMemFree(base);
    return std::unexpected("the local application data folder is unknown: " + describe_hresult(hr));
  }
  std::wstring folder = std::wstring(base) + L"\\" + wide(identifier);
  CoTaskMemFree(base);
  return folder;
}

// Tasks posted before the loop ended are dropped, never run.
void drop_posted_tasks(HWND messages) {
  MSG msg;
  while (PeekMessageW(&msg, messages, run_task_message, run_task_message, PM_REMOVE))
    delete reinterpret_cast<PostedTask*>(msg.lParam);
}

}  // namespace

namespace webview2 {

std::string describe_hresult(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  std::string out(code);
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  if (n > 0 && text) {
    std::wstring words(text, n);
    while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' ')) words.pop_back();
    out += " (" + narrow(words) + ")";
  }
  if (text) LocalFree(text);
  return out;
}

}  // namespace webview2

std::string AppState::label_of(ICoreWebView2* webview) const {
  for (const auto& [label, entry] : windows)
    if (entry.webview.Get() == webview) return label;
  return {};
}

std::optional<Window> App::window(std::string_view label) const {
  if (!state_ || !state_->find(label)) return std::nullopt;
  return Window(state_, std::string(label));
}

Result<void> App::post(std::move_only_function<void(App&)> task) const {
  const HWND messages = state_ ? state_->messages.load() : nullptr;
  if (!messages || !state_->running.load()) return std::unexpected(std::string("the event loop is not running"));
  auto* posted = new PostedTask{state_, std::move(task)};
  if (!PostMessageW(messages, run_task_message, 0, reinterpret_cast<LPARAM>(posted))) {
    delete posted;
    return std::unexpected("the task could not be posted: " + platform::describe_os_error(static_cast<int>(GetLastError())));
  }
  return {};
}

namespace {

struct DelayedTask {
  std::shared_ptr<AppState> state;
  std::move_only_function<void(App&)> task;
};

// A pool thread's timer that, once due, posts its task to the UI thread.
VOID CALLBACK post_when_due(PTP_CALLBACK_INSTANCE, PVOID data, PTP_TIMER timer) {
  std::unique_ptr<DelayedTask> due(static_cast<DelayedTask*>(data));
  CloseThreadpoolTimer(timer);  // freed once this callback returns
  App app(due->state);
  if (auto posted = app.post(std::move(due->task)); !posted) platform::report("posted task failed: ", posted.error());
}

}  // namespace

Result<void> App::post_after(std::chrono::milliseconds delay, std::move_only_function<void(App&)> task) const {
  if (!state_ || !state_->running.load()) return std::unexpected(std::string("the event loop is not running"));
  auto* due = new DelayedTask{state_, std::move(task)};
  PTP_TIMER timer = CreateThreadpoolTimer(post_when_due, due, nullptr);
  if (!timer) {
    delete due;
    return std::unexpected("cannot start a timer: " + platform::describe_os_error(static_cast<int>(GetLastError())));
  }
  // A negative due time is relative, in units of 100 ns.
  ULARGE_INTEGER relative{};
  relative.QuadPart = static_cast<ULONGLONG>(-static_cast<LONGLONG>(delay.count()) * 10000);
  FILETIME when{relative.LowPart, relative.HighPart};
  SetThreadpoolTimer(timer, &when, 0, 0);
  return {};
}

// The runtime checks the spelling of editable fields itself.
void App::enable_spell_checking() const {}

void App::request_restart(std::function<void()> start_again) const {
  if (!state_) return;
  state_->restart.ask(std::move(start_again));
  (void)post([](App&) { PostQuitMessage(0); });
}

Result<void> run(Builder builder, AppDelegate delegate) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) return std::unexpected("COM cannot start on this thread: " + describe_hresult(com));

  // The loader comes from beside the program only; a missing one is a damaged
  // installation, which the user is told in a box of its own.
  auto create = platform::function_beside_program("WebView2Loader.dll", "CreateCoreWebView2EnvironmentWithOptions");
  if (!create) {
    show_loader_missing();
    return std::unexpected(std::string(loader_missing_line) + create.error());
  }
  platform::startup_trace("WebView2 loader loaded");

  auto state = std::make_shared<AppState>();
  adopt(*state, std::move(builder), std::move(delegate));
  state->ui_thread = GetCurrentThreadId();

  auto profile = profile_folder(state->delegate.identifier);
  if (!profile) return std::unexpected(profile.error());
  state->profile = std::move(*profile);
  state->create_environment = reinterpret_cast<CreateEnvironment>(*create);
  auto environment = create_environment(*state);
  if (!environment) {
    show_runtime_missing();
    return std::unexpected(std::string(runtime_missing_line) + environment.error());
  }
  state->environment = std::move(*environment);
  platform::startup_trace("WebView2 environment made");

  state->small_icon = icon_from_rgba(state->delegate.windows.default_icon_rgba);
  state->big_icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                  GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  const HWND messages = make_messages_window(*state);
  if (!messages) return std::unexpected("the message window cannot be made: " + platform::describe_os_error(static_cast<int>(GetLastError())));
  state->messages = messages;
  state->running = true;

  run_setup_hook(*state, App(state));

  platform::startup_trace("set-up done, event loop starts");
  if (!state->windows.empty()) {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // The end of the program, in one place as on GTK (docs/architecture.md, "The end
  // of the program"); a restart asked for during it does not start the shell again.
  const auto start_again = state->restart.take();
  state->running = false;
  end_downloads(*state);
  end_pending(*state);
  state->uploads = Uploads{};  // the hidden files of uploads under way go
  program_workers().end();     // files being placed, saves and update runs finish
  for (auto& [label, entry] : state->windows)
    if (entry.controller) entry.controller->Close();
  state->windows.clear();
  state->messages = nullptr;
  drop_posted_tasks(messages);
  DestroyWindow(messages);
  state->environment.Reset();
  if (start_again) start_again();
  return {};
}

}  // namespace toolkit
