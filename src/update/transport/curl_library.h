#pragma once
// libcurl, loaded when the first update request is made: linked at start, it and the
// TLS, LDAP and SSH libraries it pulls in would cost every start their symbol
// look-ups (about a fifth of the time before main) for a client that most runs
// never use.

#include <curl/curl.h>

#include <expected>
#include <string>

namespace update {

struct CurlLibrary {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

// Loaded and globally initialised once, on first call, from any thread.
std::expected<const CurlLibrary*, std::string> curl_library();

}  // namespace update
