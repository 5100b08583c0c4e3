#pragma once

// UTF-8 decoding as the Encoding Standard does it: an ill-formed sequence stands for one
// U+FFFD and is skipped by its maximal subpart, so byte input behaves like a scalar-value
// string with lone surrogates and stray bytes replaced.

#include <cstddef>
#include <string>
#include <string_view>

namespace url::detail {

struct Utf8Step {
  std::size_t length;  // bytes consumed, at least 1
  bool valid;          // false: the consumed bytes decode to U+FFFD
};

// `s` must not be empty.
Utf8Step utf8_step(std::string_view s);

inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// Copies `s` with every ill-formed sequence replaced by U+FFFD.
void append_utf8_scrubbed(std::string& out, std::string_view s);

}  // namespace url::detail
