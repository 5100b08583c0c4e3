/*
 * Classifies code points and checks whole UTF-8 texts. The text checks walk the input with
 * utf8_step, which tells how far to advance and whether those bytes are well-formed, and stop at
 * the first sequence that fails; the code point checks compare against fixed ranges.
 */
#include "platform/text.h"

#include "platform/utf8.h"

namespace platform {

bool is_valid_utf8(std::string_view text) {
  // utf8_step needs a non-empty view, which the loop condition guarantees; its length is at least
  // 1, so the walk ends.
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = utf8_step(text.substr(i));
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_format_character(char32_t c) {
  // Unicode 15.1, General_Category=Cf.
  static constexpr char32_t ranges[][2] = {
      {0xAD, 0xAD},         {0x600, 0x605},       {0x61C, 0x61C},       {0x6DD, 0x6DD},     {0x70F, 0x70F},
      {0x890, 0x891},       {0x8E2, 0x8E2},       {0x180E, 0x180E},     {0x200B, 0x200F},   {0x202A, 0x202E},
      {0x2060, 0x2064},     {0x2066, 0x206F},     {0xFEFF, 0xFEFF},     {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD},   {0x13430, 0x1343F},   {0x1BCA0, 0x1BCA3},   {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  for (const auto& range : ranges)
    if (c >= range[0] && c <= range[1]) return true;
  return false;
}

bool is_blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = utf8_step(text.substr(i));
    // Validity is tested first because utf8_decode expects a valid sequence.
    if (!step.valid || !is_white_space(utf8_decode(text.substr(i), step.length))) return false;
    i += step.length;
  }
  return true;
}

}  // namespace platform
