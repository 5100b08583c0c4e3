#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WideText, Utf8ToUtf16ReplacesEachIllFormedSequenceWithOneReplacementCharacter) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"", u""},
      {"report.pdf", u"report.pdf"},
      {"\xE6\x8A\xA5\xE5\x91\x8A \xC3\xA9", u"报告 é"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},                  // a surrogate pair
      {"a\xFF" "b", u"a\uFFFDb"},                           // a stray byte
      {"\xF0\x9F\x98" "x", u"\uFFFDx"},                     // a cut sequence is one U+FFFD
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},              // an encoded surrogate: each byte
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                        // an overlong form
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},    // above U+10FFFF
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::utf8_to_utf16(c.utf8), c.utf16) << c.utf8;
}

TEST(WideText, Utf16ToUtf8ReplacesLoneSurrogates) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
  };
  const Case cases[] = {
      {u"", ""},
      {u"Downloads", "Downloads"},
      {u"下载\U0001F600", "\xE4\xB8\x8B\xE8\xBD\xBD\xF0\x9F\x98\x80"},
      {std::u16string{u'a', char16_t(0xD800), u'b'}, "a\xEF\xBF\xBD" "b"},       // high surrogate alone
      {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // reversed pair
      {std::u16string{u'x', char16_t(0xDBFF)}, "x\xEF\xBF\xBD"},                 // high surrogate at the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::utf16_to_utf8(c.utf16), c.utf8);
    // Well-formed exactly when the conversion made no U+FFFD of its own.
    EXPECT_EQ(platform::is_well_formed_utf16(c.utf16), c.utf8.find("\xEF\xBF\xBD") == std::string::npos);
  }
}

}  // namespace
