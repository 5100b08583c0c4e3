#pragma once

// The URL Standard's percent-encoder and percent-decoder.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "url/char_table.h"

namespace url::detail {

inline bool in_encode_set(char c, std::uint32_t set) { return (char_class(c) & set) != 0; }

// UTF-8 percent-encodes `in` from `from` with `set` and appends it to `out`, up to the
// first byte whose class is in `stop`; gives that byte's index, or in.size(). Ill-formed
// UTF-8 is encoded as U+FFFD, as it would be after decoding the bytes to a string.
// With `space_as_plus` (the form serializer) a space becomes "+".
// The plain run is copied inline; encoding goes out of line.
std::size_t append_encoded_rest(std::string& out, std::string_view in, std::size_t from,
                                std::uint32_t stop, std::uint32_t set, bool space_as_plus);

inline std::size_t append_encoded_until(std::string& out, std::string_view in, std::size_t from,
                                        std::uint32_t stop, std::uint32_t set,
                                        bool space_as_plus = false) {
  const std::uint32_t either = stop | set;
  const std::size_t n = in.size();
  std::size_t run = from;
  while (run + 4 <= n && (char_class(in[run]) & either) == 0 &&
         (char_class(in[run + 1]) & either) == 0 && (char_class(in[run + 2]) & either) == 0 &&
         (char_class(in[run + 3]) & either) == 0) {
    run += 4;
  }
  while (run < n && (char_class(in[run]) & either) == 0) ++run;
  out.append(in.data() + from, run - from);
  if (run == n || (char_class(in[run]) & stop) != 0) return run;
  return append_encoded_rest(out, in, run, stop, set, space_as_plus);
}

inline void append_percent_encoded(std::string& out, std::string_view in, std::uint32_t set,
                                   bool space_as_plus = false) {
  append_encoded_until(out, in, 0, 0, set, space_as_plus);
}

inline bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline int hex_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// "%XY" with two hex digits becomes the byte 0xXY; every other byte is kept.
void append_percent_decoded(std::string& out, std::string_view in);

}  // namespace url::detail
