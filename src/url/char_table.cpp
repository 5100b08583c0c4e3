/*
 * Builds the table that gives each byte value its class bits, so a scanning loop can test several
 * classes with one lookup and one mask. The bits accumulate: "/" ends up in the userinfo,
 * component and form sets and is also a slash and a forbidden host character.
 */
#include "url/char_table.h"

#include <string_view>

namespace url::detail {

namespace {

constexpr std::array<std::uint32_t, 256> make_table() {
  std::array<std::uint32_t, 256> t{};
  auto add = [&t](std::string_view chars, std::uint32_t classes) {
    // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
    for (char c : chars) t[static_cast<unsigned char>(c)] |= classes;
  };
  // The eight percent-encode sets fill exactly the low byte, so a new set would need this mask
  // changed.
  constexpr std::uint32_t all_sets = 0xFF;
  for (int c = 0; c < 0x20; ++c) t[c] |= all_sets | kForbiddenDomain;
  t[0x7F] |= all_sets | kForbiddenDomain;
  for (int c = 0x80; c < 0x100; ++c) t[c] |= all_sets | kNeedsIdna;
  // Each encode set is the previous one plus some characters; per character the
  // table lists every set that holds it.
  add(" \"<>", kFragmentSet | kQuerySet | kSpecialQuerySet | kPathSet | kUserinfoSet |
                   kComponentSet | kFormSet);
  add("`", kFragmentSet | kPathSet | kUserinfoSet | kComponentSet | kFormSet);
  add("#", kQuerySet | kSpecialQuerySet | kPathSet | kUserinfoSet | kComponentSet | kFormSet);
  add("'", kSpecialQuerySet | kFormSet);
  add("?^{}", kPathSet | kUserinfoSet | kComponentSet | kFormSet);
  add("/:;=@[\\]|", kUserinfoSet | kComponentSet | kFormSet);
  add("$%&+,", kComponentSet | kFormSet);
  add("!()~", kFormSet);

  add("/", kSlash);
  add("\\", kBackslash);
  add("?", kQuestion);
  add("#", kHash);
  add(":", kColon);
  add("[]", kBracket);

  // The explicit length is needed because the list starts with a NUL, at which a plain string
  // literal would end; it must follow any change to the list.
  constexpr std::string_view forbidden_host("\0\t\n\r #/:<>?@[\\]^|", 17);
  add(forbidden_host, kForbiddenHost | kForbiddenDomain);
  add("%", kForbiddenDomain | kNeedsIdna);
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kUpper | kSchemeChar;
  for (int c = 'a'; c <= 'z'; ++c) t[c] |= kSchemeChar;
  for (int c = '0'; c <= '9'; ++c) t[c] |= kSchemeChar;
  add("+-.", kSchemeChar);
  add("@", kAt);
  return t;
}

}  // namespace

// make_table is constexpr, so the table is filled before any dynamic initialisation can read it.
const std::array<std::uint32_t, 256> kCharTable = make_table();

}  // namespace url::detail
