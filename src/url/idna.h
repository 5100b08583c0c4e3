#pragma once

// Domain to ASCII with UTS #46, as the URL Standard asks (beStrict false).

#include <expected>
#include <string>
#include <string_view>

namespace url::detail {

// `domain` is UTF-8 (ill-formed sequences count as U+FFFD). Gives the ASCII form, or
// the parser's reason for refusing the domain.
std::expected<std::string, std::string> domain_to_ascii(std::string_view domain);

}  // namespace url::detail
