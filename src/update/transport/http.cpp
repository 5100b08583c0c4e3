/*
 * Supporting functions for the HTTP transfer: they shield it from exceptions in the body sink,
 * apply a request's size and time limits, read a Content-Length and name status codes. The two
 * limit checks return a message when the transfer has to fail and no value while it may go on.
 * None of them keeps state; they work from their arguments and, for the deadline, the clock.
 */
#include "update/transport/http.h"

#include <charconv>
#include <new>
#include <stdexcept>

#include "update/transport/http_detail.h"

namespace update {

// The result is a view into the caller's text and must not outlive it. Line ends are stripped at
// the back only, where a raw header line carries them.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Keeps three outcomes apart: true to go on, false when the sink itself asked to stop, and an
// error when it threw.
std::expected<bool, std::string> deliver_chunk(const BodySink& sink, const HttpHead& head, std::span<const char> chunk) {
  try {
    return sink(head, chunk);
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so it has to be caught before it to get its own
    // message.
    return std::unexpected(std::string("out of memory while receiving the response"));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    // Nothing may unwind through the HTTP client's C code.
    return std::unexpected(std::string("the response could not be received"));
  }
}

// The limit covers 2xx answers only; the body of an error status is not measured. A length equal
// to the limit passes: with max_body 100, 100 bytes are accepted and 101 are not.
std::optional<std::string> body_over_limit(const HttpRequest& request, const HttpHead& head, std::uint64_t length) {
  if (head.status < 200 || head.status > 299 || length <= request.max_body) return std::nullopt;
  return "the answer from url (" + request.url + ") is longer than the " + std::to_string(request.max_body) +
         " bytes the updater accepts";
}

// The steady clock is not moved by changes to the system time. The message names the full
// allowance, which may exceed the time this request had if earlier ones shared the deadline.
std::optional<std::string> past_deadline(const HttpRequest& request) {
  if (!request.deadline || std::chrono::steady_clock::now() < request.deadline->at) return std::nullopt;
  return "the answer took longer than " + std::to_string(request.deadline->seconds) + " s";
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  value = trim_blanks(value);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // from_chars stops at the first character that is no digit, so the ptr test is what refuses
  // "12abc" and "12, 12". A sign or a value beyond 64 bits gives no value either, while " 42\r\n"
  // is read as 42.
  if (ec != std::errc{} || ptr != value.data() + value.size()) return std::nullopt;
  return n;
}

// The views refer to string literals, so they stay valid for the whole run.
std::string_view standard_reason(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 511: return "Network Authentication Required";
    // Callers test for the empty phrase, as status_text does to avoid a trailing space.
    default: return "";
  }
}

}  // namespace update
