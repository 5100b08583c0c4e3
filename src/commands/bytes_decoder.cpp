#include "commands/bytes_decoder.h"

#include <optional>

#include "platform/text.h"

namespace commands {
namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// The JSON library ends its input at a NUL and skips a leading byte order mark;
// neither belongs in a JSON text, and a page's serialiser writes neither.
bool free_of_nul_and_mark(std::string_view text) {
  return text.find('\0') == std::string_view::npos && !text.starts_with(byte_order_mark);
}

// What a JSON number is spelt with. Outside strings a run of these is a number (the
// literals hold one "e" each, and structure breaks every run).
bool is_number_character(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Text that stands in a JSON string as it is: no escape, no control character,
// well-formed UTF-8.
bool plain_string(std::string_view text) {
  for (char c : text)
    if (c == '\\' || c == '"' || static_cast<unsigned char>(c) < 0x20) return false;
  return platform::is_valid_utf8(text);
}

// Walks the top-level object and the `bytes` array itself; every other value, and any
// array element that is not a plain small integer, is handed whole to the JSON
// library, which validates it strictly. So nothing is accepted that is not JSON.
class Decoder {
 public:
  explicit Decoder(std::string_view text) : text_(text) {}

  std::expected<Args, std::string> run() {
    Args args;
    skip_space();
    if (!eat('{')) {
      // Not an object: no keys to read, only the text to judge, within the limits.
      const std::size_t start = pos_;
      (void)parse_value(0, false);
      if (limit_error_) return failure();
      pos_ = start;
      if (!is_json_text(text_)) return syntax_error();
      return args;
    }
    skip_space();
    if (!eat('}')) {
      for (;;) {
        skip_space();
        if (peek() != '"') return syntax_error();
        const auto key = parse_value(1);
        if (!key) return failure();
        skip_space();
        if (!eat(':')) return syntax_error();
        skip_space();
        const std::string name = key->get<std::string>();
        if (name == streamed_bytes_key && peek() == '[') {
          auto bytes = decode_byte_array();
          if (!bytes) return failure();
          args.bytes = std::move(*bytes);
          args.object.erase(name);
        } else {
          auto value = parse_value(1);
          if (!value) return failure();
          args.object[name] = std::move(*value);
          // Of repeated keys the last counts, as in any JSON object.
          if (name == streamed_bytes_key) args.bytes.reset();
        }
        skip_space();
        if (eat(',')) continue;
        if (eat('}')) break;
        return syntax_error();
      }
    }
    skip_space();
    if (pos_ != text_.size()) return syntax_error();
    return args;
  }

 private:
  using ByteResult = std::expected<std::vector<unsigned char>, std::string>;

  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  bool eat(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }

  void skip_space() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
      ++pos_;
    }
  }

  std::unexpected<std::string> syntax_error() const {
    return std::unexpected("invalid JSON in the command arguments near byte " + std::to_string(pos_));
  }

  // A limit's refusal, else the syntax error at pos_.
  std::unexpected<std::string> failure() const {
    if (limit_error_) return std::unexpected(*limit_error_);
    return syntax_error();
  }

  std::string_view number_too_long() {
    limit_error_ = "the arguments hold a number longer than " + std::to_string(max_argument_number) + " characters";
    return {};
  }

  // The extent of the value at pos_, found without judging it; empty when none starts
  // there, when it nests deeper than `depth_left` or when it holds a number longer
  // than max_argument_number (limit_error_ says so).
  std::string_view value_extent(std::size_t depth_left) {
    const std::size_t start = pos_;
    const char first = peek();
    if (first == '"' || first == '[' || first == '{') {
      std::size_t depth = 0;
      std::size_t number_run = 0;  // characters of a number in a row, outside strings
      bool in_string = false;
      while (pos_ < text_.size()) {
        const char c = text_[pos_++];
        if (in_string) {
          if (c == '\\') {
            ++pos_;
          } else if (c == '"') {
            in_string = false;
            if (depth == 0) break;
          }
          continue;
        }
        number_run = is_number_character(c) ? number_run + 1 : 0;
        if (number_run > max_argument_number) return number_too_long();
        if (c == '"') {
          in_string = true;
        } else if (c == '[' || c == '{') {
          if (++depth > depth_left) {
            limit_error_ = "the arguments nest deeper than " + std::to_string(max_argument_depth) + " levels";
            return {};
          }
        } else if ((c == ']' || c == '}') && --depth == 0) {
          break;
        }
      }
      pos_ = std::min(pos_, text_.size());
    } else {
      while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c == ',' || c == ']' || c == '}' || c == ' ' || c == '\n' || c == '\r' || c == '\t') break;
        ++pos_;
      }
      if (pos_ - start > max_argument_number && (first == '-' || (first >= '0' && first <= '9')))
        return number_too_long();
    }
    return text_.substr(start, pos_ - start);
  }

  // The value at pos_, inside `depth` levels. Strings and arrays or objects count
  // against the text limit (numbers and literals build nothing of their size), and
  // the limits are checked before anything is built. An array or an object is only
  // checked, with no tree: it becomes an empty value of its kind, which is all that
  // a command or a rejection text reads of it. `build` false only checks.
  std::optional<nlohmann::json> parse_value(std::size_t depth, bool build = true) {
    const std::string_view extent = value_extent(max_argument_depth - depth);
    if (extent.empty() || !free_of_nul_and_mark(extent)) return std::nullopt;
    const char first = extent.front();
    const bool container = first == '[' || first == '{';
    if (container || first == '"') {
      outside_ += extent.size();
      if (outside_ > max_argument_text) {
        limit_error_ = "the arguments take more than " + std::to_string(max_argument_text) +
                       " bytes of text besides the `bytes` array";
        return std::nullopt;
      }
    }
    if (container || !build) {
      if (!nlohmann::json::accept(extent.begin(), extent.end())) return std::nullopt;
      if (!build) return nlohmann::json();
      return first == '[' ? nlohmann::json::array() : nlohmann::json::object();
    }
    // A string without escapes is its own text: taken as it is, it is held once
    // (the JSON library's reader would hold it up to three times on the way).
    if (first == '"' && extent.size() >= 2 && extent.back() == '"') {
      const std::string_view inner = extent.substr(1, extent.size() - 2);
      if (plain_string(inner)) return nlohmann::json(std::string(inner));
    }
    nlohmann::json value = nlohmann::json::parse(extent.begin(), extent.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  }

  // Reads the array at pos_ into bytes. The outer result fails only for text that is
  // not JSON; the inner one carries the first element that is not a byte.
  std::optional<ByteResult> decode_byte_array() {
    ++pos_;  // '['
    std::vector<unsigned char> bytes;
    // Each element takes at least two characters of text. Pages of this bound that
    // are never written are never touched, so the excess costs no memory.
    bytes.reserve((text_.size() - pos_) / 2 + 1);
    std::optional<std::string> mismatch;
    skip_space();
    if (eat(']')) return ByteResult(std::move(bytes));
    for (;;) {
      // After a mismatch the rest is only checked, still the quick way where it can be.
      if (run_of_plain_bytes(mismatch ? nullptr : &bytes)) break;
      skip_space();
      int value = small_integer();
      if (value < 0) {
        const std::size_t start = pos_;
        auto element = parse_value(2);
        if (!element) return std::nullopt;
        std::optional<std::string> reason;
        if (text_[start] == '-' && element->is_number_integer() && element->get<std::int64_t>() == 0) {
          reason = "invalid type: floating point `-0.0`, expected u8";  // "-0" reads as a float
        } else {
          reason = byte_element_mismatch(*element);
        }
        if (reason && !mismatch) {
          mismatch = std::move(reason);
          std::vector<unsigned char>().swap(bytes);
        }
        if (!reason) value = element->get<int>();
      }
      if (!mismatch && value >= 0) bytes.push_back(static_cast<unsigned char>(value));
      skip_space();
      if (eat(',')) continue;
      if (eat(']')) break;
      return std::nullopt;
    }
    if (mismatch) return ByteResult(std::unexpected(std::move(*mismatch)));
    return ByteResult(std::move(bytes));
  }

  // Takes elements written as "D," "DD," or "DDD," (0..255, no white space), the way
  // a page's JSON encoder writes them, until something else comes; true when that
  // was the array's closing bracket. Everything else is left to the careful way.
  // Without `bytes` the elements are only checked.
  bool run_of_plain_bytes(std::vector<unsigned char>* bytes) {
    const char* const begin = text_.data();
    const char* p = begin + pos_;
    const char* const limit = begin + text_.size() - std::min<std::size_t>(text_.size(), 4);
    while (p < limit) {
      const unsigned d0 = static_cast<unsigned char>(p[0]) - '0';
      const unsigned d1 = static_cast<unsigned char>(p[1]) - '0';
      unsigned value;
      const char* next;
      if (d0 > 9) break;
      if (d1 > 9) {
        value = d0, next = p + 1;
      } else {
        const unsigned d2 = static_cast<unsigned char>(p[2]) - '0';
        if (d0 == 0) break;
        if (d2 > 9) {
          value = d0 * 10 + d1, next = p + 2;
        } else {
          value = d0 * 100 + d1 * 10 + d2, next = p + 3;
          if (value > 255) break;
        }
      }
      if (*next == ',') {
        if (bytes) bytes->push_back(static_cast<unsigned char>(value));
        p = next + 1;
      } else if (*next == ']') {
        if (bytes) bytes->push_back(static_cast<unsigned char>(value));
        pos_ = static_cast<std::size_t>(next + 1 - begin);
        return true;
      } else {
        break;
      }
    }
    pos_ = static_cast<std::size_t>(p - begin);
    return false;
  }

  // An integer 0..255 written plainly at pos_ (advancing past it), else -1 with
  // pos_ unchanged. Anything longer or unusual goes the careful way.
  int small_integer() {
    const std::size_t left = text_.size() - pos_;
    if (left < 4) return -1;
    const auto digit = [&](std::size_t k) {
      const char c = text_[pos_ + k];
      return c >= '0' && c <= '9' ? c - '0' : -1;
    };
    const auto ends_number = [&](std::size_t k) {
      const char c = text_[pos_ + k];
      return c == ',' || c == ']' || c == ' ' || c == '\n' || c == '\r' || c == '\t';
    };
    const int d0 = digit(0);
    if (d0 < 0) return -1;
    if (ends_number(1)) return (pos_ += 1, d0);
    if (d0 == 0) return -1;
    const int d1 = digit(1);
    if (d1 < 0) return -1;
    if (ends_number(2)) return (pos_ += 2, d0 * 10 + d1);
    const int d2 = digit(2);
    if (d2 < 0 || !ends_number(3)) return -1;
    const int value = d0 * 100 + d1 * 10 + d2;
    if (value > 255) return -1;
    pos_ += 3;
    return value;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t outside_ = 0;  // text of strings, arrays and objects read outside the bytes
  std::optional<std::string> limit_error_;
};

}  // namespace

bool is_json_text(std::string_view text) { return free_of_nul_and_mark(text) && nlohmann::json::accept(text); }

std::expected<Args, std::string> decode_arguments(std::string_view json_text) { return Decoder(json_text).run(); }

std::expected<Args, std::string> decode_arguments_with_bytes(toolkit::UploadedBytes bytes,
                                                             std::string_view other_json) {
  auto args = decode_arguments(other_json);
  if (!args) return args;
  if (args->object.is_object()) args->object.erase(std::string(streamed_bytes_key));
  args->bytes = std::move(bytes);
  return args;
}

Args raw_payload_arguments() {
  Args args;
  args.raw_payload = true;
  return args;
}

std::expected<Args, std::string> decode_call_arguments(toolkit::CallArguments arguments) {
  if (auto* json = std::get_if<toolkit::JsonArguments>(&arguments)) return decode_arguments(json->json);
  if (auto* apart = std::get_if<toolkit::ArgumentsWithBytes>(&arguments))
    return decode_arguments_with_bytes(std::move(apart->bytes), apart->json);
  return raw_payload_arguments();
}

}  // namespace commands
