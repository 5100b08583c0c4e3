#include "update/transport/http.h"

#include "platform/proxy.h"
#include "update/runs.h"
#include "update/transport/curl_library.h"
#include "update/transport/http_detail.h"

#include <charconv>
#include <memory>

namespace update {
namespace {

struct Transfer {
  const HttpRequest* request = nullptr;
  const BodySink* sink = nullptr;
  std::uint64_t received = 0;
  HttpHead head;
  bool stopped_by_sink = false;
  bool body_started = false;
  std::string callback_error;
  std::string late;  // the deadline's words, which read as the transport's
};

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Each response (redirects and interim 1xx answers included) starts with a status
// line, so the head is reset there and ends up describing the final response.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  try {
    if (line.starts_with("HTTP/")) {
      t->head = HttpHead{};
      const auto sp1 = line.find(' ');
      if (sp1 != std::string_view::npos) {
        auto rest = line.substr(sp1 + 1);
        const auto sp2 = rest.find(' ');
        const auto code = trim_blanks(rest.substr(0, sp2));
        std::from_chars(code.data(), code.data() + code.size(), t->head.status);
        if (sp2 != std::string_view::npos) t->head.reason = std::string(trim_blanks(rest.substr(sp2 + 1)));
      }
    } else if (trim_blanks(line).empty()) {
      // The head has ended: an announced length beyond the limit fails before the body.
      if (t->head.content_length) {
        if (auto over = body_over_limit(*t->request, t->head, *t->head.content_length)) {
          t->callback_error = *over;
          return 0;
        }
      }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      if (iequals(trim_blanks(line.substr(0, colon)), "content-length"))
        t->head.content_length = parse_content_length(line.substr(colon + 1));
    }
  } catch (...) {
    t->callback_error = "out of memory while reading the response headers";
    return 0;
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t->body_started = true;
  t->received += n;
  if (auto over = body_over_limit(*t->request, t->head, t->received)) {
    t->callback_error = *over;
    return 0;
  }
  auto more = deliver_chunk(*t->sink, t->head, std::span<const char>(data, n));
  if (!more) {
    t->callback_error = more.error();
    return 0;
  }
  if (!*more) {
    t->stopped_by_sink = true;
    return 0;
  }
  return n;
}

// Called at least once a second while a transfer runs: a stop request or the
// deadline ends it.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->stop.stop_requested()) {
    t->callback_error = stopped_text();
    return 1;
  }
  if (auto late = past_deadline(*t->request)) {
    t->late = std::move(*late);
    return 1;
  }
  return 0;
}

struct SlistDeleter {
  const CurlLibrary* lib;
  void operator()(curl_slist* l) const { lib->slist_free_all(l); }
};

}  // namespace

std::expected<HttpHead, std::string> http_get(const HttpRequest& request, const BodySink& sink) {
  auto loaded = curl_library();
  if (!loaded) return std::unexpected("could not create an HTTP client: " + loaded.error());
  const CurlLibrary& lib = **loaded;
  std::unique_ptr<CURL, decltype(lib.easy_cleanup)> curl(lib.easy_init(), lib.easy_cleanup);
  if (!curl) return std::unexpected(std::string("could not create an HTTP client"));

  std::unique_ptr<curl_slist, SlistDeleter> headers(nullptr, SlistDeleter{&lib});
  const std::string accept = "Accept: " + request.accept;
  headers.reset(lib.slist_append(nullptr, accept.c_str()));
  if (!headers) return std::unexpected(std::string("out of memory"));

  if (request.stop.stop_requested()) return std::unexpected(stopped_text());
  Transfer t;
  t.request = &request;
  t.sink = &sink;
  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  lib.easy_setopt(h, CURLOPT_URL, request.url.c_str());
  lib.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  lib.easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  lib.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  lib.easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
  // A release document may point anywhere; only web addresses are ever fetched.
  const char* protocols = request.https_only ? "https" : "http,https";
  lib.easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  lib.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  lib.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  lib.easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  lib.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  lib.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) lib.easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
  lib.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // The desktop's proxy for this address, as the engine takes it ("" goes direct).
  const auto proxy = platform::proxies_for(request.url).front();
  lib.easy_setopt(h, CURLOPT_PROXY, proxy == "direct://" ? "" : proxy.c_str());
  // A large download on a slow line may take long: only a request with a deadline
  // has an overall limit. A peer that stops sending altogether (before or after the
  // headers) fails the transfer.
  lib.easy_setopt(h, CURLOPT_CONNECTTIMEOUT, request.connect_timeout_seconds);
  lib.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  lib.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, request.stall_seconds);
  lib.easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024L);
  lib.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  lib.easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  lib.easy_setopt(h, CURLOPT_HEADERDATA, &t);
  lib.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  lib.easy_setopt(h, CURLOPT_WRITEDATA, &t);
  lib.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  lib.easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  lib.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  const CURLcode rc = lib.easy_perform(h);
  if (t.stopped_by_sink) return t.head;
  if (!t.callback_error.empty()) return std::unexpected(t.callback_error);
  if (rc != CURLE_OK) {
    std::string message = !t.late.empty() ? t.late : errbuf[0] ? errbuf : lib.easy_strerror(rc);
    const char* what = t.body_started ? "error reading the response body from url (" : "error sending request for url (";
    return std::unexpected(what + request.url + "): " + message);
  }
  long status = 0;
  lib.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  t.head.status = status;
  return t.head;
}

}  // namespace update
