// The program's two URI schemes, answered through the view's WebResourceRequested:
// "kwb" serves the local pages (the internal origin), "kwb-ipc" carries page calls.
// A page call is a fetch POST to another origin, so the engine sets its Origin
// header, which page script cannot set or remove; the view that raised the event
// names the window. Both go to toolkit/page_calls.h, as on the other backends.

#include "platform/report.h"
#include "platform/startup_trace.h"
#include "toolkit/page_calls.h"
#include "toolkit/webview2/app_state.h"

#include <shlwapi.h>

namespace toolkit {
using namespace webview2;

namespace {

constexpr std::wstring_view local_filter = L"kwb://localhost/*";
constexpr std::wstring_view ipc_filter = L"kwb-ipc://localhost/*";

std::string header_value(ICoreWebView2WebResourceRequest* request, const wchar_t* name) {
  ComPtr<ICoreWebView2HttpRequestHeaders> headers;
  if (FAILED(request->get_Headers(&headers)) || !headers) return {};
  BOOL present = FALSE;
  if (FAILED(headers->Contains(name, &present)) || !present) return {};
  LPWSTR value = nullptr;
  if (FAILED(headers->GetHeader(name, &value))) return {};
  return take_text(value);
}

std::string uri_of(ICoreWebView2WebResourceRequest* request) {
  LPWSTR uri = nullptr;
  if (FAILED(request->get_Uri(&uri))) return {};
  return take_text(uri);
}

// The body as the runtime hands it over, a stream; its size when the stream tells.
BodySource body_of(ComPtr<IStream> stream) {
  if (!stream) return BodySource{0, [](unsigned char*, std::size_t) -> std::ptrdiff_t { return 0; }};
  std::optional<std::size_t> length;
  STATSTG stat{};
  if (SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME))) {
    LARGE_INTEGER zero{};
    ULARGE_INTEGER here{};
    if (SUCCEEDED(stream->Seek(zero, STREAM_SEEK_CUR, &here)) && stat.cbSize.QuadPart >= here.QuadPart)
      length = static_cast<std::size_t>(stat.cbSize.QuadPart - here.QuadPart);
  }
  return BodySource{length, [stream](unsigned char* buffer, std::size_t size) -> std::ptrdiff_t {
                      ULONG read = 0;
                      const HRESULT hr = stream->Read(buffer, static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30)), &read);
                      if (FAILED(hr)) return -1;
                      return static_cast<std::ptrdiff_t>(read);
                    }};
}

ComPtr<ICoreWebView2WebResourceResponse> make_response(AppState& state, int status, const std::string& body,
                                                       const std::wstring& headers) {
  ComPtr<IStream> stream;
  stream.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  const wchar_t* reason = status == 200 ? L"OK" : L"Internal Server Error";
  if (!state.environment ||
      FAILED(state.environment->CreateWebResourceResponse(stream.Get(), status, reason, headers.c_str(), &response)))
    return nullptr;
  return response;
}

// Finishes a waiting request on the UI thread, whichever thread replied.
void finish(const std::weak_ptr<AppState>& weak, std::uint64_t id, int status, std::string body) {
  auto state = weak.lock();
  if (!state) return;
  auto it = state->pending.find(id);
  if (it == state->pending.end()) return;
  PendingRequest request = std::move(it->second);
  state->pending.erase(it);
  static const std::wstring headers =
      L"Content-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-store";
  if (auto response = make_response(*state, status, body, headers)) request.args->put_Response(response.Get());
  request.deferral->Complete();
}

// The reply may come from any thread: the request itself is only touched on the
// UI thread, found there by its number.
Responder responder_for(const std::shared_ptr<AppState>& state, PendingRequest request) {
  const std::uint64_t id = ++state->next_pending;
  state->pending.emplace(id, std::move(request));
  std::weak_ptr<AppState> weak = state;
  return Responder([weak, id](int status, std::string body) mutable noexcept {
    try {
      auto state = weak.lock();
      if (!state) return;
      if (state->on_ui_thread()) return finish(weak, id, status, std::move(body));
      (void)App(state).post([weak, id, status, body = std::move(body)](App&) mutable { finish(weak, id, status, std::move(body)); });
    } catch (const std::exception& e) {
      platform::report("a page call could not be answered: ", e.what());
    }
  });
}

void handle_call(const std::shared_ptr<AppState>& state, const std::string& label,
                 ICoreWebView2WebResourceRequestedEventArgs* args, ICoreWebView2WebResourceRequest* request,
                 const std::string& uri) {
  PendingRequest pending{args, nullptr};
  if (FAILED(args->GetDeferral(&pending.deferral))) return;
  Responder responder = responder_for(state, std::move(pending));
  try {
    WindowEntry* entry = state->find(label);
    LPWSTR method = nullptr;
    request->get_Method(&method);
    auto parsed = url::parse(uri);
    CallRequest call_request{take_text(method), parsed ? std::string(parsed->pathname()) : std::string(), label,
                             page_of_origin(header_value(request, L"Origin")),
                             entry ? entry->top : CallerPage{false, "null"}};
    ComPtr<IStream> content;
    request->get_Content(&content);
    BodySource body = body_of(content);
    std::optional<InvokeCall> call = accept_call(state->delegate, state->uploads, call_request, body, responder);
    if (!call) return;
    App app(state);
    std::string command = call->command;
    if (!state->invoke_handler || !state->invoke_handler(app, std::move(*call), responder))
      responder.reject("Command " + command + " not found");
  } catch (const std::exception& e) {
    responder.reject(e.what());
  } catch (...) {
    responder.reject("the page call failed");
  }
}

void serve_local(AppState& state, ICoreWebView2WebResourceRequestedEventArgs* args, const std::string& uri) {
  auto parsed = url::parse(uri);
  const std::string path = parsed ? std::string(parsed->pathname()) : std::string("/");
  LocalResponse page = state.delegate.local_pages.serve(path);
  const std::wstring headers = L"Content-Type: " + wide(page.content_type);
  if (auto response = make_response(state, 200, page.body, headers)) args->put_Response(response.Get());
  else platform::report("serving a local page failed: ", path);
  platform::startup_trace("local page served: " + path);
}

// The runtime raises the event for requests of every frame only with source kinds
// (runtimes from 2024 on); an older one raises it for the top-level document and its
// same-origin frames, whose calls then still reach the shell.
void add_filter(ICoreWebView2* webview, std::wstring_view filter) {
  ComPtr<ICoreWebView2_22> kinds;
  if (SUCCEEDED(webview->QueryInterface(IID_PPV_ARGS(&kinds))) &&
      SUCCEEDED(kinds->AddWebResourceRequestedFilterWithRequestSourceKinds(
          std::wstring(filter).c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
          COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL)))
    return;
  webview->AddWebResourceRequestedFilter(std::wstring(filter).c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
}

}  // namespace

namespace webview2 {

void serve_schemes(const std::shared_ptr<AppState>& state, const std::string& label, ICoreWebView2* webview) {
  add_filter(webview, local_filter);
  add_filter(webview, ipc_filter);
  std::weak_ptr<AppState> weak = state;
  EventRegistrationToken token{};
  webview->add_WebResourceRequested(
      handler<ICoreWebView2WebResourceRequestedEventHandler>(
          [weak, label](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            auto state = weak.lock();
            if (!state) return S_OK;
            ComPtr<ICoreWebView2WebResourceRequest> request;
            if (FAILED(args->get_Request(&request)) || !request) return S_OK;
            const std::string uri = uri_of(request.Get());
            if (uri.starts_with("kwb-ipc://localhost/")) handle_call(state, label, args, request.Get(), uri);
            else if (uri.starts_with("kwb://localhost/")) serve_local(*state, args, uri);
            return S_OK;
          }).Get(),
      &token);
}

void end_pending(AppState& state) {
  std::map<std::uint64_t, PendingRequest> waiting = std::exchange(state.pending, {});
  for (auto& [id, request] : waiting) request.deferral->Complete();
}

}  // namespace webview2
}  // namespace toolkit
