/*
 * Maps a lower-case scheme to its kind, by length first and then by exact comparison, and derives
 * the default port from that kind.
 */
#include "url/scheme.h"

#include "url/url.h"

namespace url::detail {

SchemeKind classify_scheme(std::string_view scheme) {
  switch (scheme.size()) {
    case 2:
      if (scheme == "ws") return SchemeKind::ws;
      break;
    case 3:
      if (scheme == "wss") return SchemeKind::wss;
      if (scheme == "ftp") return SchemeKind::ftp;
      break;
    case 4:
      if (scheme == "http") return SchemeKind::http;
      if (scheme == "file") return SchemeKind::file;
      break;
    case 5:
      if (scheme == "https") return SchemeKind::https;
      break;
  }
  return SchemeKind::not_special;
}

}  // namespace url::detail

namespace url {

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  // Held as int because -1 marks a missing port; "file" is special yet ends up as nullopt too.
  int port = detail::default_port_of(detail::classify_scheme(scheme));
  if (port < 0) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

}  // namespace url
