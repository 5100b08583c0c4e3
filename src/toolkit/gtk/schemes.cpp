// The program's two URI schemes: "kwb" serves the local pages (the internal
// origin), "kwb-ipc" carries page calls. A page call is a POST whose Origin header
// the engine sets, so the native side learns the calling document's true origin
// (a frame's own, not its parent's), and whose web view names the window.

#include <libsoup/soup.h>

#include <cstring>
#include <mutex>

#include "toolkit/gtk/app_state.h"
#include "toolkit/gtk/glib_ptr.h"
#include "toolkit/page_namespace.h"

namespace toolkit {
using namespace gtk;

constexpr const char* ipc_scheme = "kwb-ipc";

struct Responder::Sink {
  std::weak_ptr<AppState> state;
  WebKitURISchemeRequest* request;  // one reference, dropped on the UI thread
  std::mutex mutex;
  bool answered = false;

  ~Sink() {
    // Runs on whichever thread dropped the last responder; the request belongs to
    // the UI thread, so its release goes there.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer r) -> gboolean {
          g_object_unref(r);
          return G_SOURCE_REMOVE;
        },
        request, nullptr);
  }
};

namespace {

struct Reply {
  std::shared_ptr<Responder::Sink> sink;
  int status;
  std::string body;
};

void finish(WebKitURISchemeRequest* request, int status, const std::string& body) {
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(g_memdup2(body.data(), body.size()),
                                                                      static_cast<gssize>(body.size()), g_free));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

void send(std::shared_ptr<Responder::Sink> sink, int status, std::string body) {
  {
    std::lock_guard lock(sink->mutex);
    if (sink->answered) return;
    sink->answered = true;
  }
  auto* reply = new Reply{std::move(sink), status, std::move(body)};
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* r = static_cast<Reply*>(data);
        finish(r->sink->request, r->status, r->body);
        return G_SOURCE_REMOVE;
      },
      reply, [](gpointer data) { delete static_cast<Reply*>(data); });
}

}  // namespace

Responder::Responder(std::shared_ptr<Sink> sink) : sink_(std::move(sink)) {}
Responder::Responder(Responder&&) noexcept = default;
Responder& Responder::operator=(Responder&&) noexcept = default;
Responder::~Responder() {
  if (sink_) send(sink_, 500, json_string("the command ended without a reply"));
}
void Responder::resolve(std::string json_value) {
  if (sink_) send(std::exchange(sink_, nullptr), 200, std::move(json_value));
}
void Responder::reject(std::string error_text) {
  if (sink_) send(std::exchange(sink_, nullptr), 500, json_string(error_text));
}

namespace {

std::string origin_of(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  return origin ? origin : "null";
}

std::string label_of(const AppState& state, WebKitWebView* view) {
  for (const auto& [label, entry] : state.windows)
    if (entry.view == view) return label;
  return {};
}

// The bytes still to come on a seekable stream (WebKit hands over the body from
// memory), so that the reader can allocate once.
std::optional<std::size_t> remaining_length(GInputStream* stream) {
  if (!G_IS_SEEKABLE(stream) || !g_seekable_can_seek(G_SEEKABLE(stream))) return std::nullopt;
  auto* seekable = G_SEEKABLE(stream);
  const goffset here = g_seekable_tell(seekable);
  if (!g_seekable_seek(seekable, 0, G_SEEK_END, nullptr, nullptr)) return std::nullopt;
  const goffset end = g_seekable_tell(seekable);
  g_seekable_seek(seekable, here, G_SEEK_SET, nullptr, nullptr);
  return end > here ? static_cast<std::size_t>(end - here) : 0;
}

// Reads the rest of the stream onto the end of `out`, within the room reserved
// for it when the length is known: growing a large buffer would copy it.
void read_rest(GInputStream* stream, std::vector<unsigned char>& out) {
  if (auto more = remaining_length(stream)) out.reserve(out.size() + *more);
  unsigned char chunk[64 * 1024];
  for (;;) {
    const gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
}

std::vector<unsigned char> read_body(WebKitURISchemeRequest* request) {
  std::vector<unsigned char> body;
  if (GInputStream* stream = webkit_uri_scheme_request_get_http_body(request)) {
    GObjectPtr<GInputStream> owned(stream);
    read_rest(stream, body);
  }
  return body;
}

std::string percent_decode(std::string_view text) {
  GCharPtr out(g_uri_unescape_segment(text.data(), text.data() + text.size(), nullptr));
  return out ? std::string(out.get()) : std::string();
}

// Large "bytes" arguments arrive in chunks of a few MiB, so that the engine never
// holds more than one chunk of them at a time; they are gathered straight into the
// buffer the command will own.
void receive_chunk(AppState& state, WebKitURISchemeRequest* request, const InvokeCall& call, std::string_view id,
                   std::string_view total_text, Responder& responder) {
  std::size_t total = 0;
  for (char c : total_text) {
    if (c < '0' || c > '9' || total > (std::size_t{1} << 40)) return responder.reject("malformed page call");
    total = total * 10 + static_cast<std::size_t>(c - '0');
  }
  auto [it, created] = state.uploads.try_emplace(std::string(id));
  Upload& upload = it->second;
  if (created) {
    upload = Upload{call.window_label, call.page.origin, total, {}};
    upload.bytes.reserve(total);
  } else if (upload.window_label != call.window_label || upload.origin != call.page.origin || upload.total != total) {
    return responder.reject("malformed page call");
  }
  if (GInputStream* stream = webkit_uri_scheme_request_get_http_body(request)) {
    GObjectPtr<GInputStream> owned(stream);
    read_rest(stream, upload.bytes);
  }
  if (upload.bytes.size() > upload.total) {
    state.uploads.erase(it);
    return responder.reject("malformed page call");
  }
  responder.resolve("null");
}

// Path: /<kind>/<command>[/...]. Kind "json": the body is the argument object;
// "raw": the body is a raw byte payload; "chunk/<command>/<id>/<total>": part of
// the "bytes" argument of a coming call; "bytes/<command>/<id>": the other
// arguments as JSON, the "bytes" argument being the chunks sent under that id.
void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  auto state = static_cast<std::weak_ptr<AppState>*>(data)->lock();
  if (!state) return;
  auto sink = std::make_shared<Responder::Sink>();
  sink->state = state;
  sink->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  Responder responder(sink);

  const char* method = webkit_uri_scheme_request_get_http_method(request);
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  if (!method || std::strcmp(method, "POST") != 0 || path.size() < 2) {
    responder.reject("page calls are POST requests");
    return;
  }
  path.remove_prefix(1);
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  const std::string_view kind = parts[0];
  const std::size_t expected_parts = kind == "chunk" ? 4 : kind == "bytes" ? 3 : 2;
  if (parts.size() != expected_parts || (kind != "json" && kind != "raw" && kind != "bytes" && kind != "chunk")) {
    responder.reject("malformed page call");
    return;
  }

  InvokeCall call;
  call.command = percent_decode(parts[1]);
  call.window_label = label_of(*state, webkit_uri_scheme_request_get_web_view(request));
  call.page.origin = origin_of(request);
  call.page.local = call.page.origin == std::string(local_scheme) + "://localhost";

  // The access decision comes before anything else looks at the call, chunks of a
  // coming call included: a refused page cannot even park bytes here.
  if (!state->context.allows || !state->context.allows(call.command, call.window_label, call.page)) {
    responder.reject(state->context.refusal_text ? state->context.refusal_text(call.command)
                                                 : "command " + call.command + " not allowed");
    return;
  }

  if (kind == "chunk") {
    receive_chunk(*state, request, call, parts[2], parts[3], responder);
    return;
  }
  std::vector<unsigned char> body = read_body(request);
  if (kind == "raw") {
    call.raw_payload = std::move(body);
  } else {
    call.json_args.assign(body.begin(), body.end());
    if (call.json_args.empty()) call.json_args = "{}";
  }
  if (kind == "bytes") {
    auto upload = state->uploads.find(parts[2]);
    if (upload == state->uploads.end() || upload->second.window_label != call.window_label ||
        upload->second.origin != call.page.origin || upload->second.bytes.size() != upload->second.total) {
      responder.reject("the call's bytes did not arrive");
      return;
    }
    call.bytes = std::move(upload->second.bytes);
    state->uploads.erase(upload);
  }

  App app(state);
  std::string command = call.command;
  bool handled = false;
  try {
    handled = state->invoke_handler && state->invoke_handler(app, std::move(call), responder);
  } catch (const std::exception& e) {
    responder.reject(e.what());
    return;
  }
  if (!handled) responder.reject("Command " + command + " not found");
}

void on_local_request(WebKitURISchemeRequest* request, gpointer data) {
  auto state = static_cast<std::weak_ptr<AppState>*>(data)->lock();
  if (!state) return;
  LocalResponse page = state->context.serve_local(webkit_uri_scheme_request_get_path(request));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(
      g_memdup2(page.body.data(), page.body.size()), static_cast<gssize>(page.body.size()), g_free));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(page.body.size())));
  webkit_uri_scheme_response_set_content_type(response.get(), page.content_type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void drop_weak_state(gpointer data) { delete static_cast<std::weak_ptr<AppState>*>(data); }

}  // namespace

namespace gtk {

std::string page_namespace_script(const AppState& state) {
  std::string script(page_namespace_source);
  for (const auto& component : state.components) {
    if (component.page_script.empty()) continue;
    script += "\n;";
    script += component.page_script;
  }
  return script;
}

void register_schemes(const std::shared_ptr<AppState>& state) {
  WebKitWebContext* context = state->web_context;
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  const std::string local(local_scheme);
  // Local: no network page may load or link to the internal origin.
  webkit_security_manager_register_uri_scheme_as_secure(security, local.c_str());
  webkit_security_manager_register_uri_scheme_as_local(security, local.c_str());
  webkit_web_context_register_uri_scheme(context, local.c_str(), on_local_request,
                                         new std::weak_ptr<AppState>(state), drop_weak_state);
  webkit_security_manager_register_uri_scheme_as_secure(security, ipc_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ipc_scheme);
  webkit_web_context_register_uri_scheme(context, ipc_scheme, on_ipc_request, new std::weak_ptr<AppState>(state),
                                         drop_weak_state);
}

}  // namespace gtk
}  // namespace toolkit
