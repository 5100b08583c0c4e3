#pragma once
// UTF-8 decoding as the Encoding Standard does it: an ill-formed sequence stands for one
// U+FFFD and is skipped by its maximal subpart, so byte input behaves like a scalar-value
// string with lone surrogates and stray bytes replaced. One decoder for the whole
// program: URLs, file names, page paths and environment values.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

struct Utf8Step {
  std::size_t length;  // bytes consumed, at least 1
  bool valid;          // false: the consumed bytes decode to U+FFFD
};

// `s` must not be empty.
Utf8Step utf8_step(std::string_view s);

// The code point of a valid step starting at s[0].
char32_t utf8_decode(std::string_view s, std::size_t length);

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append_code_point(std::string& out, char32_t c);

inline constexpr std::string_view replacement_utf8 = "\xEF\xBF\xBD";

// Copies `s` with every ill-formed sequence replaced by U+FFFD.
void append_utf8_scrubbed(std::string& out, std::string_view s);
std::string replace_invalid_utf8(std::string_view s);

}  // namespace platform
