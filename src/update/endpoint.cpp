/*
 * Turns an endpoint template into a request URL and checks that it is absolute. fill_endpoint()
 * escapes the version and puts the values into the template. check_absolute_url() first asks
 * url_scheme() for a valid scheme and then lets libcurl parse the whole text; nothing is fetched
 * here.
 */
#include "update/endpoint.h"

#include <curl/curl.h>

#include <array>
#include <memory>
#include <utility>

namespace update {
namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a value containing its own placeholder cannot
  // loop forever. `from` must not be empty.
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string encode_version(std::string_view version) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes above 0x7F positive, so that both hex indexes stay within 0 to
  // 15. A plus is byte 0x2B, so "1.2.0+5" becomes "1.2.0%2B5"; a percent sign passes through
  // unchanged.
  for (unsigned char c : version) {
    if (c < 0x20 || c == 0x7F || c == '+' || c > 0x7F) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string fill_endpoint(std::string_view endpoint, const EndpointValues& values) {
  const std::string version = encode_version(values.current_version);
  const std::array<std::pair<std::string_view, std::string_view>, 4> fields{{
      {"current_version", version},
      {"target", values.target},
      {"arch", values.arch},
      {"bundle_type", values.bundle_type},
  }};
  std::string url(endpoint);
  // Templates may hold the braces already percent-encoded, so both spellings are filled in.
  for (const auto& [name, value] : fields) replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", value);
  for (const auto& [name, value] : fields) replace_all(url, "{{" + std::string(name) + "}}", value);
  return url;
}

std::expected<std::string, std::string> url_scheme(std::string_view url) {
  const auto colon = url.find(':');
  // An empty text has no colon and stops at the first test, before url[0] is read.
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0]))
    return std::unexpected("relative URL without a base: `" + std::string(url) + "`");
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
      return std::unexpected("relative URL without a base: `" + std::string(url) + "`");
    scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return scheme;
}

std::expected<void, std::string> check_absolute_url(std::string_view url) {
  if (auto scheme = url_scheme(url); !scheme) return std::unexpected(scheme.error());
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle) return std::unexpected(std::string("out of memory"));
  // libcurl reads up to a terminating null, which a string_view does not promise.
  const std::string text(url);
  // Schemes libcurl has no handler for are still URLs; whether one may be fetched is
  // decided when the request is made.
  const CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK)
    return std::unexpected("invalid URL `" + text + "`: " + curl_url_strerror(rc));
  return {};
}

}  // namespace update
