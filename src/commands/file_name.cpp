#include "commands/file_name.h"

#include <vector>

#include "platform/text.h"
#include "platform/utf8.h"

namespace commands {
namespace {

// An ill-formed byte is carried through as this value plus the byte, so that the
// cleaning neither drops nor alters what it does not understand.
constexpr char32_t raw_byte_base = 0x110000;

// The bytes of the character at the start of `text`, or 1 for an ill-formed byte:
// the units in which decode() reads a name.
std::size_t unit_length(std::string_view text) {
  const platform::Utf8Step step = platform::utf8_step(text);
  return step.valid ? step.length : 1;
}

std::vector<char32_t> decode(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const platform::Utf8Step step = platform::utf8_step(text.substr(i));
    if (!step.valid) {
      out.push_back(raw_byte_base + static_cast<unsigned char>(text[i]));
      ++i;
    } else {
      out.push_back(platform::utf8_decode(text.substr(i), step.length));
      i += step.length;
    }
  }
  return out;
}

// The first and the last `kept` bytes of `text`, each cut at a unit boundary (the
// head after its last whole unit, the end before its first).
std::string head_and_end(std::string_view text, std::size_t kept) {
  std::size_t head = 0;
  while (head < kept) head += unit_length(text.substr(head));
  std::size_t end = head;
  while (end < text.size() - kept) end += unit_length(text.substr(end));
  std::string out(text.substr(0, head));
  out.append(text.substr(end));
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c >= raw_byte_base) {
    out.push_back(static_cast<char>(c - raw_byte_base));
  } else {
    platform::append_code_point(out, c);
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

bool is_raw(char32_t c) { return c >= raw_byte_base; }

// Drops format characters. Where one stood between two ill-formed bytes, "_" stands
// instead: the bytes would otherwise meet and could spell a character that the
// cleaning replaces, such as a control (0xC2, U+FEFF, 0x85 would give U+0085).
std::vector<char32_t> without_format_characters(const std::vector<char32_t>& text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  bool dropped = false;
  for (char32_t c : text) {
    if (!is_raw(c) && platform::is_format_character(c)) {
      dropped = true;
      continue;
    }
    if (dropped && is_raw(c) && !out.empty() && is_raw(out.back())) out.push_back(U'_');
    dropped = false;
    out.push_back(c);
  }
  return out;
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

std::string clean_file_name(std::optional<std::string_view> suggested, std::size_t kept_end_bytes) {
  std::string_view text = suggested.value_or(default_download_name);
  // The middle of a long name never reaches the file name: left out before anything
  // of the name's size is built. The cleaning that follows makes of the join what
  // it makes of any text.
  std::string cut;
  if (text.size() / 2 > kept_end_bytes) text = cut = head_and_end(text, kept_end_bytes);
  std::vector<char32_t> name = without_format_characters(decode(text));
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

namespace {

// The longest start of `text` of at most `max_bytes` that ends at a character
// boundary, without the spaces and dots the cut uncovers.
std::string shortened(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  if (end == 0) end = max_bytes;  // no boundary at all in ill-formed bytes: cut them anyway
  while (end > 1 && (text[end - 1] == ' ' || text[end - 1] == '.')) --end;
  return std::string(text.substr(0, end));
}

}  // namespace

std::string candidate_name(const FileNameParts& parts, std::uint64_t counter, std::size_t max_bytes) {
  const std::string kept = (counter == 0 ? "" : "-" + std::to_string(counter)) + parts.mark;
  if (parts.stem.size() + kept.size() + parts.extension.size() <= max_bytes)
    return parts.stem + kept + parts.extension;
  if (!parts.mark.empty() && kept.size() >= max_bytes)
    return candidate_name({parts.stem, parts.mark + parts.extension, ""}, counter, max_bytes);
  const std::size_t room = max_bytes - std::min(max_bytes, kept.size());
  // Room for at least a few characters of the stem, or the extension goes too.
  if (parts.extension.size() + 16 > room) return shortened(parts.stem + parts.extension, room) + kept;
  return shortened(parts.stem, room - parts.extension.size()) + kept + parts.extension;
}

std::string lossy_utf8(std::string_view bytes) { return platform::replace_invalid_utf8(bytes); }

}  // namespace commands
