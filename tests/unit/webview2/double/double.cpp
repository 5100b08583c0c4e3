// The WebView2 test double: a loader DLL whose environment, controllers, views,
// settings, profiles, requests and downloads follow the SDK's documented contract
// as far as the backend uses it (README.md beside this file). Completions and
// events that the runtime delivers later arrive later here too: posted to the
// calling thread's message loop, never inside the call that asked for them.

#include "double.h"

#include <shlwapi.h>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "WebView2.h"
#include "webview2_uuids.h"
#include "webview2_stubs.h"
#include <wrl/client.h>

using Microsoft::WRL::ComPtr;
using namespace double_runtime;

namespace {

// The text is copied into CoTaskMemAlloc memory because a COM out-string passes to the caller, who
// frees it with CoTaskMemFree. One character more than the text is reserved for the terminator: 3
// characters take 4, and an empty text still gives a valid string.
LPWSTR give(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = 0;
  return out;
}

// Later, on the thread's message loop, as the runtime's own completions come.
constexpr UINT later_message = WM_APP + 77;
// A window's messages are dispatched on the thread that created it. Tasks therefore run on the
// thread that first called later(), and only while that thread pumps messages.
HWND later_window = nullptr;
LRESULT CALLBACK later_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == later_message) {
    // Takes back ownership of the function that later() allocated, so it is freed once it has run.
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    (*task)();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}
// Tasks run in the order they were posted. A task must own what it uses, which is why callers
// capture ComPtrs and string copies rather than raw arguments.
void later(std::function<void()> task) {
  if (!later_window) {
    WNDCLASSW cls{};
    cls.lpfnWndProc = later_proc;
    // Names this DLL's module, which holds later_proc; a null name would give the module of the
    // test program instead.
    cls.hInstance = GetModuleHandleW(L"WebView2Loader.dll");
    cls.lpszClassName = L"KwbWebView2Double";
    RegisterClassW(&cls);
    // HWND_MESSAGE makes a message-only window: it is not shown and gets no broadcasts, but posted
    // messages reach it.
    later_window = CreateWindowExW(0, cls.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, cls.hInstance, nullptr);
  }
  // The function must outlive this call, so it moves to the heap and its pointer travels in
  // lParam; later_proc deletes it.
  PostMessageW(later_window, later_message, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(task))));
}

// Folds the comparisons with ||, so one match among the listed interfaces is enough.
template <class... I>
bool is_one_of(REFIID iid) {
  return ((iid == __uuidof(I)) || ...);
}

// IUnknown for a stub of interface Main that also answers for the interfaces in Also
// (Main's ancestors, whose tables are the start of Main's).
template <class Stub, class Main, class... Also>
class Object : public Stub {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // Only the interfaces listed here are found. If the backend starts to ask for another one, it
    // has to join the class's Also list, or the query ends in E_NOINTERFACE with a null pointer.
    if (is_one_of<IUnknown, Main, Also...>(iid)) {
      *out = static_cast<Main*>(this);
      // The pointer handed out carries its own reference, which the caller releases.
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because refs_ is gone once the object has deleted itself.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  virtual ~Object() = default;

 private:
  // Starts at 1: that first reference belongs to whoever created the object, and make() takes it
  // over.
  std::atomic<ULONG> refs_{1};
};

// Attach adopts the reference an object is born with. Assigning the raw pointer would add a second
// one that nobody releases. Getters end in Detach to pass that single reference on to their
// caller.
template <class T, class... A>
ComPtr<T> make(A&&... args) {
  ComPtr<T> out;
  out.Attach(new T(std::forward<A>(args)...));
  return out;
}

// Handlers of one event, by token.
template <class H>
struct Event {
  // Keyed by token, so handlers are called in the order they were added.
  std::map<std::int64_t, ComPtr<H>> handlers;
  std::int64_t next = 0;
  HRESULT add(H* handler, EventRegistrationToken* token) {
    // Counts up before use: the first handler gets token 1, the second 2.
    handlers[++next] = handler;
    if (token) token->value = next;
    return S_OK;
  }
  template <class... A>
  void raise(A... args) {
    // Works on a copy, so a handler added during the round waits for the next one. Its token sorts
    // last, and in the live map it would still be reached. The copy also keeps the handlers alive
    // while they run.
    auto copy = handlers;
    for (auto& [token, handler] : copy) handler->Invoke(args...);
  }
};

// Runs the given action when the holder calls Complete, which may be long after the event handler
// returned.
class Deferral : public Object<ICoreWebView2DeferralStub, ICoreWebView2Deferral> {
 public:
  explicit Deferral(std::function<void()> done) : done_(std::move(done)) {}
  HRESULT STDMETHODCALLTYPE Complete() override {
    // Emptying done_ first makes a second Complete do nothing. The function is destroyed here as
    // well, which releases the reference to the request arguments that it captured.
    if (auto done = std::exchange(done_, nullptr)) done();
    return S_OK;
  }

 private:
  std::function<void()> done_;
};

// Header names are matched without regard to case: they are lowered both when stored and when
// looked up, so "Origin" is found as "origin".
class Headers : public Object<ICoreWebView2HttpRequestHeadersStub, ICoreWebView2HttpRequestHeaders> {
 public:
  explicit Headers(std::map<std::wstring, std::wstring> headers) {
    // Names that differ only in case fall together, and the last in the map's order wins: "origin"
    // sorts after "Origin" and replaces its value.
    for (auto& [name, value] : headers) headers_[lower(name)] = value;
  }
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    auto it = headers_.find(lower(name));
    // An absent header is reported as a failure and leaves *value untouched, so callers must check
    // the result before they read it.
    if (it == headers_.end()) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    *value = give(it->second);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override {
    *contains = headers_.count(lower(name)) ? TRUE : FALSE;
    return S_OK;
  }

 private:
  static std::wstring lower(std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(towlower(c));
    return text;
  }
  std::map<std::wstring, std::wstring> headers_;
};

class WebRequest : public Object<ICoreWebView2WebResourceRequestStub, ICoreWebView2WebResourceRequest> {
 public:
  explicit WebRequest(Request request) : request_(std::move(request)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { *uri = give(request_.uri); return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { *method = give(request_.method); return S_OK; }
  // An empty body gives a null stream with S_OK, so success alone does not mean there is a stream
  // to read.
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    *content = request_.body.empty() ? nullptr
                                     : SHCreateMemStream(reinterpret_cast<const BYTE*>(request_.body.data()),
                                                         static_cast<UINT>(request_.body.size()));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override {
    *headers = make<Headers>(request_.headers).Detach();
    return S_OK;
  }

 private:
  Request request_;
};

// Reads the whole stream on construction, so the body no longer depends on the stream afterwards.
// The fields are public because RequestArgs::settle copies them into the test's Answer.
class WebResponse : public Object<ICoreWebView2WebResourceResponseStub, ICoreWebView2WebResourceResponse> {
 public:
  WebResponse(IStream* content, int status, std::wstring headers) : status_(status), headers_(std::move(headers)) {
    if (!content) return;
    // Reads in pieces until a read gives nothing. From a memory stream, 100000 bytes come as
    // 65536, then 34464, then 0, which ends the loop.
    char buffer[65536];
    ULONG read = 0;
    while (SUCCEEDED(content->Read(buffer, sizeof buffer, &read)) && read > 0) body_.append(buffer, read);
  }
  int status_;
  std::wstring headers_;
  std::string body_;
};

// Carries one request to the handlers and their response back. answer_ points at an Answer owned
// by Runtime, which must stay at its address until a deferral completes.
class RequestArgs : public Object<ICoreWebView2WebResourceRequestedEventArgsStub, ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  RequestArgs(Request request, Answer* answer) : request_(make<WebRequest>(std::move(request))), answer_(answer) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    *request = ComPtr<ICoreWebView2WebResourceRequest>(request_).Detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    // Only keeps the response; the test sees it once settle() copies it.
    response_ = response;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    // Tells Runtime::request to leave settling to the deferral.
    deferred_ = true;
    // The deferral holds a reference to these arguments, since request() drops its own on return
    // and the answer may come much later.
    ComPtr<RequestArgs> self(this);
    *deferral = make<Deferral>([self] { self->settle(); }).Detach();
    return S_OK;
  }
  // The runtime reads the response when the handler returns, or when the deferral completes.
  void settle() {
    // With no response set, the Answer keeps its initial state, so a test can tell an unanswered
    // request from an answered one.
    if (!response_) return;
    // The cast relies on responses coming from Environment::CreateWebResourceResponse, which makes
    // WebResponse objects.
    auto* response = static_cast<WebResponse*>(response_.Get());
    *answer_ = Answer{true, response->status_, response->headers_, response->body_};
  }
  bool deferred_ = false;

 private:
  ComPtr<WebRequest> request_;
  ComPtr<ICoreWebView2WebResourceResponse> response_;
  Answer* answer_;
};

class NavigationStartingArgs : public Object<ICoreWebView2NavigationStartingEventArgsStub, ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationStartingArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { *uri = give(uri_); return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override { *cancel = FALSE; return S_OK; }

 private:
  std::wstring uri_;
};

// Adds no data of its own. A handler can get the new address from get_Source, which
// finish_navigation sets before it raises the event.
class ContentLoadingArgs : public Object<ICoreWebView2ContentLoadingEventArgsStub, ICoreWebView2ContentLoadingEventArgs> {};

// A navigation that finishes here reports success; to keep one from finishing, tests use
// hold_navigations.
class NavigationCompletedArgs : public Object<ICoreWebView2NavigationCompletedEventArgsStub, ICoreWebView2NavigationCompletedEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override { *success = TRUE; return S_OK; }
};

// Answers for both versions of the interface: handlers receive the older one, and reach the reason
// by querying it for the newer.
class ProcessFailedArgs : public Object<ICoreWebView2ProcessFailedEventArgs2Stub, ICoreWebView2ProcessFailedEventArgs2,
                                        ICoreWebView2ProcessFailedEventArgs> {
 public:
  ProcessFailedArgs(int kind, int reason) : kind_(kind), reason_(reason) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    *kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* reason) override {
    *reason = static_cast<COREWEBVIEW2_PROCESS_FAILED_REASON>(reason_);
    return S_OK;
  }

 private:
  int kind_;
  int reason_;
};

// One download's state, shared by pointer between the starting arguments, the operation and
// Runtime, which owns it. What a handler sets through one of them is therefore seen through the
// others.
struct DownloadState {
  Download asked;
  // Starts as the suggested path and becomes whatever the handler puts there; finish_download
  // writes to this path.
  std::wstring path;
  // Set both by put_Cancel while the download starts and by Cancel once it runs, so tests cannot
  // tell the two apart by this flag.
  bool cancelled = false;
  bool handled = false;
  std::int64_t received = 0;
  COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
};

class DownloadOperation : public Object<ICoreWebView2DownloadOperationStub, ICoreWebView2DownloadOperation> {
 public:
  explicit DownloadOperation(DownloadState* state) : state_(state) {}
  HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64* total) override { *total = state_->asked.total; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64* received) override { *received = state_->received; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* state) override { *state = state_->state; return S_OK; }
  // Only an interrupted download has a reason; running and completed ones report none.
  HRESULT STDMETHODCALLTYPE get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* reason) override {
    *reason = state_->state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED ? COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED
                                                                        : COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override { *path = give(state_->path); return S_OK; }
  // Just records the request: the state does not change and no event is raised.
  HRESULT STDMETHODCALLTYPE Cancel() override {
    state_->cancelled = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* h, EventRegistrationToken* t) override {
    return state_changed.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_BytesReceivedChanged(ICoreWebView2BytesReceivedChangedEventHandler* h,
                                                     EventRegistrationToken* t) override {
    return bytes_changed.add(h, t);
  }
  // Public, as Runtime::finish_download raises both events from outside.
  Event<ICoreWebView2StateChangedEventHandler> state_changed;
  Event<ICoreWebView2BytesReceivedChangedEventHandler> bytes_changed;

 private:
  DownloadState* state_;
};

class DownloadStartingArgs : public Object<ICoreWebView2DownloadStartingEventArgsStub, ICoreWebView2DownloadStartingEventArgs> {
 public:
  DownloadStartingArgs(DownloadState* state, ComPtr<DownloadOperation> operation)
      : state_(state), operation_(std::move(operation)) {
    // Set before any handler runs, so a handler that leaves the path alone gets the suggested one.
    state_->path = state_->asked.suggested_path;
  }
  HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** op) override {
    *op = ComPtr<ICoreWebView2DownloadOperation>(operation_).Detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override { *cancel = state_->cancelled; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override { state_->cancelled = cancel != FALSE; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override { *path = give(state_->path); return S_OK; }
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) override { state_->path = path; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override { *handled = state_->handled; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override { state_->handled = handled != FALSE; return S_OK; }

 private:
  DownloadState* state_;
  ComPtr<DownloadOperation> operation_;
};

class Profile : public Object<ICoreWebView2Profile2Stub, ICoreWebView2Profile2, ICoreWebView2Profile> {
 public:
  explicit Profile(ViewRecord* record) : record_(record) {}
  HRESULT STDMETHODCALLTYPE ClearBrowsingDataAll(ICoreWebView2ClearBrowsingDataCompletedHandler* done) override {
    // Counted when asked for, not when the completion arrives.
    ++record_->clears;
    ComPtr<ICoreWebView2ClearBrowsingDataCompletedHandler> handler(done);
    later([handler] { handler->Invoke(S_OK); });
    return S_OK;
  }

 private:
  ViewRecord* record_;
};

// Keeps nothing itself: values go straight into the view's record. That is why get_Settings can
// make a new object on each call without losing earlier settings.
class Settings : public Object<ICoreWebView2Settings2Stub, ICoreWebView2Settings2, ICoreWebView2Settings> {
 public:
  explicit Settings(ViewRecord* record) : record_(record) {}
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override { record_->web_messages = v; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL v) override { record_->host_objects = v; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR agent) override { record_->user_agent = agent; return S_OK; }

 private:
  ViewRecord* record_;
};

// WebView and Environment need Runtime's fields, while Runtime holds WebViews. Navigate and
// CreateCoreWebView2Controller are therefore only declared in their classes and defined after
// Runtime.
struct Runtime;
Runtime& runtime();

// Lists the view interfaces up to 22, so the backend can query for any of them. What the backend
// does to the view is noted in a ViewRecord that Runtime owns, which tests can still read after
// the view is closed.
class WebView : public Object<ICoreWebView2_22Stub, ICoreWebView2_22, ICoreWebView2, ICoreWebView2_2, ICoreWebView2_3,
                              ICoreWebView2_4, ICoreWebView2_5, ICoreWebView2_6, ICoreWebView2_7, ICoreWebView2_8,
                              ICoreWebView2_9, ICoreWebView2_10, ICoreWebView2_11, ICoreWebView2_12, ICoreWebView2_13,
                              ICoreWebView2_14, ICoreWebView2_15, ICoreWebView2_16, ICoreWebView2_17, ICoreWebView2_18,
                              ICoreWebView2_19, ICoreWebView2_20, ICoreWebView2_21> {
 public:
  explicit WebView(ViewRecord* record) : record_(record) {}
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    *settings = make<Settings>(record_).Detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Profile(ICoreWebView2Profile** profile) override {
    *profile = make<Profile>(record_).Detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { *uri = give(source_); return S_OK; }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  // Only counted: it adds no entry to navigations and raises no events.
  HRESULT STDMETHODCALLTYPE Reload() override { ++record_->reloads; return S_OK; }
  // The script is kept for tests to read and is not run; the completion handler is not called.
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler*) override {
    record_->executed.push_back(script);
    return S_OK;
  }
  // The runtime answers for each script later, in the order they were added.
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    record_->scripts.push_back(script);
    ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> handler(done);
    // The id is the number of scripts so far, so the first script gets "1".
    const std::wstring id = std::to_wstring(record_->scripts.size());
    // The captured self keeps the view alive until the task runs, because the body works through
    // this.
    later([this, self = ComPtr<WebView>(this), handler, id] {
      // Counted before the handler is told, so a Navigate called from inside the handler already
      // includes this script. With two scripts and a navigation on the second answer, 2 is
      // recorded.
      ++answered_scripts_;
      if (handler) handler->Invoke(S_OK, id.c_str());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    // The suffix records which method registered the filter, so a test can tell this narrower form
    // from the "(all)" one.
    record_->filters.push_back(std::wstring(uri) + L" (main frame and same-origin frames)");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override {
    record_->filters.push_back(std::wstring(uri) + (kinds == COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL ? L" (all)" : L""));
    return S_OK;
  }
// Each use makes an add_ method and the public Event behind it, which Runtime raises by its member
// name.
#define KWB_EVENT(name, handler_type, member)                                                           \
  HRESULT STDMETHODCALLTYPE add_##name(handler_type* h, EventRegistrationToken* t) override { return member.add(h, t); } \
  Event<handler_type> member;
  KWB_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, navigation_starting)
  KWB_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler, content_loading)
  KWB_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, navigation_completed)
  KWB_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, process_failed)
  KWB_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler, resource_requested)
  KWB_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler, download_starting)
#undef KWB_EVENT

  void finish_navigation(const std::wstring& uri) {
    // Changes before the events, so a handler that reads get_Source sees the new address, as after
    // a real commit.
    source_ = uri;
    // raise passes plain pointers. The temporary arguments live to the end of this statement, long
    // enough for the handlers; one that wants them longer must take a reference.
    content_loading.raise(static_cast<ICoreWebView2*>(this), make<ContentLoadingArgs>().Get());
    navigation_completed.raise(static_cast<ICoreWebView2*>(this), make<NavigationCompletedArgs>().Get());
  }

  ViewRecord* record_;
  // The address of the last finished navigation. Navigate alone does not change it, so a held
  // navigation leaves the old address.
  std::wstring source_ = L"about:blank";
  std::size_t answered_scripts_ = 0;
};

class Controller : public Object<ICoreWebView2ControllerStub, ICoreWebView2Controller> {
 public:
  explicit Controller(ComPtr<WebView> view) : view_(std::move(view)) {}
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    *view = ComPtr<ICoreWebView2>(static_cast<ICoreWebView2*>(view_.Get())).Detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
  // Only marks the record. Runtime keeps its own reference to the view, so its index stays usable.
  HRESULT STDMETHODCALLTYPE Close() override {
    view_->record_->closed = true;
    return S_OK;
  }

 private:
  ComPtr<WebView> view_;
};

// Holds no state: views are listed in Runtime. Indexes therefore run on across environments, and a
// view made after a browser process failure gets the next free one.
class Environment : public Object<ICoreWebView2EnvironmentStub, ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override;
  // The reason phrase is ignored; null headers count as an empty text.
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    *response = make<WebResponse>(content, status, headers ? headers : L"").Detach();
    return S_OK;
  }
};

// All the state behind the test's Control interface. Tests name things by index: records and
// views_made grow together and share one, as do downloads and operations. Nothing is removed, so
// an index stays valid for the whole process, across tests.
struct Runtime final : Control {
  // Both failures are one-shot: fail_now is returned from the creation call itself, fail_later
  // reaches the completion handler, and each goes back to S_OK when used.
  HRESULT fail_now = S_OK;
  HRESULT fail_later = S_OK;
  // Counts the creation calls that were accepted, including one whose completion then reports a
  // failure.
  int made = 0;
  bool held = false;
  // Held through unique_ptr so that each record keeps its address when the vector grows; views,
  // settings and profiles point at it. The answers and downloads below need the same.
  std::vector<std::unique_ptr<ViewRecord>> records;
  std::vector<ComPtr<WebView>> views_made;
  std::vector<std::unique_ptr<Answer>> answers;
  std::vector<std::unique_ptr<DownloadState>> downloads;
  std::vector<ComPtr<DownloadOperation>> operations;

  void fail_environment(HRESULT immediate, HRESULT completed) override {
    fail_now = immediate;
    fail_later = completed;
  }
  int environments() override { return made; }
  void hold_navigations(bool hold) override { held = hold; }
  int views() override { return static_cast<int>(records.size()); }
  // Gives a copy, so a test that waits for a change has to call this again each time.
  ViewRecord view(int index) override { return *records.at(index); }
  // Handlers run inside this call. Without a deferral the answer is ready on return; with one, the
  // test pumps messages until it is answered.
  int request(int index, const Request& request) override {
    answers.push_back(std::make_unique<Answer>());
    auto args = make<RequestArgs>(request, answers.back().get());
    views_made.at(index)->resource_requested.raise(static_cast<ICoreWebView2*>(views_made.at(index).Get()), args.Get());
    // Exactly one side reads the response: this line when the handler took no deferral, otherwise
    // the deferral's Complete.
    if (!args->deferred_) args->settle();
    return static_cast<int>(answers.size()) - 1;
  }
  Answer answer(int request) override { return *answers.at(request); }
  // The handlers decide within this call, so the path, the cancel flag and the handled flag can be
  // read as soon as it returns.
  int start_download(int index, const Download& download) override {
    downloads.push_back(std::make_unique<DownloadState>());
    // Must come before the arguments are made, since their constructor copies the suggested path
    // from here.
    downloads.back()->asked = download;
    operations.push_back(make<DownloadOperation>(downloads.back().get()));
    auto args = make<DownloadStartingArgs>(downloads.back().get(), operations.back());
    views_made.at(index)->download_starting.raise(static_cast<ICoreWebView2*>(views_made.at(index).Get()), args.Get());
    return static_cast<int>(downloads.size()) - 1;
  }
  bool download_cancelled(int download) override { return downloads.at(download)->cancelled; }
  std::wstring download_path(int download) override { return downloads.at(download)->path; }
  bool download_handled(int download) override { return downloads.at(download)->handled; }
  void finish_download(int download, const std::string& bytes, bool completed) override {
    DownloadState& state = *downloads.at(download);
    // The runtime writes the file named by ResultFilePath, over an empty one there.
    HANDLE file = CreateFileW(state.path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
      // Closed before the events: the file is opened without sharing, and a handler that renames
      // it on completion would fail while the handle is open.
      CloseHandle(file);
    }
    // The byte count is announced before the state. For "hello", handlers first see 5 bytes with
    // the download still in progress, then the final state.
    state.received = static_cast<std::int64_t>(bytes.size());
    operations.at(download)->bytes_changed.raise(static_cast<ICoreWebView2DownloadOperation*>(operations.at(download).Get()),
                                                 static_cast<IUnknown*>(nullptr));
    // Set before the event, because handlers learn the outcome by reading get_State.
    state.state = completed ? COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED : COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
    operations.at(download)->state_changed.raise(static_cast<ICoreWebView2DownloadOperation*>(operations.at(download).Get()),
                                                 static_cast<IUnknown*>(nullptr));
  }
  // Raised at once, inside the call, and on the chosen view alone, even for a failure of the
  // browser process.
  void fail_process(int index, int kind, int reason) override {
    views_made.at(index)->process_failed.raise(static_cast<ICoreWebView2*>(views_made.at(index).Get()),
                                               static_cast<ICoreWebView2ProcessFailedEventArgs*>(make<ProcessFailedArgs>(kind, reason).Get()));
  }
};

Runtime& runtime() {
  static Runtime* the = new Runtime;  // lives as long as the process: views may outlive a test
  return *the;
}

// Records the navigation at once but raises its events later, so a test can see an entry here
// before the page has committed.
HRESULT WebView::Navigate(LPCWSTR uri) {
  record_->navigations.push_back(uri);
  // How many scripts had been answered by now; it shows whether the caller waited for them before
  // navigating.
  record_->scripts_answered_at_navigation.push_back(answered_scripts_);
  // A copy, since the caller's string need not last until the task runs.
  const std::wstring address = uri;
  ComPtr<WebView> self(this);
  later([self, address] {
    self->navigation_starting.raise(static_cast<ICoreWebView2*>(self.Get()), make<NavigationStartingArgs>(address).Get());
    // The hold is read when the task runs, not when Navigate was called. A held navigation has
    // started but gets no content or completion event, and lifting the hold later does not resume
    // it.
    if (!runtime().held) self->finish_navigation(address);
  });
  return S_OK;
}

// Registers the view at once and hands over its controller later. views() therefore already counts
// a view whose handlers the backend has not added yet, so tests wait for a further sign, such as a
// navigation, before using it.
HRESULT Environment::CreateCoreWebView2Controller(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
  Runtime& r = runtime();
  r.records.push_back(std::make_unique<ViewRecord>());
  r.records.back()->parent = parent;
  r.views_made.push_back(make<WebView>(r.records.back().get()));
  auto controller = make<Controller>(r.views_made.back());
  ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> handler(done);
  // The task's reference to the controller ends with the task; a handler that wants to keep the
  // controller takes its own.
  later([handler, controller] { handler->Invoke(S_OK, controller.Get()); });
  return S_OK;
}

}  // namespace

// extern "C" keeps the name unmangled for GetProcAddress. Control passes standard library strings
// and vectors across the DLL boundary, so the test and this DLL must be built with matching
// compiler settings and runtime library.
extern "C" __declspec(dllexport) Control* kwb_webview2_double() { return &runtime(); }

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  Runtime& r = runtime();
  // Comes before the argument checks and resets itself: after fail_environment(E_FAIL, S_OK) the
  // first call fails and a valid second one succeeds.
  if (FAILED(r.fail_now)) return std::exchange(r.fail_now, S_OK);
  // The documented contract: a folder for the profile, options that the runtime
  // reads (the schemes among them) before it answers.
  if (!user_data_folder || !*user_data_folder || !options || !done) return E_INVALIDARG;
  // The custom schemes belong to this version of the options interface, so options that lack it
  // are refused.
  ComPtr<ICoreWebView2EnvironmentOptions4> schemes;
  if (FAILED(options->QueryInterface(IID_PPV_ARGS(&schemes)))) return E_INVALIDARG;
  ++r.made;
  // Taken now rather than in the task, so the failure belongs to this call even if another
  // creation is asked for before the completion runs.
  const HRESULT later_result = std::exchange(r.fail_later, S_OK);
  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> handler(done);
  later([handler, later_result] {
    if (FAILED(later_result)) handler->Invoke(later_result, nullptr);
    else handler->Invoke(S_OK, make<Environment>().Get());
  });
  return S_OK;
}
