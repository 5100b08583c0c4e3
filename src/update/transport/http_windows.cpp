// The updater's HTTP client on Windows: WinHTTP, with TLS verified by the system
// against its certificate store. Redirects are followed here rather than by WinHTTP,
// so that every hop's scheme is checked before anything is sent to it.
#include "update/transport/http.h"

#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include "platform/wide_text.h"
#include "update/runs.h"
#include "update/transport/http_detail.h"
#include "url/url.h"

namespace update {
namespace {

// Counts followed redirects, not requests: http_get may send eleven requests, and a redirect in
// the eleventh answer fails the transfer.
constexpr int max_redirects = 10;
constexpr DWORD chunk_size = 256 * 1024;

// Closes a WinHTTP handle when its owner goes. unique_ptr does not call this for a null handle, so
// a failed open or connect needs no cleanup.
struct InternetCloser {
  void operator()(void* handle) const { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

// The UTF-16 units are copied one for one, which works because wchar_t is 16 bits wide on Windows.
// A surrogate pair stays two units.
std::wstring wide(std::string_view text) {
  const std::u16string w = platform::utf8_to_utf16(text);
  return std::wstring(w.begin(), w.end());
}

std::string narrow(std::wstring_view w) {
  return platform::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

// The product is computed as long long, since a Windows long has 32 bits: 30 gives 30000, while
// 3000000 would give 3000000000 and is held at INT_MAX. Zero or less gives 0, which
// WinHttpSetTimeouts takes as no time-out.
int milliseconds(long seconds) {
  return seconds <= 0 ? 0 : static_cast<int>(std::min<long long>(seconds * 1000LL, INT_MAX));
}

// What the server's certificate was refused for, as WinHTTP reports it to the
// status callback just before the request fails.
struct Transfer {
  // A set of WINHTTP_CALLBACK_STATUS_FLAG_ bits, filled by on_status and read by error_text; 0
  // while no certificate failure was reported.
  DWORD certificate_problems = 0;
};

// The context is the address of http_get's Transfer, which send stores on the request handle
// before sending. The detail has to be kept here because the failing call itself reports only
// ERROR_WINHTTP_SECURE_FAILURE.
void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information, DWORD length) {
  if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && context != 0 && information != nullptr &&
      length >= sizeof(DWORD))
    reinterpret_cast<Transfer*>(context)->certificate_problems |= *static_cast<DWORD*>(information);
}

// Names one reason, the first that matches in this order: a certificate from an unknown authority
// that has also expired is reported for its authority. With none of these bits set, the general
// sentence stands alone.
std::string certificate_text(DWORD problems) {
  std::string text = "the server's certificate was not accepted";
  if (problems & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) text += ": it is not issued by a trusted authority";
  else if (problems & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) text += ": it is made out for another host";
  else if (problems & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) text += ": it has expired or is not yet valid";
  else if (problems & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) text += ": it has been revoked";
  return text;
}

// Looks the code up in winhttp.dll's message table as well as the system's, because WinHTTP's own
// errors are described there. Inserts are ignored since no arguments are passed for them. The
// result is empty when no message is found, and error_text then shows the bare code.
std::string system_text(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      GetModuleHandleW(L"winhttp.dll"), error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // The length must be tested first: on failure FormatMessageW allocates nothing and `buffer`
  // stays null, which LocalFree accepts.
  std::string text = length ? narrow(std::wstring_view(buffer, length)) : "";
  LocalFree(buffer);
  return std::string(trim_blanks(text));
}

// Where in the transfer a WinHTTP call failed; a time-out means something else in each.
enum class Stage { connect, response, body };

// Turns a WinHTTP error code into the words http_get reports, adding the number so that an unusual
// failure can still be looked up.
std::string error_text(DWORD error, Stage stage, const HttpRequest& request, const Transfer& transfer) {
  // send shortens the wait for the head to the time left, so a time-out may really be the
  // deadline's. Other errors keep their own words even when the deadline has passed.
  if (auto late = past_deadline(request); late && (error == ERROR_WINHTTP_TIMEOUT || error == WSAETIMEDOUT))
    return *late;
  std::string text;
  switch (error) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // what Wine's WinHTTP reports for the same
      text = stage == Stage::connect
                 ? "the connection timed out (" + std::to_string(request.connect_timeout_seconds) + " s)"
                 : "the transfer was too slow: nothing arrived for " + std::to_string(request.stall_seconds) + " s";
      break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: text = "could not resolve the host name"; break;
    case ERROR_WINHTTP_CANNOT_CONNECT: text = "could not connect to the server"; break;
    case ERROR_WINHTTP_CONNECTION_ERROR: text = "the connection was closed or reset"; break;
    case ERROR_WINHTTP_SECURE_FAILURE: text = certificate_text(transfer.certificate_problems); break;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      text = "the TLS connection could not be set up: the server's certificate or its TLS settings were not accepted";
      break;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: text = "the server's response could not be read"; break;
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: text = "the address cannot be fetched"; break;
    default: text = system_text(error); break;
  }
  const std::string code = "WinHTTP error " + std::to_string(error);
  return text.empty() ? code : text + " (" + code + ")";
}

// Reads one response header as text in two calls: the first is meant to fail and only gives the
// size in bytes, the second fetches the value. A header that is absent gives another error than
// ERROR_INSUFFICIENT_BUFFER and ends up as unexpected, so callers treat it as not sent.
std::expected<std::wstring, bool> query_text(HINTERNET request, DWORD what) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::unexpected(false);
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return std::unexpected(false);
  // After success `size` holds the bytes written without the terminating null, so this cuts off
  // the terminator and the spare character.
  value.resize(size / sizeof(wchar_t));
  return value;
}

// Only web addresses are fetched; `https_only` keeps the transfer on TLS, every
// redirect included.
std::expected<void, std::string> check_scheme(const url::Url& address, bool https_only, bool redirected) {
  const std::string_view scheme = address.scheme();
  // `redirected` changes only the wording, not the decision. http_get calls this for the first
  // address and again for each redirect target, before send connects to it.
  if (scheme == "https" || (scheme == "http" && !https_only)) return {};
  return std::unexpected(std::string(redirected ? "redirected to" : "refused") + " a `" + std::string(scheme) +
                         "` address: only " + (https_only ? "https" : "http and https") + " addresses are fetched");
}

bool is_redirect(DWORD status) {
  // Other 3xx answers, such as 304, count as final and reach the caller with their status.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One hop's handles and head. Members are destroyed in reverse order, so the request handle is
// closed before the connection it was opened from. `location` is set only for a redirect that
// names a target; without it http_get takes the response as the final one.
struct Response {
  Internet connection;
  Internet request;
  HttpHead head;
  std::optional<std::wstring> location;
};

// Connects, sends the GET and reads the response head of one hop.
std::expected<Response, std::string> send(HINTERNET session, const url::Url& address, const HttpRequest& request,
                                          Transfer& transfer) {
  // Reads GetLastError, so it must run straight after the failed call, before another system call
  // can overwrite the code.
  auto fail = [&](Stage stage) { return std::unexpected(error_text(GetLastError(), stage, request, transfer)); };
  std::string host(address.hostname());
  // An IPv6 host carries brackets in a URL but WinHttpConnect takes it without them: "[::1]" has
  // five characters, and the three from index 1 give "::1".
  if (host.size() > 1 && host.front() == '[') host = host.substr(1, host.size() - 2);
  const auto port = address.effective_port();
  Response r;
  // Port 0 is INTERNET_DEFAULT_PORT, which lets WinHTTP choose 80 or 443 by the request's secure
  // flag.
  r.connection.reset(WinHttpConnect(session, wide(host).c_str(), port.value_or(0), 0));
  if (!r.connection) return fail(Stage::connect);
  // The path and query go out as the URL parser serialised them, as on Linux.
  const std::wstring target = wide(std::string(address.pathname()) + address.search());
  const DWORD flags = (address.scheme() == "https" ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE |
                      WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
  r.request.reset(WinHttpOpenRequest(r.connection.get(), L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  HINTERNET h = r.request.get();
  if (!h) return fail(Stage::connect);

  // Name lookup and connection within the connect time-out; after that, no byte for
  // stall_seconds (waiting for the head or for more of the body) ends the transfer.
  const int connect_ms = milliseconds(request.connect_timeout_seconds), stall_ms = milliseconds(request.stall_seconds);
  DWORD response_ms = static_cast<DWORD>(stall_ms);
  // The head as a whole (which a service could trickle) must come before the deadline.
  if (request.deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(request.deadline->at -
                                                                            std::chrono::steady_clock::now());
    // With a stall limit of 30 s, 5 s left until the deadline gives 5000 ms and 60 s left gives
    // 30000. The lower bound matters once the deadline has passed: a negative count cast to DWORD
    // would become a wait of weeks.
    response_ms = static_cast<DWORD>(std::clamp<long long>(left.count(), 1, stall_ms));
  }
  // With redirects disabled a 3xx comes back as an ordinary response, whose target http_get then
  // checks. Without cookies, one hop's answer adds nothing to the next request.
  DWORD disabled = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
  auto context = reinterpret_cast<DWORD_PTR>(&transfer);
  // The four time-outs are for name lookup, connecting, sending and receiving, in that order. All
  // these options must be in place before the request is sent.
  if (!WinHttpSetTimeouts(h, connect_ms, connect_ms, stall_ms, stall_ms) ||
      !WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_ms, sizeof response_ms) ||
      !WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled) ||
      !WinHttpSetOption(h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context))
    return fail(Stage::connect);
  // The result is not checked because the callback only adds detail: without it a certificate
  // failure is still an error, worded by certificate_text's general sentence.
  WinHttpSetStatusCallback(h, on_status, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);

  const std::wstring headers = L"Accept: " + wide(request.accept);
  if (!WinHttpSendRequest(h, headers.c_str(), static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
    return fail(Stage::connect);
  if (!WinHttpReceiveResponse(h, nullptr)) return fail(Stage::response);

  // The number flag makes WinHTTP write the status as a DWORD instead of text, so `size` is that
  // of the integer.
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX))
    return fail(Stage::response);
  r.head.status = static_cast<long>(status);
  if (auto reason = query_text(h, WINHTTP_QUERY_STATUS_TEXT)) r.head.reason = std::string(trim_blanks(narrow(*reason)));
  if (auto length = query_text(h, WINHTTP_QUERY_CONTENT_LENGTH)) r.head.content_length = parse_content_length(narrow(*length));
  // Location is read for redirects only, so a 201 answer that carries one is not followed.
  if (is_redirect(status))
    if (auto location = query_text(h, WINHTTP_QUERY_LOCATION)) r.location = std::move(*location);
  return r;
}

}  // namespace

std::expected<HttpHead, std::string> http_get(const HttpRequest& request, const BodySink& sink) {
  // The system's certificate store decides; a file of authorities is a Linux test setting.
  if (!request.ca_file.empty())
    return std::unexpected(std::string("could not create an HTTP client: a certificate authority file is not "
                                       "supported on Windows, where the system certificate store decides"));
  const std::wstring agent = wide(request.user_agent);
  // The system's proxy settings where the system offers them (Windows 8.1 and later).
  Internet session(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session)
    session.reset(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session)
    return std::unexpected("could not create an HTTP client: " +
                           error_text(GetLastError(), Stage::connect, request, Transfer{}));

  // `failure` captures this by reference, so the same lambda words an error as one of sending or
  // of reading the body, depending on when it is called. Stop requests, limit errors and sink
  // errors are returned without that prefix, as in the Linux form.
  bool body_started = false;
  auto failure = [&](const std::string& message) {
    const char* what = body_started ? "error reading the response body from url (" : "error sending request for url (";
    return std::unexpected(what + request.url + "): " + message);
  };

  auto address = url::parse(request.url);
  if (!address) return failure("invalid address: " + address.error());
  if (auto allowed = check_scheme(*address, request.https_only, false); !allowed) return failure(allowed.error());

  if (request.stop.stop_requested()) return std::unexpected(stopped_text());
  // Declared before `response`, so it outlives the final request handle, whose context points to
  // it.
  Transfer transfer;
  Response response;
  for (int hop = 0;; ++hop) {
    auto sent = send(session.get(), *address, request, transfer);
    if (!sent) return failure(sent.error());
    response = std::move(*sent);
    if (!response.location) break;
    // Hop 0 is the original request, so hops 0 to 9 may each redirect and the answer at hop 10
    // must be final.
    if (hop == max_redirects) return failure("more than " + std::to_string(max_redirects) + " redirects");
    // Location may be relative, such as "/b", so it is resolved against the address of the hop
    // that sent it; `address` may be replaced only afterwards.
    auto next = url::parse(narrow(*response.location), *address);
    if (!next) return failure("invalid redirect address: " + next.error());
    if (auto allowed = check_scheme(*next, request.https_only, true); !allowed) return failure(allowed.error());
    address = std::move(next);
  }

  const HttpHead& head = response.head;
  // An announced length over the limit fails before any body is read. A response without one is
  // held to the limit by the running count below.
  if (head.content_length)
    if (auto over = body_over_limit(request, head, *head.content_length)) return std::unexpected(*over);
  HINTERNET h = response.request.get();
  std::vector<char> buffer(chunk_size);
  std::uint64_t received = 0;
  for (;;) {
    DWORD available = 0, read = 0;
    if (!WinHttpQueryDataAvailable(h, &available)) return failure(error_text(GetLastError(), Stage::body, request, transfer));
    if (available == 0) break;
    // At most one buffer is read per round: with 300 KiB available, 256 KiB are read now and the
    // rest is found by the next query.
    if (!WinHttpReadData(h, buffer.data(), std::min(available, chunk_size), &read))
      return failure(error_text(GetLastError(), Stage::body, request, transfer));
    if (read == 0) break;
    body_started = true;
    received += read;
    // The count includes this chunk and is checked before delivery, so the sink is not handed the
    // chunk that crosses the limit.
    if (auto over = body_over_limit(request, head, received)) return std::unexpected(*over);
    if (request.stop.stop_requested()) return std::unexpected(stopped_text());
    if (auto late = past_deadline(request)) return failure(*late);
    auto more = deliver_chunk(sink, head, std::span<const char>(buffer.data(), read));
    if (!more) return std::unexpected(more.error());
    // A sink that has seen enough ends the transfer as a success. Returning here skips the length
    // check below, which a deliberately short read would fail.
    if (!*more) return head;
  }
  // A connection that closes early can look like the end of the body; the announced
  // length tells them apart.
  if (head.content_length && received < *head.content_length && head.status != 204 && head.status != 304)
    return failure("the connection closed after " + std::to_string(received) + " of " +
                   std::to_string(*head.content_length) + " bytes");
  return head;
}

}  // namespace update
