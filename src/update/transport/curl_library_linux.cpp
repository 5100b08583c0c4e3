/*
 * Loads libcurl at run time and hands out one shared table of its functions. The first call binds
 * the symbols and initialises the library; later calls get the same table or the same error.
 */
#include "update/transport/curl_library.h"

#include "update/lazy_library.h"

namespace update {

std::expected<const CurlLibrary*, std::string> curl_library() {
  using detail::bind;
  // Initialising a local static is thread-safe: concurrent first callers wait for one load. A
  // failure is stored too, so it is not retried while the program runs.
  static const std::expected<CurlLibrary, std::string> loaded = []() -> std::expected<CurlLibrary, std::string> {
    CurlLibrary c{};
    decltype(&::curl_global_init) global_init = nullptr;
    auto bound = detail::load_bound(
        KWB_CURL_SONAME,
        {bind(global_init, "curl_global_init"), bind(c.easy_init, "curl_easy_init"),
         bind(c.easy_cleanup, "curl_easy_cleanup"), bind(c.easy_setopt, "curl_easy_setopt"),
         bind(c.easy_perform, "curl_easy_perform"), bind(c.easy_getinfo, "curl_easy_getinfo"),
         bind(c.easy_strerror, "curl_easy_strerror"), bind(c.slist_append, "curl_slist_append"),
         bind(c.slist_free_all, "curl_slist_free_all")});
    if (!bound) return std::unexpected(bound.error());
    // Must succeed before the table is handed out, since the easy functions rely on it.
    if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      return std::unexpected(std::string("the HTTP client library could not be initialised"));
    return c;
  }();
  if (!loaded) return std::unexpected(loaded.error());
  // Points into the static, so callers must not free it.
  return &*loaded;
}

}  // namespace update
