/*
 * Copies plain bytes in whole runs and turns the rest into %XY form, or back again. The inline
 * encoder in the header handles the first plain run and calls in here once it meets a byte to
 * encode, so this loop starts at that byte and alternates runs and escapes until a stop byte or
 * the end.
 */
#include "url/percent_encode.h"

#include "platform/utf8.h"

namespace url::detail {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

inline void append_byte_encoded(std::string& out, unsigned char b) {
  const char enc[3] = {'%', kHex[b >> 4], kHex[b & 15]};
  out.append(enc, 3);
}

}  // namespace

std::size_t append_encoded_rest(std::string& out, std::string_view in, std::size_t from,
                                std::uint32_t stop, std::uint32_t set, bool space_as_plus) {
  const std::size_t n = in.size();
  const std::uint32_t either = stop | set;
  std::size_t i = from;
  while (true) {
    std::size_t run = i;
    while (run < n && (char_class(in[run]) & either) == 0) ++run;
    out.append(in.data() + i, run - i);
    i = run;
    // The stop test comes before encoding, so a byte in both classes ends the call unencoded.
    if (i == n || (char_class(in[i]) & stop) != 0) return i;
    const auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      if (b == ' ' && space_as_plus) {
        out.push_back('+');
      } else {
        append_byte_encoded(out, b);
      }
      ++i;
      continue;
    }
    const platform::Utf8Step step = platform::utf8_step(in.substr(i));
    if (step.valid) {
      for (std::size_t k = 0; k < step.length; ++k) {
        append_byte_encoded(out, static_cast<unsigned char>(in[i + k]));
      }
    } else {
      out.append("%EF%BF%BD");
    }
    i += step.length;
  }
}

void append_percent_decoded(std::string& out, std::string_view in) {
  std::size_t i = 0;
  const std::size_t n = in.size();
  while (i < n) {
    const std::size_t pct = in.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(in.data() + i, n - i);
      return;
    }
    out.append(in.data() + i, pct - i);
    // Both digits must lie inside the input: "%41" gives 4 * 16 + 1 = 65, "A", while a trailing
    // "%4" is kept.
    if (pct + 2 < n && is_hex_digit(in[pct + 1]) && is_hex_digit(in[pct + 2])) {
      out.push_back(static_cast<char>(hex_value(in[pct + 1]) * 16 + hex_value(in[pct + 2])));
      i = pct + 3;
    } else {
      out.push_back('%');
      // Only the "%" is consumed, so "%%41" decodes to "%A".
      i = pct + 1;
    }
  }
}

}  // namespace url::detail
