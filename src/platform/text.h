#pragma once
// Unicode facts the shell needs about texts from the environment and from pages.

#include <string_view>

namespace platform {

bool is_valid_utf8(std::string_view text);
// Code points with the Unicode White_Space property.
bool is_white_space(char32_t c);
// Code points of general category Cf (format characters: bidirectional controls,
// zero-width characters, the byte order mark, tags), which change how a text shows
// without showing themselves.
bool is_format_character(char32_t c);
// True when the (valid UTF-8) text is empty or white space only.
bool is_blank(std::string_view text);

}  // namespace platform
