#include "update/protocol/bundle_type.h"

#include <array>
#include <cstddef>

namespace update {
namespace {

// Layout shared with scripts/bundle-type.sh: a marker of 24 bytes, then a 32-byte field
// holding the kind as ASCII, padded with NUL bytes. The marker occurs nowhere else in
// the executable, so the script can find the field by it.
constexpr std::size_t marker_size = 24;
constexpr std::size_t field_size = 32;

}  // namespace
}  // namespace update

// volatile: the compiler must read the bytes at run time, not fold the unstamped value.
extern "C" {
__attribute__((used, section(".kwb_bundle_type"), aligned(8)))
volatile const char kwb_bundle_type_field[update::marker_size + update::field_size] =
    "#kwb-bundle-type-field#:";
}

namespace update {

bool is_known_bundle_type(std::string_view kind) {
  constexpr std::array<std::string_view, 6> kinds{"deb", "rpm", "appimage", "app", "msi", "nsis"};
  for (auto k : kinds)
    if (k == kind) return true;
  return false;
}

std::string stamped_bundle_type() {
  std::string kind;
  for (std::size_t i = marker_size; i < marker_size + field_size; ++i) {
    const char c = kwb_bundle_type_field[i];
    if (c == '\0') break;
    kind.push_back(c);
  }
  return is_known_bundle_type(kind) ? kind : "unknown";
}

}  // namespace update
