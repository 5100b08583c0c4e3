/*
 * Runs the file functions against a real file system and checks that a replaced or stored file
 * ends up either wholly new or untouched, that small reads are bounded, and that owned temporary
 * paths disappear. Each test works in a new folder that is deleted when the test ends. Half-way
 * write failures are provoked by lowering the process's file-size limit around a single call.
 * Counting the folder's entries afterwards shows whether a temporary file was left behind.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <unistd.h>

#include "platform/files.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fixture {
namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp overwrites the six X's in place, so it needs a writable string, and it creates the
    // folder in the same step.
    std::string pattern = (fs::temp_directory_path() / "kwb-files-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    // A folder without write permission could not be emptied, so the owner's rights are put back
    // first. Only the top folder gets them: a test that locks a subfolder must unlock it itself.
    // The error codes keep the destructor from throwing.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
};

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view contents) {
  // The unnamed stream is closed at the end of this statement, so the contents can be read back on
  // the next line.
  std::ofstream(path, std::ios::binary) << contents;
}

}  // namespace fixture

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Hidden files are counted too, while "." and ".." are not, so a leftover temporary file with a
// leading dot still shows up.
std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Runs `write` with a file-size limit of 4 KiB, which binds root too: a write that
// fails half-way.
template <class Write>
auto with_small_file_size_limit(Write write) {
  struct rlimit saved {};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write call fails with an error instead, and the code under test can report it.
  const auto saved_handler = ::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered. The hard limit stays as it was, so an ordinary user may raise
  // the soft one again afterwards.
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The result is held until the limit and handler are restored, because both apply to the whole
  // process and would affect whatever the test does next.
  auto result = write();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, saved_handler);
  return result;
}

TEST(ReplaceFileAtomically, ReplacesTheFileKeepingItsPermissions) {
  fixture::TempDir temp;
  const auto file = temp.path / "Vontaro.AppImage";
  fixture::write_file(file, "old contents that are longer than the new ones");
  ::chmod(file.c_str(), 0751);
  struct stat before {};
  ::stat(file.c_str(), &before);

  ASSERT_TRUE(platform::replace_file_atomically(file, bytes("new")));
  EXPECT_EQ(fixture::read_file(file), "new");
  struct stat after {};
  ::stat(file.c_str(), &after);
  // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky.
  // 0751 is not a mode a newly created file gets by default, so it must have been carried over.
  EXPECT_EQ(after.st_mode & 07777, 0751u);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file was renamed into place
  EXPECT_EQ(entries(temp.path), 1u);       // and no temporary file is left
}

TEST(ReplaceFileAtomically, ReplacesTheTargetOfALink) {
  fixture::TempDir temp;
  fs::create_directory(temp.path / "apps");
  const auto real = temp.path / "apps" / "Vontaro-1.0.8.AppImage";
  fixture::write_file(real, "old");
  fs::create_symlink(real, temp.path / "link.AppImage");
  ASSERT_TRUE(platform::replace_file_atomically(temp.path / "link.AppImage", bytes("new")));
  // Renaming onto the link's own path would have turned it into a regular file and left the real
  // one old.
  EXPECT_TRUE(fs::is_symlink(temp.path / "link.AppImage"));
  EXPECT_EQ(fixture::read_file(real), "new");
}

TEST(ReplaceFileAtomically, FailsWithoutChangingAnything) {
  fixture::TempDir temp;
  // Replacing needs an existing regular file: a missing one is an error here, whereas
  // store_file_atomically creates it.
  EXPECT_FALSE(platform::replace_file_atomically(temp.path / "missing.AppImage", bytes("new")));
  EXPECT_FALSE(platform::replace_file_atomically(temp.path, bytes("new")));
  EXPECT_TRUE(fs::is_empty(temp.path));

  // A write that fails half-way.
  const auto file = temp.path / "Vontaro.AppImage";
  fixture::write_file(file, "old");
  // 100,000 bytes against a limit of 4,096: the file can be opened and begun, but not finished.
  auto too_big = with_small_file_size_limit(
      [&] { return platform::replace_file_atomically(file, std::vector<std::uint8_t>(100'000, 'x')); });
  ASSERT_FALSE(too_big);
  // The message shows that the write itself failed, not an earlier step such as finding or opening
  // the file.
  EXPECT_TRUE(too_big.error().starts_with("cannot write")) << too_big.error();
  EXPECT_EQ(fixture::read_file(file), "old");
  EXPECT_EQ(entries(temp.path), 1u);
}

TEST(ReplaceFileAtomically, FailsInAFolderItMayNotWrite) {
  fixture::TempDir temp;
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  const auto dir = temp.path / "locked";
  fs::create_directory(dir);
  fixture::write_file(dir / "Vontaro.AppImage", "old");
  ::chmod(dir.c_str(), 0555);
  // Mode 0555 lets the folder be read and entered but takes no new entry. The result is checked
  // only after the mode is restored, since a failed check must not leave a folder that TempDir
  // cannot empty.
  auto r = platform::replace_file_atomically(dir / "Vontaro.AppImage", bytes("new"));
  ::chmod(dir.c_str(), 0755);
  EXPECT_FALSE(r);
  // The file itself is still writable by its owner, so this also rules out falling back to writing
  // in place.
  EXPECT_EQ(fixture::read_file(dir / "Vontaro.AppImage"), "old");
  EXPECT_EQ(entries(dir), 1u);
}

// The profile's small files: kept whole through a crash, created owner-only, and a
// link in their place is replaced, never followed.
TEST(StoreFileAtomically, CreatesOrReplacesTheFileWhole) {
  fixture::TempDir temp;
  // The "profile" folder does not exist yet; storing has to create it as well.
  const auto file = temp.path / "profile" / "permissions.json";
  ASSERT_TRUE(platform::store_file_atomically(file, bytes("first")));
  EXPECT_EQ(fixture::read_file(file), "first");
  struct stat st {};
  ::stat(file.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  ASSERT_TRUE(platform::store_file_atomically(file, bytes("second")));
  EXPECT_EQ(fixture::read_file(file), "second");
  EXPECT_EQ(entries(file.parent_path()), 1u);

  const auto elsewhere = temp.path / "elsewhere.json";
  fixture::write_file(elsewhere, "not ours");
  // A link cannot be created over an existing name, so the stored file goes first.
  fs::remove(file);
  fs::create_symlink(elsewhere, file);
  ASSERT_TRUE(platform::store_file_atomically(file, bytes("third")));
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(fixture::read_file(file), "third");
  EXPECT_EQ(fixture::read_file(elsewhere), "not ours");
}

TEST(StoreFileAtomically, AFailedWriteLeavesTheOldFile) {
  fixture::TempDir temp;
  const auto file = temp.path / "permissions.json";
  fixture::write_file(file, "old");
  auto too_big = with_small_file_size_limit(
      [&] { return platform::store_file_atomically(file, std::vector<std::uint8_t>(100'000, 'x')); });
  ASSERT_FALSE(too_big);
  EXPECT_EQ(fixture::read_file(file), "old");
  EXPECT_EQ(entries(temp.path), 1u);
}

TEST(ReadSmallFile, ReadsWhatIsThereAndRefusesWhatCouldHoldItUp) {
  fixture::TempDir temp;
  auto missing = platform::read_small_file(temp.path / "missing.json", 16);
  // The outer value says whether reading went without error, the inner one whether there was a
  // file. A missing file is therefore a success that holds nothing.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  fixture::write_file(temp.path / "exact.json", std::string(16, 'x'));
  auto exact = platform::read_small_file(temp.path / "exact.json", 16);
  ASSERT_TRUE(exact && *exact);
  EXPECT_EQ(**exact, std::string(16, 'x'));

  // The limit is inclusive: 16 bytes pass, and 17 are refused with an error rather than cut to 16.
  fixture::write_file(temp.path / "large.json", std::string(17, 'x'));
  auto large = platform::read_small_file(temp.path / "large.json", 16);
  ASSERT_FALSE(large);
  EXPECT_NE(large.error().find("larger than 16 bytes"), std::string::npos) << large.error();

  // A pipe with no writer would block an ordinary read for ever.
  ASSERT_EQ(::mkfifo((temp.path / "pipe.json").c_str(), 0600), 0);
  auto pipe = platform::read_small_file(temp.path / "pipe.json", 16);
  ASSERT_FALSE(pipe);
  EXPECT_NE(pipe.error().find("not a regular file"), std::string::npos) << pipe.error();
  // A folder is refused as well, though it exists.
  EXPECT_FALSE(platform::read_small_file(temp.path, 16));
}

}  // namespace

// An update's private folder goes with its owner, with all it holds; a file that
// has found its place stays.
TEST(TempPath, RemovesWhatItOwnsUnlessKept) {
  fixture::TempDir temp;
  {
    auto folder = platform::make_private_folder(temp.path, "vontaro-updater-");
    ASSERT_TRUE(folder) << folder.error();
    // Declared inside the block so that its destructor runs at the closing brace, before the check
    // that nothing is left. The folder is not empty by then, so removal has to be recursive.
    const platform::TempPath owner(*folder);
    fs::create_directories(*folder / "inner");
    fixture::write_file(*folder / "inner" / "installer.deb", "package");
  }
  EXPECT_TRUE(fs::is_empty(temp.path));
  {
    // Ownership can begin before the file exists. Without keep(), the file would be deleted at the
    // closing brace and the read below would give an empty string.
    platform::TempPath placed(temp.path / "Vontaro.AppImage");
    fixture::write_file(placed.path(), "new");
    placed.keep();
  }
  EXPECT_EQ(fixture::read_file(temp.path / "Vontaro.AppImage"), "new");
}
