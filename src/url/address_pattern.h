#pragma once

// The part of URL Pattern that the access policy needs: "http://127.0.0.1:8000/*",
// "https://host/*". Scheme and host must be equal (the host in its parsed, normalised
// form), the port equal with an absent port standing for the scheme's default, and
// "/*" admits every path; query and fragment are not constrained.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace url {

class AddressPattern {
 public:
  static std::expected<AddressPattern, std::string> parse(std::string_view pattern);
  bool matches(const Url& url) const;

 private:
  std::string scheme_;
  std::string hostname_;
  std::optional<std::uint16_t> port_;  // effective port: explicit, else the scheme default
  std::string path_prefix_;            // "" admits every path
  bool path_exact_ = false;            // path_prefix_ must equal the whole path
};

}  // namespace url
