#pragma once
// Semantic versions: parsing, precedence and text form.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // dot-separated identifiers, empty when there is none
  std::string build;  // build metadata, empty when there is none
};

// Strict form "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; leading "v" characters are dropped.
std::expected<Version, std::string> parse_version(std::string_view text);

std::string to_string(const Version& v);

// Precedence by major, minor, patch, then the pre-release part (a version with one
// comes before the same version without), then build metadata, so that only equal
// texts compare equal.
std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace update
