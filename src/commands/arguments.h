#pragma once
// A page call's arguments and their decoding into the values a command takes. A
// value that does not fit is rejected with the text a typed JSON decoder gives:
// "invalid args `KEY` for command `CMD`: REASON".

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "toolkit/invoke.h"

namespace commands {

// The key whose byte array may be decoded ahead of the rest (streamed or sent raw).
inline constexpr std::string_view streamed_bytes_key = "bytes";

struct Args {
  // The argument object, without `bytes` when that was decoded ahead.
  nlohmann::json object = nlohmann::json::object();
  // `bytes` apart from the object: decoded ahead (its bytes, or the reason its first
  // element does not fit), or sent as raw bytes, in memory or in a hidden file.
  std::optional<std::expected<toolkit::UploadedBytes, std::string>> bytes;
  // The call carried a raw byte payload instead of an argument object.
  bool raw_payload = false;
};

// "invalid args `KEY` for command `CMD`: REASON".
std::string rejection(std::string_view command, std::string_view key, std::string_view reason);

std::expected<std::string, std::string> required_string(const Args& args, std::string_view command,
                                                        std::string_view key);
// Absent or null: no text.
std::expected<std::optional<std::string>, std::string> optional_string(const Args& args, std::string_view command,
                                                                       std::string_view key);
std::expected<bool, std::string> required_bool(const Args& args, std::string_view command, std::string_view key);
// Moves the bytes out of args, so a large array is held only once: in memory, or
// the hidden file they arrived into.
std::expected<toolkit::UploadedBytes, std::string> uploaded_bytes(Args& args, std::string_view command,
                                                                  std::string_view key);
// The same for a command that takes its bytes in memory only.
std::expected<std::vector<unsigned char>, std::string> byte_array(Args& args, std::string_view command,
                                                                  std::string_view key);

// How a typed decoder names a JSON value in its messages: "null", "boolean `true`",
// "integer `5`", "floating point `1.0`", "string \"a\"", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

// The reason for one array element that is not a byte, or nothing when it is one.
std::optional<std::string> byte_element_mismatch(const nlohmann::json& element);

}  // namespace commands
