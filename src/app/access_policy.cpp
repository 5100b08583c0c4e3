/*
 * Builds the list of remote origins a page may come from and decides from it whether a page's
 * command goes through. make_access_policy checks the extra origins, then turns the list from
 * trusted_origins into address patterns. allows tests command, window and pages in that order, and
 * leaves each page to trusts, which matches its origin against those patterns.
 */
#include "app/access_policy.h"

#include <algorithm>
#include <array>

#include "url/url.h"

namespace app {
namespace {

// The array size must equal the number of names: a larger one would leave empty entries at the
// end, and allows would then find an empty command in the list.
constexpr std::array<std::string_view, 5> granted_commands = {
    "check_and_install_update", "open_external_url", "retry_start_url", "save_download_bytes",
    "show_web_context_menu",
};

}  // namespace

std::vector<std::string> trusted_origins(std::string_view product_host, const std::vector<std::string>& extra_origins) {
  std::string_view bare_host = product_host;
  if (bare_host.starts_with("www.")) bare_host.remove_prefix(4);
  std::vector<std::string> origins = {
      "http://127.0.0.1:8000",
      "http://localhost:8000",
      "https://" + std::string(bare_host),
      "https://" + std::string(product_host),
  };
  origins.insert(origins.end(), extra_origins.begin(), extra_origins.end());
  return origins;
}

std::expected<AccessPolicy, std::string> make_access_policy(std::string_view product_host,
                                                            const std::vector<std::string>& extra_origins) {
  for (const std::string& origin : extra_origins) {
    const auto address = url::parse(origin);
    if (!address || address->origin() != origin || (address->scheme() != "http" && address->scheme() != "https"))
      return std::unexpected("invalid extra origin `" + origin + "`: not an http or https origin such as " +
                             "http://localhost:5173");
  }
  AccessPolicy policy;
  policy.window_ = "main";
  for (const std::string& origin : trusted_origins(product_host, extra_origins)) {
    const std::string text = origin + "/*";
    auto pattern = url::AddressPattern::parse(text);
    if (!pattern) return std::unexpected("invalid access policy pattern `" + text + "`: " + pattern.error());
    policy.remote_.push_back(std::move(*pattern));
  }
  return policy;
}

bool allows(const AccessPolicy& policy, std::string_view command, std::string_view window_label, const Page& page,
            const Page& top, std::span<const Page> ancestors) {
  if (std::find(granted_commands.begin(), granted_commands.end(), command) == granted_commands.end()) return false;
  if (window_label != policy.window_) return false;
  // With no ancestors all_of is true, so page and top alone decide.
  return trusts(policy, page) && trusts(policy, top) &&
         std::all_of(ancestors.begin(), ancestors.end(), [&](const Page& ancestor) { return trusts(policy, ancestor); });
}

bool trusts(const AccessPolicy& policy, const Page& page) {
  // A local page is accepted before its origin is looked at.
  if (page.local) return true;
  // An opaque origin ("null") does not parse as a URL and so matches nothing.
  const auto address = url::parse(page.origin);
  if (!address) return false;
  return std::any_of(policy.remote_.begin(), policy.remote_.end(),
                     [&](const url::AddressPattern& pattern) { return pattern.matches(*address); });
}

std::string refusal_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by the access policy";
}

}  // namespace app
