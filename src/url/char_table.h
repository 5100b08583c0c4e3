#pragma once

// One table of byte classes for the parser's scanning loops: the percent-encode sets
// in the low byte, delimiters and host classes above them.

#include <array>
#include <cstdint>

namespace url::detail {

// Percent-encode sets; non-ASCII bytes are in every set.
inline constexpr std::uint32_t kC0ControlSet = 1u << 0;
inline constexpr std::uint32_t kFragmentSet = 1u << 1;
inline constexpr std::uint32_t kQuerySet = 1u << 2;
inline constexpr std::uint32_t kSpecialQuerySet = 1u << 3;
inline constexpr std::uint32_t kPathSet = 1u << 4;
inline constexpr std::uint32_t kUserinfoSet = 1u << 5;
inline constexpr std::uint32_t kComponentSet = 1u << 6;
inline constexpr std::uint32_t kFormSet = 1u << 7;  // application/x-www-form-urlencoded
// Delimiters.
inline constexpr std::uint32_t kSlash = 1u << 8;
inline constexpr std::uint32_t kBackslash = 1u << 9;
inline constexpr std::uint32_t kQuestion = 1u << 10;
inline constexpr std::uint32_t kHash = 1u << 11;
inline constexpr std::uint32_t kColon = 1u << 12;
inline constexpr std::uint32_t kBracket = 1u << 13;
// Hosts.
inline constexpr std::uint32_t kForbiddenDomain = 1u << 14;  // forbidden domain code points (ASCII ones)
inline constexpr std::uint32_t kNeedsIdna = 1u << 15;        // non-ASCII, or "%" that may decode to it
inline constexpr std::uint32_t kUpper = 1u << 16;
inline constexpr std::uint32_t kForbiddenHost = 1u << 17;    // forbidden host code points, for opaque hosts
inline constexpr std::uint32_t kAt = 1u << 18;
inline constexpr std::uint32_t kSchemeChar = 1u << 19;  // ASCII alphanumerics, "+", "-", "."

extern const std::array<std::uint32_t, 256> kCharTable;

inline std::uint32_t char_class(char c) { return kCharTable[static_cast<unsigned char>(c)]; }

}  // namespace url::detail
