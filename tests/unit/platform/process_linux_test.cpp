#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The blocked and ignored signal sets of this process, as the kernel shows them.
std::string signal_state() {
  std::string found;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:")) found += line + "\n";
  return found;
}

const std::string fresh_signals = "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n";

std::string open_descriptors() {
  std::set<int> fds;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) fds.insert(std::stoi(entry.path().filename()));
  std::string list;
  for (int fd : fds)
    if (fd <= 2 || fs::exists("/proc/self/fd/" + std::to_string(fd))) list += std::to_string(fd) + " ";
  return list;
}

// When KWB_RESTART_PROBE names a file, this program is the restarted copy: it writes
// its descriptors and signal state there and ends before the tests run.
[[maybe_unused]] const bool restart_probe = [] {
  const char* file = std::getenv("KWB_RESTART_PROBE");
  if (file == nullptr) return false;
  const std::string state = open_descriptors() + "\n" + signal_state();
  std::ofstream(file) << state;
  std::_Exit(0);
}();

struct TempDir {
  fs::path path;
  TempDir() {
    std::string name = (fs::temp_directory_path() / "kwb-process-XXXXXX").string();
    path = ::mkdtemp(name.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// The shell ignores SIGPIPE, and its threads block signals; a restarted program
// begins as a fresh one, and inherits none of the shell's descriptors (the engine
// and the libraries open theirs without close-on-exec).
TEST(Process, RestartStartsAFreshProgram) {
  TempDir temp;
  const fs::path record = temp.path / "record";
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("KWB_RESTART_PROBE", record.c_str(), 1);
    ::open("/dev/null", O_RDONLY);
    int ends[2];
    if (::pipe(ends) != 0) std::_Exit(3);
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGUSR1, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
    platform::restart_self();
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_text(record), "0 1 2 \n" + fresh_signals);
}

// Children start with default signals, nothing blocked, in a process group of their
// own, with standard input from /dev/null. The C library's spawn leaves its own two
// reserved signals (32 and 33, which no program can use) ignored; the rest is reset.
TEST(Process, ChildrenStartFresh) {
  struct sigaction ignore{}, saved{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &saved);
  sigset_t blocked, saved_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &saved_mask);
  auto signals = platform::run_and_read({"/bin/grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"}, 4096);
  // A shell's builtins only, so that it reads its own state while it runs no child.
  auto group = platform::run_and_read({"/bin/sh", "-c", "read -r stat < /proc/$$/stat; echo $$ $stat"}, 4096);
  auto input = platform::run_and_read({"/bin/readlink", "/proc/self/fd/0"}, 4096);
  ::pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
  ::sigaction(SIGPIPE, &saved, nullptr);
  ASSERT_TRUE(signals && group && input);

  std::string seen = signals->text;
  if (const auto at = seen.find("SigIgn:\t0000000180000000"); at != std::string::npos) seen.replace(at + 15, 2, "00");
  EXPECT_EQ(seen, fresh_signals);
  std::istringstream fields(group->text);
  std::string pid, stat_pid, name, state, parent, process_group;
  fields >> pid >> stat_pid >> name >> state >> parent >> process_group;
  EXPECT_EQ(process_group, pid) << group->text;
  EXPECT_EQ(input->text, "/dev/null\n");
}

TEST(Process, ReadsWhatAChildWritesUpToALimit) {
  auto read = platform::run_and_read({"/bin/sh", "-c", "printf 'abcdef'; exit 3"}, 4);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->text, "abcd");
  EXPECT_EQ(read->exit.status, 3);
  EXPECT_FALSE(read->exit.signalled);
  EXPECT_EQ(platform::run_and_read({"/nonexistent/program"}, 4).error(),
            "cannot start `/nonexistent/program`: No such file or directory");
}

}  // namespace
