// A window's view: made by the runtime with the environment, given its settings and
// its document-creation scripts (in order, each added before the next and all before
// the first navigation), and watched for the page-load steps, the committed top-level
// document and the end of its page process.

#include "platform/report.h"
#include "platform/startup_trace.h"
#include "toolkit/origin_gate.h"
#include "toolkit/webview2/app_state.h"

namespace toolkit {
using namespace webview2;

namespace {

using Weak = std::weak_ptr<AppState>;

WindowEntry* entry_for(const Weak& weak, const std::string& label, std::shared_ptr<AppState>& state) {
  state = weak.lock();
  return state ? state->find(label) : nullptr;
}

std::string source_of(ICoreWebView2* webview) {
  LPWSTR source = nullptr;
  if (FAILED(webview->get_Source(&source))) return {};
  return take_text(source);
}

const char* failure_reason(ICoreWebView2ProcessFailedEventArgs* args) {
  ComPtr<ICoreWebView2ProcessFailedEventArgs2> detailed;
  COREWEBVIEW2_PROCESS_FAILED_REASON reason = COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED;
  if (FAILED(args->QueryInterface(IID_PPV_ARGS(&detailed))) || FAILED(detailed->get_Reason(&reason))) return "ended";
  switch (reason) {
    case COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED: return "crashed";
    case COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY: return ended_over_memory_limit.data();
    case COREWEBVIEW2_PROCESS_FAILED_REASON_TERMINATED: return "terminated";
    case COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE: return "unresponsive";
    case COREWEBVIEW2_PROCESS_FAILED_REASON_LAUNCH_FAILED: return "failed to start";
    default: return "ended";
  }
}

void page_load(const Weak& weak, const std::string& label, PageLoad event, const std::string& address) {
  std::shared_ptr<AppState> state;
  WindowEntry* entry = entry_for(weak, label, state);
  if (!entry || !entry->on_page_load) return;
  App app(state);
  PageLoadListener listener = entry->on_page_load;  // may close its own window
  listener(app, event, address);
}

LoadError kind_of(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED:
      return LoadError::cancelled;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
      return LoadError::cannot_connect;
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
      return LoadError::no_answer;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
      return LoadError::connection_reset;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
      return LoadError::untrusted_certificate;
    default:
      return LoadError::other;
  }
}

// A failed navigation goes to the window's listener; the runtime's error page
// shows meanwhile, and the listener may load a page of its own over it.
void load_failed(const Weak& weak, const std::string& label, ICoreWebView2* sender,
                 ICoreWebView2NavigationCompletedEventArgs* args) {
  BOOL success = TRUE;
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  if (FAILED(args->get_IsSuccess(&success)) || success || FAILED(args->get_WebErrorStatus(&status))) return;
  std::shared_ptr<AppState> state;
  WindowEntry* entry = entry_for(weak, label, state);
  if (!entry || !entry->on_load_failed) return;
  App app(state);
  LoadFailedListener listener = entry->on_load_failed;
  (void)listener(app, LoadFailure{kind_of(status), source_of(sender), "WebView2 error status " + std::to_string(status)});
}

void watch(const std::shared_ptr<AppState>& state, const std::string& label, ICoreWebView2* webview) {
  const Weak weak = state;
  EventRegistrationToken token{};
  webview->add_NavigationStarting(
      handler<ICoreWebView2NavigationStartingEventHandler>(
          [weak, label](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            page_load(weak, label, PageLoad::started, take_text(uri));
            return S_OK;
          }).Get(),
      &token);
  // The new document has committed: the old one's uploads go with it, and calls are
  // judged by the new top-level document from here on, before any of its scripts run.
  webview->add_ContentLoading(
      handler<ICoreWebView2ContentLoadingEventHandler>([weak, label](ICoreWebView2* sender,
                                                                     ICoreWebView2ContentLoadingEventArgs*) {
        std::shared_ptr<AppState> state;
        WindowEntry* entry = entry_for(weak, label, state);
        if (!entry) return S_OK;
        const std::string committed = source_of(sender);
        entry->top = page_of_address(committed);
        entry->untold_downloads = 0;
        state->uploads.forget_window(label);
        page_load(weak, label, PageLoad::committed, committed);
        return S_OK;
      }).Get(),
      &token);
  webview->add_NavigationCompleted(
      handler<ICoreWebView2NavigationCompletedEventHandler>(
          [weak, label](ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) {
            load_failed(weak, label, sender, args);
            page_load(weak, label, PageLoad::finished, source_of(sender));
            return S_OK;
          }).Get(),
      &token);
  webview->add_ProcessFailed(
      handler<ICoreWebView2ProcessFailedEventHandler>(
          [weak, label](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
            std::shared_ptr<AppState> state;
            WindowEntry* entry = entry_for(weak, label, state);
            if (!entry) return S_OK;
            if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
              restart_engine(state);
            } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED && entry->on_process_ended) {
              // The view shows the engine's error page until it loads again.
              App app(state);
              ProcessEndedListener listener = entry->on_process_ended;
              listener(app, failure_reason(args));
            }
            // Other processes (a frame's, the GPU's, a utility's) the runtime starts
            // again itself; an unresponsive page is the page's to answer.
            return S_OK;
          }).Get(),
      &token);
}

void configure(const WindowEntry& entry, const AppState& state, ICoreWebView2* webview) {
  ComPtr<ICoreWebView2Settings> settings;
  if (FAILED(webview->get_Settings(&settings))) return;
  // Pages reach native code through the kwb-ipc scheme alone.
  settings->put_IsWebMessageEnabled(FALSE);
  settings->put_AreHostObjectsAllowed(FALSE);
  settings->put_AreDevToolsEnabled(state.delegate.windows.inspector ? TRUE : FALSE);
  if (entry.user_agent) {
    ComPtr<ICoreWebView2Settings2> agent;
    if (SUCCEEDED(settings.As(&agent))) agent->put_UserAgent(wide(*entry.user_agent).c_str());
    else platform::report("this WebView2 runtime cannot set the user agent");
  }
}

// Adds the window's scripts one after the other, then loads its address: a script
// added is in force only once the runtime has answered for it.
void add_scripts_then_load(const Weak& weak, const std::string& label, std::size_t next) {
  std::shared_ptr<AppState> state;
  WindowEntry* entry = entry_for(weak, label, state);
  if (!entry || !entry->webview) return;
  if (next == entry->scripts.size()) {
    entry->webview->Navigate(wide(entry->address).c_str());
    return;
  }
  const HRESULT hr = entry->webview->AddScriptToExecuteOnDocumentCreated(
      wide(entry->scripts[next]).c_str(),
      handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          [weak, label, next](HRESULT result, LPCWSTR) {
            if (FAILED(result)) {
              // Without its scripts the page would run without the namespace or
              // the bridge: it is not loaded at all.
              platform::report("窗口 " + label + " 的页面脚本未能加入：", describe_hresult(result));
              return S_OK;
            }
            add_scripts_then_load(weak, label, next + 1);
            return S_OK;
          })
          .Get());
  if (FAILED(hr)) platform::report("窗口 " + label + " 的页面脚本未能加入：", describe_hresult(hr));
}

void view_made(const std::shared_ptr<AppState>& state, const std::string& label, ICoreWebView2Controller* controller) {
  WindowEntry* entry = state->find(label);
  if (!entry) {
    controller->Close();  // the window closed while its view was being made
    return;
  }
  entry->controller = controller;
  entry->webview.Reset();
  controller->get_CoreWebView2(&entry->webview);
  if (!entry->webview) return platform::report("窗口 " + label + " 的页面视图未能创建");
  configure(*entry, *state, entry->webview.Get());
  watch(state, label, entry->webview.Get());
  serve_schemes(state, label, entry->webview.Get());
  watch_downloads(state, label, entry->webview.Get());
  RECT bounds{};
  GetClientRect(entry->hwnd, &bounds);
  controller->put_Bounds(bounds);
  controller->put_IsVisible(TRUE);
  if (entry->focused && IsWindowVisible(entry->hwnd)) controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  platform::startup_trace(label + " window: view made");
  add_scripts_then_load(state, label, 0);
}

}  // namespace

namespace webview2 {

// The runtime runs document-creation scripts in frames too: a frame's document
// leaves this one at once, and the origin gate decides for the top-level document.
std::string top_level_only(const std::string& script, const std::vector<std::string>& origins) {
  return "if (window.top === window.self) {\n" + origin_gated_script(script, origins) + "\n}";
}

void make_view(const std::shared_ptr<AppState>& state, const std::string& label) {
  WindowEntry* entry = state->find(label);
  if (!entry || !state->environment) return;
  const Weak weak = state;
  const HRESULT hr = state->environment->CreateCoreWebView2Controller(
      entry->hwnd, handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                       [weak, label](HRESULT result, ICoreWebView2Controller* controller) {
                         auto state = weak.lock();
                         if (!state) return S_OK;
                         if (FAILED(result) || !controller) {
                           platform::report("窗口 " + label + " 的页面视图未能创建：", describe_hresult(result));
                           return S_OK;
                         }
                         view_made(state, label, controller);
                         return S_OK;
                       })
                       .Get());
  if (FAILED(hr)) platform::report("窗口 " + label + " 的页面视图未能创建：", describe_hresult(hr));
}

// Every view of the old environment went with its browser process: a new one is
// made, and each window's view again on the address it showed.
void restart_engine(const std::shared_ptr<AppState>& state) {
  if (state->engine_restarting) return;
  state->engine_restarting = true;
  platform::report("页面引擎进程已结束：重新启动引擎并重新加载页面");
  for (auto& [label, entry] : state->windows) {
    if (entry.webview) {
      const std::string shown = source_of(entry.webview.Get());
      if (!shown.empty() && shown != "about:blank") entry.address = shown;
    }
    if (entry.controller) entry.controller->Close();
    entry.controller.Reset();
    entry.webview.Reset();
  }
  state->environment.Reset();
  const Weak weak = state;
  auto requested = request_environment(*state, [weak](HRESULT result, ICoreWebView2Environment* made) {
    auto state = weak.lock();
    if (!state) return;
    state->engine_restarting = false;
    if (FAILED(result) || !made) return platform::report("页面引擎未能重新启动：", describe_hresult(result));
    state->environment = made;
    for (const auto& [label, entry] : state->windows) make_view(state, label);
  });
  if (!requested) {
    state->engine_restarting = false;
    platform::report("页面引擎未能重新启动：", requested.error());
  }
}

}  // namespace webview2
}  // namespace toolkit
