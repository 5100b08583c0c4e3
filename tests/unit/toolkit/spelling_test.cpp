#include "toolkit/spelling.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::string> languages(std::vector<std::string> names) { return toolkit::spelling_languages(names); }

}  // namespace

// The locale names as the system gives them, in order of preference, to dictionary
// names: what the C locale has, what an encoding or a modifier adds, is no language.
TEST(SpellingLanguages, FromTheLocaleNames) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(languages({"zh_CN.UTF-8", "zh_CN", "zh.UTF-8", "zh", "C"}), (Names{"zh_CN", "zh"}));
  EXPECT_EQ(languages({"de_DE.UTF-8@euro", "de_DE@euro", "de_DE", "de", "en_GB", "en", "C"}),
            (Names{"de_DE", "de", "en_GB", "en"}));
  EXPECT_EQ(languages({"sr_RS@latin", "sr_RS", "sr@latin", "sr", "C"}), (Names{"sr_RS", "sr"}));
  EXPECT_EQ(languages({"C.UTF-8", "C", "POSIX"}), Names{});
  EXPECT_EQ(languages({"", ".UTF-8", "../../etc", "en_US"}), (Names{"en_US"}));
}
