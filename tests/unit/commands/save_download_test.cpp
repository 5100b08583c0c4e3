#include "commands/save_download.h"
#include "commands/engine_download.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using platform::PlaceMethod;
using commands::save_download_into;

namespace {

// Names are UTF-8 on both systems; on Windows a plain std::string would be read in
// the ANSI code page.
fs::path utf8_path(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }
std::string utf8_name(const fs::path& path) {
  const std::u8string text = path.filename().u8string();
  return std::string(text.begin(), text.end());
}

struct TempFolder {
  fs::path path;
  TempFolder() {
    std::random_device random;
    path = fs::temp_directory_path() / ("kwb-save-" + std::to_string(random()));
    fs::create_directory(path);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, ec);
    fs::remove_all(path, ec);
  }
};

std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) out.insert(utf8_name(entry.path()));
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<unsigned char> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace

class SaveDownload : public ::testing::TestWithParam<PlaceMethod> {
 protected:
  TempFolder home;
  fs::path downloads = home.path / "Downloads";

  std::string save(std::optional<std::string_view> name, std::string_view content = "x") {
    const auto bytes = bytes_of(content);
    auto result = save_download_into(downloads, bytes, name, GetParam());
    EXPECT_TRUE(result.has_value()) << result.error();
    return result ? utf8_name(utf8_path(*result)) : std::string();
  }
};

TEST_P(SaveDownload, NumbersRepeatedNamesAndNeverReplaces) {
  struct Case {
    std::optional<std::string_view> suggested;
    std::vector<std::string> names;  // chosen by consecutive saves
  };
  const Case cases[] = {
      {"report.pdf", {"report.pdf", "report-1.pdf", "report-2.pdf"}},
      {"archive.tar.gz", {"archive.tar.gz", "archive.tar-1.gz"}},
      {"README", {"README", "README-1"}},
      {std::nullopt, {"vontaro-download", "vontaro-download-1"}},
      {"   ", {"vontaro-download-2"}},
      {"季度报告.pdf", {"季度报告.pdf"}},
  };
  int saved = 0;
  for (const Case& c : cases) {
    for (const std::string& expected : c.names) {
      const std::string content = "content " + std::to_string(saved++);
      EXPECT_EQ(save(c.suggested, content), expected);
      EXPECT_EQ(read_file(downloads / utf8_path(expected)), content);
    }
  }
  // Every earlier file still holds what it was saved with, and no temporary is left.
  EXPECT_EQ(read_file(downloads / "report.pdf"), "content 0");
  EXPECT_EQ(entries(downloads).size(), static_cast<size_t>(saved));
}

TEST_P(SaveDownload, RepliesWithTheFullPathAndWritesZeroBytes) {
  // A folder name beyond ASCII, as a Chinese user name puts into the path.
  downloads = home.path / utf8_path("张三") / "Downloads";
  const auto result = save_download_into(downloads, {}, std::nullopt, GetParam());
  ASSERT_TRUE(result.has_value()) << result.error();
  constexpr char separator = static_cast<char>(fs::path::preferred_separator);
  EXPECT_EQ(*result, platform::path_text(downloads) + separator + "vontaro-download");
  EXPECT_NE(result->find("张三"), std::string::npos) << *result;
  EXPECT_EQ(fs::file_size(downloads / "vontaro-download"), 0u);
}

TEST_P(SaveDownload, CreatesTheFolderWithItsParents) {
  downloads = home.path / "deep" / "er" / "Downloads";
  EXPECT_EQ(save("a.txt"), "a.txt");
}

#if !defined(_WIN32)  // links and error numbers of the Linux form
TEST_P(SaveDownload, SkipsNamesTakenByAnythingAndFollowsNoLink) {
  fs::create_directories(downloads / "report.pdf");                                // a folder
  fs::create_symlink(home.path / "outside.pdf", downloads / "report-1.pdf");       // a dangling link
  EXPECT_EQ(save("report.pdf", "new"), "report-2.pdf");
  EXPECT_FALSE(fs::exists(home.path / "outside.pdf"));
  EXPECT_TRUE(fs::is_symlink(downloads / "report-1.pdf"));
}
#endif

TEST_P(SaveDownload, WritesLargeContentWhole) {
  std::string content(3 * 1024 * 1024 + 7, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131);
  EXPECT_EQ(save("big.bin", content), "big.bin");
  EXPECT_EQ(read_file(downloads / "big.bin"), content);
}

namespace platform {
// The test list shows the method by name (GoogleTest finds this by the type's namespace).
void PrintTo(PlaceMethod method, std::ostream* out) { *out << (method == PlaceMethod::automatic ? "Rename" : "Link"); }
}  // namespace platform

INSTANTIATE_TEST_SUITE_P(Methods, SaveDownload,
                         ::testing::Values(PlaceMethod::automatic, PlaceMethod::link_then_unlink),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

TEST(SaveDownloadErrors, UnknownFolder) {
  EXPECT_EQ(save_download_into(std::nullopt, {}, "a.txt").error(), "无法定位下载目录：unknown path");
}

#if !defined(_WIN32)  // error numbers, permissions and limits of the Linux form
TEST(SaveDownloadErrors, FolderThatCannotBeCreated) {
  TempFolder home;
  std::ofstream(home.path / "file") << "x";
  EXPECT_EQ(save_download_into(home.path / "file" / "Downloads", {}, "a.txt").error(),
            "创建下载目录失败：Not a directory (os error 20)");
  EXPECT_EQ(entries(home.path), std::set<std::string>{"file"});
}

// A name longer than the folder takes keeps the file under a shortened name, the
// counter and the extension intact.
TEST(SaveDownload, LongNamesAreShortenedAndKept) {
  TempFolder home;
  std::string chinese;
  for (int i = 0; i < 90; ++i) chinese += "\u8bfe";
  const std::size_t limit = platform::name_max(home.path);
  for (const std::string& suggested : {std::string(300, 'n'), chinese + ".pdf"}) {
    for (int round = 0; round < 2; ++round) {
      const auto saved = save_download_into(home.path, bytes_of("data"), suggested);
      ASSERT_TRUE(saved.has_value()) << saved.error();
      const std::string name = utf8_name(utf8_path(*saved));
      EXPECT_LE(name.size(), limit);
      EXPECT_EQ(read_file(utf8_path(*saved)), "data");
      if (suggested.ends_with(".pdf")) EXPECT_TRUE(name.ends_with(round ? "-1.pdf" : "\u8bfe.pdf")) << name;
      else EXPECT_TRUE(name.ends_with(round ? "n-1" : "nnn")) << name;
    }
  }
  EXPECT_EQ(entries(home.path).size(), 4u);
}

TEST(SaveDownloadErrors, ReadOnlyFolder) {
  TempFolder home;
  fs::permissions(home.path, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  // Run as an ordinary user in a child: the super-user ignores folder permissions.
  const pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    if (access(home.path.c_str(), W_OK) == 0) _exit(77);
    const auto result = save_download_into(home.path, bytes_of("data"), "a.txt");
    _exit(!result && result.error() == "写入下载文件失败：Permission denied (os error 13)" ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "the folder stays writable for this user";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(entries(home.path).empty());
}

TEST(SaveDownloadErrors, WriteThatFailsHalfwayLeavesNothing) {
  TempFolder home;
  // The file-size limit makes the write itself fail after some bytes; it is set in a
  // child so that this process keeps its own limits.
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::vector<unsigned char> content(64 * 1024, 7);
    const auto result = save_download_into(home.path, content, "big.bin");
    _exit(!result && result.error() == "写入下载文件失败：File too large (os error 27)" ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(entries(home.path).empty());
}

// A download the engine writes (only the GTK backend has engine downloads yet): into a hidden file that only this program named,
// then under the free name, never over the user's file and never through a link.
TEST(EngineDownload, WritesThroughAHiddenFileAndNeverReplaces) {
  TempFolder home;
  const fs::path downloads = home.path / "Downloads";
  auto written = commands::begin_engine_download(downloads);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(written->parent_path(), downloads);
  EXPECT_TRUE(written->filename().string().starts_with("."));
  std::ofstream(*written, std::ios::binary) << "engine bytes";
  std::ofstream(downloads / "drop.txt", std::ios::binary) << "mine";

  auto placed = commands::finish_engine_download(*written, "drop.txt");
  ASSERT_TRUE(placed.has_value()) << placed.error();
  EXPECT_EQ(*placed, (downloads / "drop-1.txt").string());
  EXPECT_EQ(read_file(downloads / "drop.txt"), "mine");
  EXPECT_EQ(read_file(downloads / "drop-1.txt"), "engine bytes");
  EXPECT_EQ(entries(downloads), (std::set<std::string>{"drop.txt", "drop-1.txt"}));

  // A hidden file swapped for a link is not published, and is gone afterwards.
  auto swapped = commands::begin_engine_download(downloads);
  ASSERT_TRUE(swapped.has_value());
  fs::remove(*swapped);
  fs::create_symlink(home.path / "secret", *swapped);
  EXPECT_FALSE(commands::finish_engine_download(*swapped, "link.txt").has_value());
  EXPECT_EQ(entries(downloads), (std::set<std::string>{"drop.txt", "drop-1.txt"}));

  // One whose end cannot be checked keeps its mark whole, however long its stem and
  // extension.
  auto unconfirmed = commands::begin_engine_download(downloads);
  ASSERT_TRUE(unconfirmed.has_value());
  placed = commands::finish_engine_download(*unconfirmed, std::string(300, 'd') + "." + std::string(300, 'e'), false);
  ASSERT_TRUE(placed.has_value()) << placed.error();
  const std::string mark(commands::unconfirmed_mark);
  EXPECT_EQ(fs::path(*placed).filename().string(), std::string(255 - mark.size(), 'd') + mark);

  EXPECT_EQ(commands::begin_engine_download(std::nullopt).error(), "下载失败：无法定位下载目录：unknown path");
}
#endif
