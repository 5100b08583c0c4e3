#pragma once
// Turns a call's argument JSON into Args. The `bytes` array is decoded as a stream
// straight into one byte vector, with no JSON value per element, so that a file of
// 100 MB is held about once while its JSON text is read.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "commands/arguments.h"
#include "toolkit/invoke.h"

namespace commands {

// The most text the arguments may take outside the `bytes` array (and its elements
// that are not numbers). The longest value a command reads is a URL: engines refuse
// addresses longer than 2 MiB, and JSON may spell each character as a six-character
// escape, so 12 MiB; a file name is far shorter. Values are held as they are read,
// so this also bounds what a call's other arguments cost.
inline constexpr std::size_t max_argument_text = std::size_t{16} * 1024 * 1024;
// The deepest nesting the arguments may have. No command reads anything deeper than
// the `bytes` array (2); the room above is for values a page adds that no command
// reads.
inline constexpr std::size_t max_argument_depth = 64;
// The longest number the arguments may hold, anywhere. No command reads a number of
// more than three digits (an element of `bytes`), and the longest number a page's
// JSON encoder writes is 24 characters (-2.2250738585072014e-308); the JSON library
// copies a number's text as it reads it (and once more into its error), so a longer
// one is refused before it gets there.
inline constexpr std::size_t max_argument_number = 32;

// A JSON text by RFC 8259, without a byte order mark.
bool is_json_text(std::string_view text);

// Fails for text that is not JSON (exactly where is_json_text is false) and for text
// beyond max_argument_text, max_argument_depth or max_argument_number, which is
// refused before anything of its size is built; every other JSON value is accepted
// (a value that is not an object simply has no keys). Arrays and objects that no
// command reads as such are checked, not built: they stand in Args as empty values
// of their kind.
std::expected<Args, std::string> decode_arguments(std::string_view json_text);

// The form in which `bytes` arrives already as raw bytes (in memory or in a hidden
// file), the other arguments as JSON.
std::expected<Args, std::string> decode_arguments_with_bytes(toolkit::UploadedBytes bytes,
                                                             std::string_view other_json);

// A call whose payload is raw bytes instead of an argument object.
Args raw_payload_arguments();

// A call's arguments in whichever form they came. The text is let go once read, so
// the values are held once, in Args.
std::expected<Args, std::string> decode_call_arguments(toolkit::CallArguments arguments);

}  // namespace commands
