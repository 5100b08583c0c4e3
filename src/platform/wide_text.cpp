/*
 * Converts text between UTF-8 and UTF-16 and checks UTF-16 for lone surrogates. Both directions
 * pass through single code points, with the shared UTF-8 decoder and encoder on one side and
 * surrogate arithmetic on the other; ill-formed input is replaced instead of reported.
 */
#include "platform/wide_text.h"

#include "platform/utf8.h"

namespace platform {

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Step step = utf8_step(text);
    const char32_t c = step.valid ? utf8_decode(text, step.length) : U'\uFFFD';
    if (c >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600: its upper ten bits give D83D, its lower ten DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    text.remove_prefix(step.length);
  }
  return out;
}

namespace {

// The surrogate pair that starts at text[i], if there is one.
bool starts_pair(std::u16string_view text, std::size_t i) {
  return text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
         text[i + 1] <= 0xDFFF;
}

}  // namespace

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (starts_pair(text, i)) {
      // The pre-increment steps onto the low surrogate, so the loop's own increment then passes
      // the whole pair.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate names no character
    }
    append_code_point(out, c);
  }
  return out;
}

bool is_well_formed_utf16(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (starts_pair(text, i)) {
      ++i;
    } else if (text[i] >= 0xD800 && text[i] <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

}  // namespace platform
