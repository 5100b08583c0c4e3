#pragma once

// The URL Standard's percent-encode sets and its encoder and decoder.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace url::detail {

// One bit per set; non-ASCII bytes are in every set.
enum EncodeSet : std::uint8_t {
  kC0ControlSet = 1,
  kFragmentSet = 2,
  kQuerySet = 4,
  kSpecialQuerySet = 8,
  kPathSet = 16,
  kUserinfoSet = 32,
  kComponentSet = 64,
  kFormSet = 128,  // application/x-www-form-urlencoded
};

extern const std::array<std::uint8_t, 256> kEncodeTable;

inline bool in_encode_set(char c, std::uint8_t set) {
  return (kEncodeTable[static_cast<unsigned char>(c)] & set) != 0;
}

// UTF-8 percent-encodes `in` with `set` and appends it. Ill-formed UTF-8 is encoded as
// U+FFFD, as it would be after decoding the bytes to a string. With `space_as_plus`
// (the form serializer) a space becomes "+".
void append_percent_encoded(std::string& out, std::string_view in, std::uint8_t set,
                            bool space_as_plus = false);

inline bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline int hex_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// "%XY" with two hex digits becomes the byte 0xXY; every other byte is kept.
void append_percent_decoded(std::string& out, std::string_view in);

}  // namespace url::detail
