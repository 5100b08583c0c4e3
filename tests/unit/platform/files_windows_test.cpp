// File writes that never replace and never half-write, through the Windows calls.
#include <gtest/gtest.h>

#include <set>

#include "platform/files.h"
#include "windows_test_support.h"

namespace {

using test_support::read_file;

// Points into the text without copying it. A temporary string lasts until the end of the full
// expression, which covers the call it is passed to.
std::span<const unsigned char> bytes_of(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

std::set<std::wstring> names_in(const std::filesystem::path& folder) {
  std::set<std::wstring> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().wstring());
  return names;
}

// The path must exist: for a missing one the call returns a value with all bits set, the hidden
// bit among them.
bool hidden(const std::filesystem::path& path) { return GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_HIDDEN; }

// "报告.pdf", "报告-1.pdf", ...: a name outside ASCII shows the path conversion.
std::string report_name(std::uint64_t n) {
  // Spelled as bytes, so the name is UTF-8 whatever encoding the compiler uses for plain literals.
  return "\xE6\x8A\xA5\xE5\x91\x8A" + (n == 0 ? std::string() : "-" + std::to_string(n)) + ".pdf";
}

TEST(WriteUnderFreeName, TakesTheNextFreeNameAndLeavesNoTemporaryFile) {
  const auto folder = test_support::fresh_folder();
  // The wide literal reaches the file system without a conversion, so it is independent of the
  // UTF-8 handling under test.
  std::ofstream(folder / L"报告.pdf", std::ios::binary) << "old";

  // Number 0 gives the name that is already there, so 1 is taken; the second call finds 0 and 1 in
  // use and takes 2. The result is the bare name, not a path.
  const auto first = platform::write_under_free_name(folder, bytes_of("new"), report_name);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, report_name(1));
  const auto second = platform::write_under_free_name(folder, bytes_of("newer"), report_name);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(*second, report_name(2));

  // The exact set would show a leftover temporary file as an extra name.
  EXPECT_EQ(names_in(folder), (std::set<std::wstring>{L"报告.pdf", L"报告-1.pdf", L"报告-2.pdf"}));
  EXPECT_EQ(read_file(folder / L"报告.pdf"), "old");
  EXPECT_EQ(read_file(folder / L"报告-1.pdf"), "new");
  EXPECT_EQ(read_file(folder / L"报告-2.pdf"), "newer");
  EXPECT_FALSE(hidden(folder / L"报告-1.pdf"));
}

// A page may well suggest "con.txt"; the system would open its console instead.
TEST(WriteUnderFreeName, PassesOverTheNamesOfDevices) {
  const auto folder = test_support::fresh_folder();
  // Windows matches device names without regard to case, and an extension does not change that, so
  // con.tar.gz still means the console. A trailing space does not help either, as "prn " shows.
  // With "-1" added the stem is no longer a device name, and the first numbered name is used.
  for (const std::string stem : {"con", "NUL", "Aux", "com1", "LPT9", "prn "}) {
    const auto written = platform::write_under_free_name(folder, bytes_of(stem), [&](std::uint64_t n) {
      return stem + (n == 0 ? std::string() : "-" + std::to_string(n)) + ".tar.gz";
    });
    ASSERT_TRUE(written.has_value()) << stem << ": " << written.error();
    EXPECT_EQ(*written, stem + "-1.tar.gz");
    EXPECT_EQ(read_file(folder / *written), stem);
  }
  // "console" merely begins with a device name, so number 0 is accepted: the whole stem counts,
  // not its start.
  const auto plain = platform::write_under_free_name(folder, bytes_of("x"), [](std::uint64_t n) {
    return n == 0 ? std::string("console.txt") : "console-" + std::to_string(n) + ".txt";
  });
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, "console.txt");
}

TEST(WriteUnderFreeName, AMissingFolderIsTheSystemsError) {
  const auto folder = test_support::fresh_folder() / "missing";
  const auto written = platform::write_under_free_name(folder, bytes_of("x"), report_name);
  ASSERT_FALSE(written.has_value());
  // The error is the system's own number, and the missing folder is not created on the way.
  EXPECT_EQ(written.error(), ERROR_PATH_NOT_FOUND);
}

TEST(EngineDownload, AHiddenTemporaryFileIsPlacedUnderAFreeName) {
  const auto folder = test_support::fresh_folder();
  std::ofstream(folder / L"报告.pdf", std::ios::binary) << "old";
  // Engine downloads take two steps: a hidden file is made first and filled from outside, then
  // moved to its final name. This call returns just the file's name, which the second step takes
  // together with the folder.
  const auto temp = platform::create_hidden_temp(folder);
  ASSERT_TRUE(temp.has_value());
  // Goes through u8string because a narrow string would be read in the ANSI code page.
  const auto temp_path = folder / std::filesystem::path(std::u8string(temp->begin(), temp->end()));
  EXPECT_TRUE(hidden(temp_path));
  std::ofstream(temp_path, std::ios::binary) << "engine";

  const auto placed = platform::place_under_free_name(folder, *temp, report_name);
  ASSERT_TRUE(placed.has_value()) << placed.error();
  EXPECT_EQ(*placed, report_name(1));
  EXPECT_EQ(read_file(folder / L"报告-1.pdf"), "engine");
  // The hidden attribute must not stay on the finished file, or the user would not see the
  // download.
  EXPECT_FALSE(hidden(folder / L"报告-1.pdf"));
  // The old file and the placed one; the temporary name is gone.
  EXPECT_EQ(names_in(folder).size(), 2u);
}

TEST(EngineDownload, OnlyARegularFileIsPlaced) {
  const auto folder = test_support::fresh_folder();
  // A folder stands where the temporary file should be. Placing it is refused, and the free name
  // stays unused.
  std::filesystem::create_directory(folder / ".not-a-file");
  EXPECT_FALSE(platform::place_under_free_name(folder, ".not-a-file", report_name).has_value());
  EXPECT_FALSE(std::filesystem::exists(folder / L"报告.pdf"));
}

TEST(WriteNewFile, NeverReplacesAFile) {
  const auto folder = test_support::fresh_folder();
  const auto path = folder / "installer.exe";
  ASSERT_TRUE(platform::write_new_file(path, bytes_of("first")).has_value());
  // The second write must fail because the path exists; the first contents then show that the file
  // was not truncated either.
  const auto again = platform::write_new_file(path, bytes_of("second"));
  ASSERT_FALSE(again.has_value());
  EXPECT_NE(again.error().find("cannot create"), std::string::npos) << again.error();
  EXPECT_EQ(read_file(path), "first");
}

TEST(MakePrivateFolder, MakesANewFolderEachTime) {
  const auto base = test_support::fresh_folder();
  // The same prefix is used twice, so the two folders can differ only in the ending that the
  // function adds.
  const auto one = platform::make_private_folder(base, "Vontaro-1.0.9-updater-");
  const auto two = platform::make_private_folder(base, "Vontaro-1.0.9-updater-");
  ASSERT_TRUE(one.has_value() && two.has_value());
  EXPECT_NE(*one, *two);
  EXPECT_TRUE(std::filesystem::is_directory(*one));
  EXPECT_TRUE(one->filename().wstring().starts_with(L"Vontaro-1.0.9-updater-"));
  // Six characters follow the prefix.
  EXPECT_EQ(one->filename().wstring().size(), std::wstring(L"Vontaro-1.0.9-updater-").size() + 6);
}

}  // namespace
