#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/process.h"

extern char** environ;

namespace platform {
namespace {

// The program's path as it was at start. A package update replaces that file while
// the process runs, after which /proc/self/exe names the replaced copy.
const std::string started_from = [] {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}();

}  // namespace

// Starts the same program again with the arguments it was started with.
[[noreturn]] void restart_self() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t start = 0; start < raw.size();) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.emplace_back(raw.substr(start, end - start));
    start = end + 1;
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // An AppImage restarts from its file, which an update has just replaced;
  // /proc/self/exe still names the replaced image.
  const char* appimage = std::getenv("APPIMAGE");
  const bool from_appimage = appimage != nullptr && *appimage != '\0' && access(appimage, X_OK) == 0;
  const bool from_start_path = !started_from.empty() && access(started_from.c_str(), X_OK) == 0;
  execv(from_appimage ? appimage : from_start_path ? started_from.c_str() : "/proc/self/exe", argv.data());
  std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
  std::exit(1);
}

std::optional<std::filesystem::path> find_in_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::string_view folders(path);
  while (true) {
    const auto end = folders.find(':');
    const auto folder = folders.substr(0, end);
    // An empty entry means the current folder, which is never searched for a program
    // that runs with administrator rights.
    if (!folder.empty() && folder.front() == '/') {
      const std::filesystem::path candidate = std::filesystem::path(folder) / name;
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (end == std::string_view::npos) return std::nullopt;
    folders.remove_prefix(end + 1);
  }
}

std::expected<Exit, std::string> run_and_wait(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(std::string("no program to run"));
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return std::unexpected("cannot start `" + argv[0] + "`: " + std::strerror(error));

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected("cannot wait for `" + argv[0] + "`: " + std::strerror(errno));
  }
  if (WIFSIGNALED(status)) return Exit{WTERMSIG(status), true};
  return Exit{WEXITSTATUS(status), false};
}

}  // namespace platform
