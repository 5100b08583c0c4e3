#pragma once
// Which page may call which page command: one grant for the main window, its local
// pages and four remote origins (and, in development builds, the extra origins
// of KWB_EXTRA_ORIGINS), fixed when the application context is assembled.

#include <expected>
#include <span>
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
  // Window name "main"; remote pages on port 8000 of this machine, the product
  // host with and without its leading "www." on the default https port, and the
  // extra origins.
  friend std::expected<AccessPolicy, std::string> make_access_policy(std::string_view product_host,
                                                                     const std::vector<std::string>& extra_origins);
  friend bool trusts(const AccessPolicy& policy, const Page& page);
  friend bool allows(const AccessPolicy& policy, std::string_view command, std::string_view window_label,
                     const Page& page, const Page& top, std::span<const Page> ancestors);

 private:
  AccessPolicy() = default;
  std::string window_;
  std::vector<url::AddressPattern> remote_;
};

// Fails when an extra origin is not written as the serialised origin it names
// ("http://localhost:5173"): the bridge script compares the texts.
std::expected<AccessPolicy, std::string> make_access_policy(std::string_view product_host,
                                                            const std::vector<std::string>& extra_origins = {});

// The serialised remote origins the policy allows ("http://127.0.0.1:8000", ...).
std::vector<std::string> trusted_origins(std::string_view product_host,
                                         const std::vector<std::string>& extra_origins = {});

// A local page, or a remote page on an allowed origin.
bool trusts(const AccessPolicy& policy, const Page& page);

// Decided for every page call before it reaches the command dispatch; an unknown
// command is refused here, so the page never learns which names exist. The
// calling document, every document known to frame it (`ancestors`) and the
// top-level document of its window must all be trusted: a foreign page that
// frames an application page, at any depth, does not borrow its rights.
bool allows(const AccessPolicy& policy, std::string_view command, std::string_view window_label, const Page& page,
            const Page& top, std::span<const Page> ancestors = {});

// The rejection of a refused call.
std::string refusal_text(std::string_view command);

}  // namespace app
