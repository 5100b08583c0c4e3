#pragma once
// Turns a call's argument JSON into Args. The `bytes` array is decoded as a stream
// straight into one byte vector, with no JSON value per element, so that a file of
// 100 MB is held about once while its JSON text is read.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "commands/arguments.h"

namespace commands {

// A JSON text by RFC 8259, without a byte order mark.
bool is_json_text(std::string_view text);

// Fails only for text that is not JSON (exactly where is_json_text is false); every JSON value is accepted (a value that
// is not an object simply has no keys).
std::expected<Args, std::string> decode_arguments(std::string_view json_text);

// The form in which `bytes` arrives already as raw bytes, the other arguments as JSON.
std::expected<Args, std::string> decode_arguments_with_bytes(std::vector<unsigned char> bytes,
                                                             std::string_view other_json);

// A call whose payload is raw bytes instead of an argument object.
Args raw_payload_arguments();

}  // namespace commands
