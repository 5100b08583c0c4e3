#include "update/protocol/endpoint.h"

#include <array>
#include <utility>

namespace update {
namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

}  // namespace

std::string encode_version(std::string_view version) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : version) {
    if (c < 0x20 || c == 0x7F || c == '+' || c > 0x7F) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string fill_endpoint(std::string_view endpoint, const EndpointValues& values) {
  const std::string version = encode_version(values.current_version);
  const std::array<std::pair<std::string_view, std::string_view>, 4> fields{{
      {"current_version", version},
      {"target", values.target},
      {"arch", values.arch},
      {"bundle_type", values.bundle_type},
  }};
  std::string url(endpoint);
  for (const auto& [name, value] : fields) replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", value);
  for (const auto& [name, value] : fields) replace_all(url, "{{" + std::string(name) + "}}", value);
  return url;
}

}  // namespace update
