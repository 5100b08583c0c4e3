// The program's two URI schemes: "kwb" serves the local pages (the internal
// origin), "kwb-ipc" carries page calls. A page call is a POST whose Origin header
// the engine sets, so the native side learns the calling document's true origin
// (a frame's own, not its parent's), and whose web view names the window.

#include <libsoup/soup.h>

#include "platform/report.h"
#include "platform/startup_trace.h"
#include "toolkit/gtk/app_state.h"
#include "toolkit/gtk/connect.h"
#include "toolkit/gtk/glib_ptr.h"
#include "toolkit/gtk/guard.h"
#include "toolkit/page_calls.h"

namespace toolkit {
using namespace gtk;

// Answers the engine's requests for both schemes out of the shared AppState, which each handler
// locks from a weak reference first. A page call is turned into a CallRequest from its web view,
// headers and address, passes through accept_call and then reaches the invoke handler. Its answer
// travels back through a Responder, which queues a Reply on the main loop, where finish hands it
// to the engine. A local page is served at once, inside the engine's callback, and a failure there
// becomes a load error. register_schemes ties the handlers to the web context.
constexpr const char* ipc_scheme = "kwb-ipc";

namespace {

// The request's one reference, given back on the UI thread whichever thread drops
// the last responder.
struct RequestRef {
  WebKitURISchemeRequest* request;
  // Dropping the reference is queued, not done here, because the last holder may be on a worker
  // thread. A request that is never answered is released the same way.
  ~RequestRef() {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer r) -> gboolean {
          g_object_unref(r);
          // The source must run once: a second run would give back a reference this object no
          // longer has.
          return G_SOURCE_REMOVE;
        },
        request, nullptr);
  }
};

struct Reply {
  std::shared_ptr<RequestRef> ref;
  int status;
  std::string body;
};

// The stream gets its own copy of the body, freed with g_free, because the engine may read it
// after the Reply has been destroyed. Lengths are in bytes, so a body of one "é" in UTF-8 is
// announced as 2.
void finish(WebKitURISchemeRequest* request, int status, const std::string& body) {
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(g_memdup2(body.data(), body.size()),
                                                                      static_cast<gssize>(body.size()), g_free));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Pages call from origins other than this scheme's, and without this header the engine would
  // keep the reply from their scripts. Who may call is not decided here: the origin goes to
  // accept_call.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The reply may come from any thread; the request is finished on the UI thread.
Responder responder_for(WebKitURISchemeRequest* request) {
  // The engine's callback may return before the answer exists, so a reference is added here;
  // copies of the closure share it.
  auto ref = std::make_shared<RequestRef>(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
  // The closure is noexcept, so an exception leaving it would end the program; a failed
  // allocation, for one, is reported instead. The Reply carries the request's reference until
  // destroy<Reply> runs, after the idle callback.
  return Responder([ref = std::move(ref)](int status, std::string body) mutable noexcept {
    try {
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            auto* r = static_cast<Reply*>(data);
            gtk::guarded("answering a page call", [&] { finish(r->ref->request, r->status, r->body); });
            return G_SOURCE_REMOVE;
          },
          new Reply{std::move(ref), status, std::move(body)}, destroy<Reply>);
    } catch (const std::exception& e) {
      platform::report("a page call could not be answered: ", e.what());
    }
  });
}

// A missing Origin header reads as "null", the form an opaque origin takes, so the caller is never
// given an origin it did not state.
std::string origin_of(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  return origin ? origin : "null";
}

// The result points into state.windows and holds only while that entry stays there.
const std::pair<const std::string, WindowEntry>* window_of(const AppState& state, WebKitWebView* view) {
  for (const auto& item : state.windows)
    if (item.second.view == view) return &item;
  return nullptr;
}

// The bytes still to come on a seekable stream (WebKit hands over the body from
// memory), so that the reader can allocate once and refuse an oversized body unread.
std::optional<std::size_t> remaining_length(GInputStream* stream) {
  // Without seeking, the length is unknown, which differs from 0: body_of then falls back to the
  // announced length.
  if (!G_IS_SEEKABLE(stream) || !g_seekable_can_seek(G_SEEKABLE(stream))) return std::nullopt;
  auto* seekable = G_SEEKABLE(stream);
  const goffset here = g_seekable_tell(seekable);
  if (!g_seekable_seek(seekable, 0, G_SEEK_END, nullptr, nullptr)) return std::nullopt;
  const goffset end = g_seekable_tell(seekable);
  // Measuring moved the position to the end; without going back, the reader would find no body.
  // With the position at 200 and the end at 1200 the result is 1000, and at the end it is 0.
  g_seekable_seek(seekable, here, G_SEEK_SET, nullptr, nullptr);
  return end > here ? static_cast<std::size_t>(end - here) : 0;
}

// The length the engine announced for the body, where the stream cannot tell.
std::optional<std::size_t> announced_length(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const goffset length = headers ? soup_message_headers_get_content_length(headers) : 0;
  // libsoup gives 0 when there is no Content-Length, so 0 counts as unknown, not as an empty body.
  if (length <= 0) return std::nullopt;
  return static_cast<std::size_t>(length);
}

// The reader keeps a bare pointer, so the caller must hold the stream for as long as the
// BodySource is read. It returns the bytes read, 0 at the end and -1 on an error; a null stream
// acts as an empty body.
BodySource body_of(GInputStream* stream, std::optional<std::size_t> announced) {
  if (!stream) return BodySource{0, [](unsigned char*, std::size_t) -> std::ptrdiff_t { return 0; }};
  auto length = remaining_length(stream);
  return BodySource{length ? length : announced, [stream](unsigned char* buffer, std::size_t size) -> std::ptrdiff_t {
                      const gssize n = g_input_stream_read(stream, buffer, size, nullptr, nullptr);
                      return n < 0 ? -1 : static_cast<std::ptrdiff_t>(n);
                    }};
}

void handle_ipc_request(const std::shared_ptr<AppState>& shared, WebKitURISchemeRequest* request,
                        Responder& responder) {
  AppState& state = *shared;
  const auto* window = window_of(state, webkit_uri_scheme_request_get_web_view(request));
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A view that belongs to no window gives an empty label and an untrusted "null" top page, so the
  // call borrows no window's standing.
  CallRequest call_request{method ? method : "", webkit_uri_scheme_request_get_path(request),
                           window ? window->first : std::string(), page_of_origin(origin_of(request)),
                           window ? window->second.top : CallerPage{false, "null"}};
  const char* address = webkit_uri_scheme_request_get_uri(request);
  if (window) call_request.ancestors = ancestors_of(window->second, calling_frame(address ? address : ""));

  GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  BodySource body = body_of(stream.get(), announced_length(request));
  // No value means the call goes no further; nothing is answered here, as accept_call had the
  // responder.
  std::optional<InvokeCall> call = accept_call(state.delegate, state.uploads, call_request, body, responder);
  if (!call) return;

  App app(shared);
  // Copied before the call is moved into the handler, since the rejection below still needs the
  // name.
  std::string command = call->command;
  // A handler that returns false has not taken the command, just as when no handler is set.
  if (!state.invoke_handler || !state.invoke_handler(app, std::move(*call), responder))
    responder.reject("Command " + command + " not found");
}

// No exception crosses back into the engine: it becomes the call's rejection.
void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  auto state = static_cast<const ShellRef*>(data)->state.lock();
  if (!state) return;
  Responder responder = responder_for(request);
  try {
    handle_ipc_request(state, request, responder);
  } catch (const std::exception& e) {
    responder.reject(e.what());
  } catch (...) {
    responder.reject("the page call failed");
  }
}

// The serving of the path comes first, so if it throws, the request is still unfinished and
// on_local_request can end it with an error.
void serve_local_request(AppState& state, WebKitURISchemeRequest* request) {
  LocalResponse page = state.delegate.local_pages.serve(webkit_uri_scheme_request_get_path(request));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(
      g_memdup2(page.body.data(), page.body.size()), static_cast<gssize>(page.body.size()), g_free));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(page.body.size())));
  webkit_uri_scheme_response_set_content_type(response.get(), page.content_type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
  platform::startup_trace(std::string("local page served: ") + webkit_uri_scheme_request_get_path(request));
}

void on_local_request(WebKitURISchemeRequest* request, gpointer data) {
  auto state = static_cast<const ShellRef*>(data)->state.lock();
  if (!state) return;
  std::string failure;
  try {
    serve_local_request(*state, request);
    return;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  platform::report("serving a local page failed: ", failure);
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, failure.c_str());
  // The error remains this function's own, hence the free after the call.
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

namespace gtk {

void register_schemes(const std::shared_ptr<AppState>& state) {
  WebKitWebContext* context = state->web_context;
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  const std::string local(local_scheme);
  // Local: no network page may load or link to the internal origin.
  webkit_security_manager_register_uri_scheme_as_secure(security, local.c_str());
  webkit_security_manager_register_uri_scheme_as_local(security, local.c_str());
  // Each registration owns its ShellRef, freed by destroy<ShellRef>; as the reference is weak, the
  // context does not keep the state alive.
  webkit_web_context_register_uri_scheme(context, local.c_str(), on_local_request, new ShellRef{state},
                                         destroy<ShellRef>);
  webkit_security_manager_register_uri_scheme_as_secure(security, ipc_scheme);
  // Lets pages of other origins send requests to this scheme under the CORS rules; the header set
  // in finish is the other half.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ipc_scheme);
  webkit_web_context_register_uri_scheme(context, ipc_scheme, on_ipc_request, new ShellRef{state},
                                         destroy<ShellRef>);
}

}  // namespace gtk
}  // namespace toolkit
