#pragma once

// One call per library that parses a URL the way a caller normally would, and
// releases what the parse made.

#include <curl/curl.h>
#include <glib.h>

#include <string>

#include "url/url.h"

namespace url_bench {

inline bool parse_with_url(const std::string& s) {
  auto u = url::parse(s);
  return u.has_value();
}

inline bool parse_with_glib(const std::string& s) {
  GUri* u = g_uri_parse(s.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (u == nullptr) return false;
  g_uri_unref(u);
  return true;
}

// One handle for all calls, which spares libcurl an allocation per URL.
class CurlParser {
 public:
  CurlParser() : handle_(curl_url()) {}
  ~CurlParser() { curl_url_cleanup(handle_); }
  CurlParser(const CurlParser&) = delete;
  CurlParser& operator=(const CurlParser&) = delete;
  bool operator()(const std::string& s) {
    return curl_url_set(handle_, CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  }

 private:
  CURLU* handle_;
};

}  // namespace url_bench
