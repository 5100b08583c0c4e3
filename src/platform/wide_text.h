#pragma once
// UTF-8 <-> UTF-16, the one place where the Windows form turns the shell's texts into
// the system's wide texts and back. Ill-formed input (bytes that are no UTF-8, lone
// surrogates) becomes U+FFFD, as the Linux form treats file names and URLs.

#include <string>
#include <string_view>

namespace platform {

std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);

// No lone surrogate: the text converts to UTF-8 without a U+FFFD of its own making.
bool is_well_formed_utf16(std::u16string_view text);

}  // namespace platform
