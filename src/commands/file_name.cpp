#include "commands/file_name.h"

#include <vector>

#include "platform/text.h"

namespace commands {
namespace {

// An ill-formed byte is carried through as this value plus the byte, so that the
// cleaning neither drops nor alters what it does not understand.
constexpr char32_t raw_byte_base = 0x110000;

// Length of the well-formed UTF-8 sequence at i, or 0 if the bytes there are not one.
std::size_t sequence_length(std::string_view text, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = at(i);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + 1 >= text.size() || at(i + 1) < low || at(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if (i + k >= text.size() || (at(i + k) & 0xC0) != 0x80) return 0;
  return length;
}

char32_t decode_at(std::string_view text, std::size_t i, std::size_t length) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  if (length == 1) return at(i);
  char32_t c = at(i) & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (at(i + k) & 0x3F);
  return c;
}

std::vector<char32_t> decode(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = sequence_length(text, i);
    if (length == 0) {
      out.push_back(raw_byte_base + static_cast<unsigned char>(text[i]));
      ++i;
    } else {
      out.push_back(decode_at(text, i, length));
      i += length;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c >= raw_byte_base) {
    out.push_back(static_cast<char>(c - raw_byte_base));
  } else if (c < 0x80) {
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

bool is_space(char32_t c) { return c < raw_byte_base && platform::is_white_space(c); }

bool is_replaced(char32_t c) {
  switch (c) {
    case U'"': case U'*': case U'/': case U':': case U'<':
    case U'>': case U'?': case U'\\': case U'|':
      return true;
    default:
      return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  }
}

template <typename Pred>
void trim(std::vector<char32_t>& text, Pred drop) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && drop(text[begin])) ++begin;
  while (end > begin && drop(text[end - 1])) --end;
  text = std::vector<char32_t>(text.begin() + static_cast<std::ptrdiff_t>(begin),
                               text.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace

std::string clean_file_name(std::optional<std::string_view> suggested) {
  std::vector<char32_t> name = decode(suggested.value_or(default_download_name));
  trim(name, is_space);
  for (char32_t& c : name)
    if (is_replaced(c)) c = U'_';

  std::vector<char32_t> joined;
  joined.reserve(name.size());
  bool pending_space = false;
  for (char32_t c : name) {
    if (is_space(c)) {
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) joined.push_back(U' ');
    pending_space = false;
    joined.push_back(c);
  }

  trim(joined, is_space);
  trim(joined, [](char32_t c) { return c == U'.'; });
  if (joined.empty()) return std::string(default_download_name);
  std::string out;
  out.reserve(joined.size());
  for (char32_t c : joined) append_utf8(out, c);
  return out;
}

FileNameParts split_file_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::string candidate_name(const FileNameParts& parts, std::uint64_t counter) {
  if (counter == 0) return parts.stem + parts.extension;
  return parts.stem + "-" + std::to_string(counter) + parts.extension;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = sequence_length(bytes, i);
    if (length != 0) {
      out.append(bytes.substr(i, length));
      i += length;
      continue;
    }
    // One U+FFFD per maximal ill-formed subpart: a lead byte and the continuation
    // bytes that still fit it.
    std::size_t skip = 1;
    const unsigned char lead = at(i);
    if (lead >= 0xC2 && lead <= 0xF4 && i + 1 < bytes.size()) {
      unsigned char low = 0x80, high = 0xBF;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
      const std::size_t length_wanted = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      if (at(i + 1) >= low && at(i + 1) <= high) {
        skip = 2;
        while (skip < length_wanted && i + skip < bytes.size() && (at(i + skip) & 0xC0) == 0x80) ++skip;
      }
    }
    out.append("\xEF\xBF\xBD");
    i += skip;
  }
  return out;
}

}  // namespace commands
