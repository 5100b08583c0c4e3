/*
 * Checks error texts, the Downloads folder and the default URL handler on a Unix system with GLib.
 * Cases that depend on the environment build a throwaway home folder, write the desktop
 * configuration into it, and call the platform function in a forked child. The child's answer
 * comes back as text through a pipe, and the parent makes the assertions, since a failure recorded
 * in the child would be lost with it. The folder must outlive the child and whatever handler it
 * starts.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// GLib caches the home and XDG folders for the life of a process, so every case that
// depends on the environment runs in a child that sets it before GLib first looks.
std::string in_child(const std::map<std::string, std::string>& env, const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    // Each side closes the pipe end it does not use. The parent's read loop ends only when no
    // write end is open, so its own copy has to go as well.
    close(fds[0]);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    const std::string out = body();
    const ssize_t written = write(fds[1], out.data(), out.size());
    // Leaves without running exit handlers or flushing stdio buffers copied from the parent, which
    // would otherwise run or print twice.
    _exit(written == static_cast<ssize_t>(out.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string out;
  char buffer[512];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  // Reaps the child after the pipe is drained. Waiting first could hang both processes if the
  // output were larger than the pipe holds.
  waitpid(pid, &status, 0);
  return out;
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "kwb-platform-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable string rather than a
    // constant.
    path = mkdtemp(templ.data());
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~TempDir() { std::error_code ec; fs::remove_all(path, ec); }
};

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::string downloads_in_child(const TempDir& home) {
  // XDG_CONFIG_HOME is set along with HOME because a value inherited from the test run would take
  // precedence over the .config folder below HOME.
  return in_child({{"HOME", home.path.string()}, {"XDG_CONFIG_HOME", (home.path / ".config").string()}}, [] {
    const auto folder = platform::downloads_folder();
    return folder ? folder->string() : std::string("<none>");
  });
}

}  // namespace

TEST(DescribeOsError, GivesTheSystemMessageAndTheNumber) {
  EXPECT_EQ(platform::describe_os_error(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(platform::describe_os_error(EACCES), "Permission denied (os error 13)");
}

TEST(DownloadsFolder, FollowsTheUserDirectoryList) {
  struct Case {
    const char* user_dirs;  // nullptr: no user-dirs.dirs file at all
    const char* expected;   // relative to HOME
  };
  const Case cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", "Fetched"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "Downloads"},  // the list's way of saying "none"
      {"XDG_DESKTOP_DIR=\"$HOME/Desk\"\n", "Downloads"},
      {nullptr, "Downloads"},
  };
  for (const Case& c : cases) {
    TempDir home;
    if (c.user_dirs) write_file(home.path / ".config" / "user-dirs.dirs", c.user_dirs);
    EXPECT_EQ(downloads_in_child(home), (home.path / c.expected).string()) << (c.user_dirs ? c.user_dirs : "no list");
  }
}

TEST(OpenWithDefaultHandler, ReportsASchemeWithoutHandler) {
  TempDir home;
  const std::string out = in_child(
      {{"HOME", home.path.string()},
       {"XDG_CONFIG_HOME", (home.path / "config").string()},
       {"XDG_DATA_HOME", (home.path / "data").string()},
       {"XDG_DATA_DIRS", (home.path / "none").string()}},
      [] {
        const auto result = platform::open_with_default_handler("kwb-no-such-scheme:thing");
        return result ? std::string("<opened>") : result.error();
      });
  EXPECT_NE(out, "<opened>");
  // A child that died before writing its answer would yield an empty string, which would otherwise
  // pass the check above.
  EXPECT_FALSE(out.empty());
}

TEST(OpenWithDefaultHandler, PassesTheTextAsOneArgumentWithoutAShell) {
  TempDir home;
  const fs::path record = home.path / "opened.txt";
  const fs::path recorder = home.path / "recorder.sh";
  // The script writes to a .tmp name and renames it, so the file that the test waits for appears
  // with its text complete.
  write_file(recorder, "#!/bin/sh\nprintf '%s' \"$1\" > \"" + record.string() + ".tmp\" && mv \"" + record.string() +
                           ".tmp\" \"" + record.string() + "\"\n");
  fs::permissions(recorder, fs::perms::owner_all);
  write_file(home.path / "data" / "applications" / "kwb-recorder.desktop",
             "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + recorder.string() +
                 " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n");
  // Makes the recorder the default for https inside the temporary configuration; the desktop entry
  // above declares that it can handle the scheme.
  write_file(home.path / "config" / "mimeapps.list",
             "[Default Applications]\nx-scheme-handler/https=kwb-recorder.desktop\n");

  // Holds quotes, semicolons, a space and a command substitution. If a shell interpreted the text,
  // it could split it or create pwned or pwned2.
  const std::string url = "https://a.example/p?q=';touch pwned;'$(touch pwned2)&x=\"y\" z";
  const std::string out = in_child(
      {{"HOME", home.path.string()},
       {"XDG_CONFIG_HOME", (home.path / "config").string()},
       {"XDG_DATA_HOME", (home.path / "data").string()},
       {"XDG_DATA_DIRS", (home.path / "none").string()}},
      [&] {
        // The touch commands use relative names, so the child moves to the temporary home, where
        // the checks at the end look for those files.
        if (chdir(home.path.c_str()) != 0) return std::string("chdir failed");
        const auto result = platform::open_with_default_handler(url);
        return result ? std::string("<opened>") : result.error();
      });
  ASSERT_EQ(out, "<opened>");

  // The handler runs on its own; wait for its record rather than timing it.
  for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The wait lasts about 10 seconds at most (200 times 50 ms). If no record appears, the stream
  // yields nothing and the comparison with the URL fails.
  std::ifstream in(record);
  std::stringstream recorded;
  recorded << in.rdbuf();
  EXPECT_EQ(recorded.str(), url);
  EXPECT_FALSE(fs::exists(home.path / "pwned"));
  EXPECT_FALSE(fs::exists(home.path / "pwned2"));
}
