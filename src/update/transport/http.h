#pragma once
// The updater's HTTP client: GET over HTTP/1.1 with TLS peer and host verification.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

namespace update {

struct HttpRequest {
  std::string url;
  std::string accept;
  std::string user_agent;
  std::string ca_file;  // empty: the system certificate store
  bool https_only = false;  // also for every redirect
  long connect_timeout_seconds = 30;  // name lookup, TCP and TLS together
  long stall_seconds = 60;            // no byte at all for this long ends the transfer
  // The most body bytes a successful answer may have: a longer announced length fails
  // before the body is read, a longer body as soon as it passes the limit.
  std::uint64_t max_body = std::uint64_t{1} << 20;
  // A stop request ends the transfer at its next chance with stopped_text() (runs.h).
  std::stop_token stop;
  // A time by which the transfer must be done, however live the line: it then fails
  // within about a second, saying that it took longer than `seconds`.
  struct Deadline {
    std::chrono::steady_clock::time_point at;
    long seconds = 0;
  };
  std::optional<Deadline> deadline;
};

struct HttpHead {
  long status = 0;
  std::string reason;                         // from the status line, possibly empty
  std::optional<std::uint64_t> content_length;  // only a plain decimal Content-Length
};

// Called for every chunk of the body with the final response's head; returning false
// stops the transfer, and the head is returned as if the body had ended.
using BodySink = std::function<bool(const HttpHead&, std::span<const char>)>;

// Runs one GET. Errors are transport failures (connection, TLS, a body cut short);
// any HTTP status is a successful result.
std::expected<HttpHead, std::string> http_get(const HttpRequest& request, const BodySink& sink);

// A plain unsigned decimal number, surrounding blanks allowed; anything else is none.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// The standard reason phrase of a status code, empty when there is none.
std::string_view standard_reason(long status);

}  // namespace update
