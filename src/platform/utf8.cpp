/*
 * Decodes and encodes UTF-8 one sequence at a time. utf8_step measures and judges the sequence at
 * the front of a text, utf8_decode turns an accepted one into a code point, and the scrubbing
 * functions copy text while replacing what was rejected. Callers advance by the reported length,
 * valid or not.
 */
#include "platform/utf8.h"

namespace platform {

Utf8Step utf8_step(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {1, true};
  std::size_t needed = 0;
  // Only the second byte can have a narrowed range: after E0 it starts at A0 and after F0 at 90,
  // which shuts out overlong forms.
  unsigned char lower = 0x80, upper = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    needed = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    needed = 2;
    if (b0 == 0xE0) lower = 0xA0;
    if (b0 == 0xED) upper = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    needed = 3;
    if (b0 == 0xF0) lower = 0x90;
    if (b0 == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false};
  }
  std::size_t i = 1;
  for (; i <= needed; ++i) {
    // A cut-off sequence consumes just the bytes present: E2 82 at the end gives length 2,
    // invalid.
    if (i >= s.size()) return {i, false};
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < lower || b > upper) return {i, false};  // that byte starts the next sequence
    lower = 0x80;
    upper = 0xBF;
  }
  return {i, true};
}

char32_t utf8_decode(std::string_view s, std::size_t length) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  if (length == 1) return at(0);
  // The mask keeps the lead byte's payload: for length 3 it is 0x0F, so E2 82 AC gives 0x2, then
  // 0x82, then 0x20AC.
  char32_t c = at(0) & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (at(k) & 0x3F);
  return c;
}

std::string replace_invalid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  append_utf8_scrubbed(out, s);
  return out;
}

void append_utf8_scrubbed(std::string& out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // ASCII runs are copied in one append, without a decoder call for each byte.
    std::size_t run = i;
    while (run < s.size() && static_cast<unsigned char>(s[run]) < 0x80) ++run;
    out.append(s, i, run - i);
    i = run;
    if (i == s.size()) break;
    const Utf8Step step = utf8_step(s.substr(i));
    if (step.valid) {
      out.append(s, i, step.length);
    } else {
      out.append(replacement_utf8);
    }
    i += step.length;
  }
}

void append_code_point(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace platform
