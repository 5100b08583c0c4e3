/*
 * Asks GLib's default resolver for the URL's proxies and rewrites its SOCKS entries.
 */
#include "platform/proxy.h"

#include <gio/gio.h>

namespace platform {

std::vector<std::string> proxies_for(std::string_view url) {
  GError* error = nullptr;
  gchar** found = g_proxy_resolver_lookup(g_proxy_resolver_get_default(), std::string(url).c_str(), nullptr, &error);
  if (error) g_error_free(error);
  std::vector<std::string> proxies;
  // A failed lookup leaves found null, which skips the loop.
  for (gchar** each = found; each && *each; ++each) {
    std::string proxy = *each;
    for (std::string_view socks : {"socks://", "socks5://"})
      if (proxy.starts_with(socks)) proxy = "socks5h://" + proxy.substr(socks.size());
    proxies.push_back(std::move(proxy));
  }
  g_strfreev(found);
  if (proxies.empty()) proxies.push_back("direct://");
  return proxies;
}

}  // namespace platform
