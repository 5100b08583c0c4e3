#include "commands/file_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using commands::clean_file_name;

TEST(CleanFileName, Table) {
  struct Case {
    std::optional<std::string> suggested;
    std::string expected;
  };
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"a/b:c?.txt", "a_b_c_.txt"},
      {"  quarterly   results.xlsx  ", "quarterly results.xlsx"},
      {".bashrc", "bashrc"},
      {"notes.", "notes"},
      {"...", "vontaro-download"},
      {std::nullopt, "vontaro-download"},
      {"", "vontaro-download"},
      {"   ", "vontaro-download"},
      {"\u3000\u00a0\u2003", "vontaro-download"},
      {"季度报告.pdf", "季度报告.pdf"},
      {"\"*<>|\\", "______"},
      // controls inside the name are replaced before the white-space runs are joined
      {"a\tb\nc\x01" "d\x7f" "e", "a_b_c_d_e"},
      {"a\u0085b\u009fc", "a_b_c"},
      // trimmed first, so outer tabs vanish instead of turning into underscores
      {"\tname\n", "name"},
      {"a\u2003\u3000b", "a b"},
      // the dot trim uncovers spaces, and those stay
      {". a .", " a "},
      {"..x..", "x"},
      {"name with.many.dots.", "name with.many.dots"},
  };
  for (const Case& c : cases) {
    const auto suggested = c.suggested ? std::optional<std::string_view>(*c.suggested) : std::nullopt;
    EXPECT_EQ(clean_file_name(suggested), c.expected) << (c.suggested ? *c.suggested : "<none>");
  }
}

TEST(CleanFileName, KeepsIllFormedBytesAsTheyAre) {
  EXPECT_EQ(clean_file_name(std::string_view("a\xff b\xc3")), "a\xff b\xc3");
}

TEST(SplitFileName, SplitsAtTheLastDotWithTextOnBothSides) {
  struct Case {
    const char* name;
    const char* stem;
    const char* extension;
  };
  const Case cases[] = {
      {"report.pdf", "report", ".pdf"},
      {"archive.tar.gz", "archive.tar", ".gz"},
      {"README", "README", ""},
      {".hidden", ".hidden", ""},
      {"trailing.", "trailing.", ""},
      {"a.b", "a", ".b"},
  };
  for (const Case& c : cases) {
    const auto parts = commands::split_file_name(c.name);
    EXPECT_EQ(parts.stem, c.stem) << c.name;
    EXPECT_EQ(parts.extension, c.extension) << c.name;
  }
  const commands::FileNameParts parts{"archive.tar", ".gz"};
  EXPECT_EQ(commands::candidate_name(parts, 0), "archive.tar.gz");
  EXPECT_EQ(commands::candidate_name(parts, 1), "archive.tar-1.gz");
  EXPECT_EQ(commands::candidate_name(parts, 12), "archive.tar-12.gz");
}

TEST(LossyUtf8, ReplacesEachMaximalIllFormedPart) {
  EXPECT_EQ(commands::lossy_utf8("plain/文件"), "plain/文件");
  EXPECT_EQ(commands::lossy_utf8("a\xff" "b"), "a\uFFFD" "b");
  EXPECT_EQ(commands::lossy_utf8("a\xe6\x96" "b"), "a\uFFFD" "b");        // truncated three-byte form
  EXPECT_EQ(commands::lossy_utf8("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // a surrogate is never well-formed
  EXPECT_EQ(commands::lossy_utf8("\xc0\xaf"), "\uFFFD\uFFFD");            // overlong
}
