/*
 * Follows a suggested download name through the steps that make it a file name: clean_file_name
 * removes or replaces characters, split_file_name separates the extension, and candidate_name
 * joins the parts again with a counter and an optional mark within a byte limit. Lengths are
 * counted in UTF-8 bytes, while cuts fall between characters. lossy_utf8 is tested apart, as the
 * function that turns ill-formed bytes into U+FFFD.
 */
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
  // Together the rows fix the order of the steps: drop format characters, trim white space,
  // replace controls and reserved characters, join runs of spaces, and trim dots last. If nothing
  // remains, the fallback name is used. The control-character literal is split because d and e are
  // hex digits and would be taken into the escape before them.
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
      // format characters go: nothing may show a name other than the one it has
      {"invoice\u202Efdp.sh", "invoicefdp.sh"},
      {"a\u200Bb\u200Dc\uFEFF.txt", "abc.txt"},
      {"\u2066x\u2069\u061C\u00AD\U000E0041.pdf", "x.pdf"},
      {"\u200E\u200E report.pdf\u200F ", "report.pdf"},  // gone before the trim
  };
  for (const Case& c : cases) {
    // Keeps a missing name distinct from an empty one on the way in. The view points into the
    // table's string, which outlives the call.
    const auto suggested = c.suggested ? std::optional<std::string_view>(*c.suggested) : std::nullopt;
    EXPECT_EQ(clean_file_name(suggested), c.expected) << (c.suggested ? *c.suggested : "<none>");
  }
}

TEST(CleanFileName, KeepsIllFormedBytesAsTheyAre) {
  EXPECT_EQ(clean_file_name(std::string_view("a\xff b\xc3")), "a\xff b\xc3");
  // Ill-formed bytes that a dropped format character kept apart stay apart: joined,
  // 0xC2 0x85 would spell the control U+0085.
  EXPECT_EQ(clean_file_name(std::string_view("notes\xc2\xef\xbb\xbf\x85.txt")), "notes\xc2_\x85.txt");
}

// A long name is read at its two ends only: every file name it gives is the one its
// whole text gives, whatever stands in its middle.
TEST(CleanFileName, ReadsOnlyTheEndsOfALongName) {
  // Taken from the constant so that the sizes below follow it if it changes.
  const std::size_t kept = commands::kept_name_end_bytes;
  const auto repeat = [](std::string_view unit, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += unit;
    // Whole units are appended, so the result may run past the requested size by part of a unit.
    return out;
  };
  const std::string middle = repeat("x", 4 * kept);
  struct Case {
    std::string label;
    std::string name;
  };
  const Case cases[] = {
      {"a long stem", repeat("x", 1 << 20) + ".pdf"},
      {"Chinese, spaces and invisible characters", "\u200B  季度 报告" + repeat("\u8bfe \u200D", 3 * kept) + "\t.tar.gz \u200F"},
      {"a long extension", "report." + middle},
      {"dots and spaces at both ends", " . ." + middle + ". . "},
      {"ill-formed bytes about the cut", "a\xc2" + repeat("\xe6\x96", 3 * kept) + "\x85.txt"},
  };
  for (const Case& c : cases) {
    const auto cut = commands::split_file_name(clean_file_name(c.name));
    // SIZE_MAX in place of the default makes the function read the whole name, which gives the
    // reference result. The final candidates are compared rather than the cleaned names, since
    // those may differ in length.
    const auto whole = commands::split_file_name(clean_file_name(c.name, SIZE_MAX));
    for (const std::size_t limit : {std::size_t{255}, std::size_t{765}})
      for (const std::uint64_t counter : {0u, 3u})
        EXPECT_EQ(commands::candidate_name(cut, counter, limit), commands::candidate_name(whole, counter, limit))
            << c.label << ", limit " << limit << ", counter " << counter;
  }
  // Depends on the long stem being the first row: 251 letters and the four bytes of .pdf fill the
  // limit of 255.
  EXPECT_EQ(commands::candidate_name(commands::split_file_name(clean_file_name(cases[0].name)), 0, 255),
            std::string(251, 'x') + ".pdf");
}

// The extension keeps its dot, so stem and extension joined give back the name. A dot at the very
// start or end does not split.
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
  // Counter 0 adds nothing; a higher one goes between stem and extension, so 12 gives
  // archive.tar-12.gz and the file keeps its type.
  const commands::FileNameParts parts{"archive.tar", ".gz"};
  EXPECT_EQ(commands::candidate_name(parts, 0), "archive.tar.gz");
  EXPECT_EQ(commands::candidate_name(parts, 1), "archive.tar-1.gz");
  EXPECT_EQ(commands::candidate_name(parts, 12), "archive.tar-12.gz");
}

TEST(LossyUtf8, ReplacesEachMaximalIllFormedPart) {
  EXPECT_EQ(commands::lossy_utf8("plain/文件"), "plain/文件");
  EXPECT_EQ(commands::lossy_utf8("a\xff" "b"), "a\uFFFD" "b");
  // The first two bytes are a valid start of a three-byte character and are replaced as one part.
  // In the surrogate below, 0xED can't be followed by 0xA0, so its three bytes are replaced one by
  // one.
  EXPECT_EQ(commands::lossy_utf8("a\xe6\x96" "b"), "a\uFFFD" "b");        // truncated three-byte form
  EXPECT_EQ(commands::lossy_utf8("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // a surrogate is never well-formed
  EXPECT_EQ(commands::lossy_utf8("\xc0\xaf"), "\uFFFD\uFFFD");            // overlong
}

TEST(CandidateName, ShortensTheStemToTheFolderLimit) {
  // Seven characters of three bytes, 21 bytes in all. Beside it, a 300-letter stem with -2 and
  // .pdf keeps 255 - 21 - 2 - 4 = 228 letters.
  const std::string mark = "（可能不完整）";
  const auto han = [](int count) {  // three bytes each
    std::string out;
    for (int i = 0; i < count; ++i) out += "\u8bfe";
    return out;
  };
  struct Case {
    std::string label;
    commands::FileNameParts parts;
    std::uint64_t counter;
    std::size_t limit;
    std::string expected;
  };
  // With a limit of 30, .pdf leaves 26 bytes, which hold eight three-byte characters, so the name
  // ends at 28 bytes rather than splitting a ninth. An extension that can't fit is treated as part
  // of the stem, and the counter and mark then come last.
  const Case cases[] = {
      {"fits", {"report", ".pdf"}, 0, 10, "report.pdf"},
      {"ascii stem cut", {std::string(300, 'a'), ".pdf"}, 0, 255, std::string(251, 'a') + ".pdf"},
      {"the counter keeps its room", {std::string(300, 'a'), ".pdf"}, 12, 255, std::string(248, 'a') + "-12.pdf"},
      {"cut at a character boundary", {han(10), ".pdf"}, 0, 30, han(8) + ".pdf"},
      {"90 Chinese characters", {han(90), ".pdf"}, 1, 255, han(83) + "-1.pdf"},
      {"spaces and dots at the cut go", {std::string(20, 'a') + " .. tail", ".txt"}, 0, 27, std::string(20, 'a') + ".txt"},
      {"an extension too long goes with the stem", {"x", "." + std::string(300, 'e')}, 1, 255,
       "x." + std::string(251, 'e') + "-1"},
      {"the mark stays whole beside a long stem", {std::string(300, 'a'), ".pdf", mark}, 2, 255,
       std::string(228, 'a') + "-2" + mark + ".pdf"},
      {"the mark stays whole beside a long extension", {"x", "." + std::string(300, 'e'), mark}, 1, 255,
       "x." + std::string(230, 'e') + "-1" + mark},
      {"the mark stays whole when the extension takes the room", {"report", "." + han(80), mark}, 0, 255,
       "report." + han(75) + mark},
      {"only a folder too narrow for it cuts the mark", {"report", ".pdf", mark}, 0, 20, "report（可能不"},
  };
  for (const Case& c : cases) {
    const std::string name = commands::candidate_name(c.parts, c.counter, c.limit);
    EXPECT_EQ(name, c.expected) << c.label;
    // Checks the limit apart from the expected text, so a row with a miscounted expectation can't
    // hide a name that is too long.
    EXPECT_LE(name.size(), c.limit) << c.label;
  }
}
