#include "shell/start_url.h"

#include <chrono>

#include "app/build_settings.h"
#include "platform/network.h"
#include "platform/platform.h"
#include "platform/proxy.h"
#include "platform/text.h"

namespace shell {

std::string default_start_url() { return std::string("https://") + app::build::product_host + "/app"; }

std::string resolve_start_url() {
  auto value = platform::environment_text(start_url_variable);
  if (value && !platform::is_blank(*value)) return *value;
  return default_start_url();
}

std::string boot_timestamp() {
  using namespace std::chrono;
  const auto since_epoch = system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return "0";
  return std::to_string(duration_cast<milliseconds>(since_epoch).count());
}

std::expected<url::Url, std::string> build_boot_url() {
  auto parsed = url::parse(resolve_start_url());
  if (!parsed) return std::unexpected("invalid url: " + parsed.error());
  parsed->append_query_pair("desktop_boot", boot_timestamp());
  return parsed;
}

namespace {

bool connectable(const url::Url& address, std::uint16_t default_port) {
  if (!address.has_host() || address.hostname().empty()) return false;
  std::string host(address.hostname());
  // The resolver wants an IPv6 literal without its brackets.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return platform::tcp_connectable(host, address.effective_port().value_or(default_port), std::chrono::seconds(3));
}

}  // namespace

bool reachable(const url::Url& address) {
  const auto scheme = address.scheme();
  if (scheme != "http" && scheme != "https") return true;
  // The engine goes the way the desktop's proxy settings say; so does the check:
  // to the host itself on a direct route, else to the proxy that would carry the page.
  for (const std::string& route : platform::proxies_for(address.href())) {
    if (route == "direct://") {
      if (connectable(address, 0)) return true;
    } else if (auto proxy = url::parse(route); proxy && connectable(*proxy, 1080)) {
      return true;
    }
  }
  return false;
}

}  // namespace shell
