#include "commands/arguments.h"

#include <charconv>
#include <cstdio>

namespace commands {

// The outer frame of the messages the readers return: key "path", command "save" and reason "r"
// give "invalid args `path` for command `save`: r".
std::string rejection(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

namespace {

std::string missing(std::string_view command, std::string_view key) {
  return rejection(command, key,
                   "command " + std::string(command) + " missing required key " + std::string(key));
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  return rejection(command, key,
                   "command " + std::string(command) + " expected a value for key " + std::string(key) +
                       " but the IPC call used a bytes payload");
}

// The number 5 where a string is wanted gives "invalid type: integer `5`, expected a string".
std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

// The value under key, or nothing. A non-object argument value has no keys.
const nlohmann::json* find(const Args& args, std::string_view key) {
  if (!args.object.is_object()) return nullptr;
  const auto it = args.object.find(key);
  // The pointer refers into args.object, so it is good only while that object is unchanged.
  return it == args.object.end() ? nullptr : &*it;
}

// Shortest digits that read back as the same number, written without exponent, with
// ".0" when nothing after the point is left: 1.0, 100.0, 1.5, 0.0000001.
std::string float_text(double value) {
  // The shortest scientific form of a double takes at most 24 characters, so the buffer cannot run
  // out.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  // The value must be finite: the text of an infinity or NaN has no exponent to split at.
  const std::size_t e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  const int exponent = std::stoi(std::string(text.substr(e + 1)));

  std::string out;
  if (mantissa.starts_with('-')) {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits.push_back(c);
  // Scientific form has one digit before its point, hence the 1. For 1.5 the text is "1.5e+00", so
  // digits is "15", point is 1 and the last branch gives "1.5".
  const int point = exponent + 1;  // digits before the decimal point
  // 1e-07 has point -6: six zeros follow "0.", then the digit 1, giving 0.0000001.
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // 1e+02 has the single digit 1 and point 3, so two zeros are added, giving 100.0. Zero itself
    // has digits "0" and point 1, giving 0.0.
    out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

// Code points that a quoted debug form writes as \u{...} although they are not ASCII
// controls: other controls, format characters and separators other than the space.
bool escaped_in_quotes(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD || c == 0x1680 || (c >= 0x2000 && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x2064) || c == 0x3000 || c == 0xFEFF;
}

// A string as a typed decoder quotes it in a message.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte alone decides the length of the UTF-8 sequence; continuation bytes are not
    // checked, so the text is expected to be valid UTF-8.
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // Keeps a sequence cut off at the end of the text from being read past it.
    length = std::min(length, text.size() - i);
    // The shift leaves the payload bits of the lead byte: mask 0x1F for two bytes, 0x0F for three,
    // 0x07 for four. The bytes C3 A9 give 3, then (3 << 6) | 0x29 = 0xE9.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    // The short escapes must be tried before escaped_in_quotes, which also holds for NUL, tab and
    // the line breaks.
    switch (c) {
      case U'\0': out += "\\0"; break;
      case U'\t': out += "\\t"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      default:
        if (escaped_in_quotes(c)) {
          char escape[16];
          std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c));
          out += escape;
        } else {
          out.append(text.substr(i, length));
        }
    }
    i += length;
  }
  return out + "\"";
}

}  // namespace

std::string describe_json_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    // Kept apart from the signed case so that numbers above the int64_t maximum are not printed as
    // negative.
    case nlohmann::json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    case nlohmann::json::value_t::string: return "string " + debug_quoted(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    case nlohmann::json::value_t::binary: return "byte array";
    case nlohmann::json::value_t::discarded: break;
  }
  // Reached only for a discarded value, the one case that breaks out of the switch.
  return "unit value";
}

std::optional<std::string> byte_element_mismatch(const nlohmann::json& element) {
  // is_number_integer is true for unsigned values as well, so this test goes first and the next
  // one sees signed values only. 256 gives "invalid value: integer `256`, expected u8".
  if (element.is_number_unsigned()) {
    if (element.get<std::uint64_t>() <= 255) return std::nullopt;
    return "invalid value: " + describe_json_value(element) + ", expected u8";
  }
  if (element.is_number_integer()) {
    const auto number = element.get<std::int64_t>();
    if (number >= 0 && number <= 255) return std::nullopt;
    return "invalid value: " + describe_json_value(element) + ", expected u8";
  }
  // Floating-point numbers end here even when whole: 1.0 is refused for its type, not its value.
  return invalid_type(element, "u8");
}

std::expected<std::string, std::string> required_string(const Args& args, std::string_view command,
                                                        std::string_view key) {
  if (args.raw_payload) return std::unexpected(bytes_payload(command, key));
  const nlohmann::json* value = find(args, key);
  if (!value) return std::unexpected(missing(command, key));
  // A null is present but no string, so it is reported as a wrong type and not as a missing key.
  if (!value->is_string()) return std::unexpected(rejection(command, key, invalid_type(*value, "a string")));
  return value->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> optional_string(const Args& args, std::string_view command,
                                                                       std::string_view key) {
  if (args.raw_payload) return std::unexpected(bytes_payload(command, key));
  const nlohmann::json* value = find(args, key);
  // An absent key and an explicit null both succeed with an empty optional; any other value that
  // is not a string is still an error.
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return std::unexpected(rejection(command, key, invalid_type(*value, "a string")));
  return value->get<std::string>();
}

std::expected<bool, std::string> required_bool(const Args& args, std::string_view command, std::string_view key) {
  if (args.raw_payload) return std::unexpected(bytes_payload(command, key));
  const nlohmann::json* value = find(args, key);
  if (!value) return std::unexpected(missing(command, key));
  if (!value->is_boolean()) return std::unexpected(rejection(command, key, invalid_type(*value, "a boolean")));
  return value->get<bool>();
}

std::expected<toolkit::UploadedBytes, std::string> uploaded_bytes(Args& args, std::string_view command,
                                                                  std::string_view key) {
  if (args.raw_payload) return std::unexpected(bytes_payload(command, key));
  if (key == streamed_bytes_key && args.bytes) {
    auto decoded = std::move(*args.bytes);
    args.bytes.reset();
    if (!decoded) return std::unexpected(rejection(command, key, decoded.error()));
    return std::move(*decoded);
  }
  const nlohmann::json* value = find(args, key);
  if (!value) return std::unexpected(missing(command, key));
  if (!value->is_array()) return std::unexpected(rejection(command, key, invalid_type(*value, "a sequence")));
  std::vector<unsigned char> bytes;
  bytes.reserve(value->size());
  for (const nlohmann::json& element : *value) {
    if (auto reason = byte_element_mismatch(element)) return std::unexpected(rejection(command, key, *reason));
    bytes.push_back(static_cast<unsigned char>(element.get<std::uint64_t>()));
  }
  return bytes;
}

std::expected<std::vector<unsigned char>, std::string> byte_array(Args& args, std::string_view command,
                                                                  std::string_view key) {
  auto bytes = uploaded_bytes(args, command, key);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto* memory = std::get_if<std::vector<unsigned char>>(&*bytes)) return std::move(*memory);
  return std::unexpected(rejection(command, key, "the bytes arrived into a file, which this command does not take"));
}

}  // namespace commands
