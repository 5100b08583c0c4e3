#pragma once

// Special schemes and their default ports.

#include <cstdint>
#include <optional>
#include <string_view>

namespace url::detail {

enum class SchemeKind : std::uint8_t { not_special, http, https, ws, wss, ftp, file };

// `scheme` is already lower case (the parser lowers it as it reads it).
SchemeKind classify_scheme(std::string_view scheme);

// -1 when the kind has no default port.
constexpr int default_port_of(SchemeKind kind) {
  switch (kind) {
    case SchemeKind::http:
    case SchemeKind::ws: return 80;
    case SchemeKind::https:
    case SchemeKind::wss: return 443;
    case SchemeKind::ftp: return 21;
    default: return -1;
  }
}

}  // namespace url::detail
