#pragma once
// Which page may call which page command: one grant for the main window, its local
// pages and four remote origins, fixed when the application context is assembled.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "url/address_pattern.h"

namespace app {

// The calling page: local (served from the internal origin) or remote with the
// serialised origin of the calling document ("https://host", "null", ...).
struct Page {
  bool local = false;
  std::string origin;
};

class AccessPolicy {
 public:
  // Window name "main"; remote pages on port 8000 of this machine, and the product
  // host with and without its leading "www." on the default https port.
  friend std::expected<AccessPolicy, std::string> make_access_policy(std::string_view product_host);
  friend bool allows(const AccessPolicy& policy, std::string_view command, std::string_view window_label,
                     const Page& page);

 private:
  AccessPolicy() = default;
  std::string window_;
  std::vector<url::AddressPattern> remote_;
};

std::expected<AccessPolicy, std::string> make_access_policy(std::string_view product_host);

// Decided for every page call before it reaches the command dispatch; an unknown
// command is refused here, so the page never learns which names exist.
bool allows(const AccessPolicy& policy, std::string_view command, std::string_view window_label, const Page& page);

// The rejection of a refused call.
std::string refusal_text(std::string_view command);

}  // namespace app
