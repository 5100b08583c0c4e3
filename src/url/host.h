#pragma once

// The URL Standard's host parser (domains, IPv4, IPv6 and opaque hosts) and serializer.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace url::detail {

// Parses `input` (the text between "//" or "@" and the port or path) and appends the
// serialised host to `out`. `special` selects domain processing; other schemes get an
// opaque host. On failure `out` may hold a partial host and the error is the reason.
// `classes` is host_classes(input), which the caller may know already.
std::expected<void, std::string> append_host(std::string& out, std::string_view input,
                                             bool special, std::uint32_t classes);

// The union of the byte classes (char_table.h) of `input`.
std::uint32_t host_classes(std::string_view input);

}  // namespace url::detail
