/*
 * Starts, watches and replaces processes through the system's own calls. SpawnSetup prepares the
 * child's signals, group and descriptors. start_program uses it alone, and run_and_read adds a
 * pipe on standard output before spawning; both then rely on wait_for_program to collect the
 * child. restart_self starts no child but execs in place, so it has to clean signals and
 * descriptors in this process itself. The path recorded at start-up is shared by restart_self and
 * program_file.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/report.h"

extern char** environ;

namespace platform {
namespace {

// The program's path as it was at start. A package update replaces that file while
// the process runs, after which /proc/self/exe names the replaced copy.
const std::string started_from = [] {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  // An empty result is a valid state: restart_self then falls back to /proc/self/exe.
  return ec ? std::string() : path.string();
}();

// Gives the new program what a freshly started one has: every signal at its default
// (an ignored signal stays ignored across exec, and the shell ignores SIGPIPE) and
// none blocked (the mask also survives exec).
void reset_signals_for_exec() {
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  struct sigaction current{};
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    // Only ignored signals need this, since exec itself puts caught ones back to their default.
    if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) signal(sig, SIG_DFL);
  }
}

// Marks every descriptor above standard error close-on-exec: libraries open theirs
// without the flag, and the new program must not inherit sockets, pipes or files
// the old one held.
void close_on_exec_above_stderr() {
  if (close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Reached when close_range fails, for example on a kernel without it. The entries "." and ".."
  // turn into 0 and so fall under the standard-error test.
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  const int own = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (fd > STDERR_FILENO && fd != own) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
  closedir(dir);
}

// Owns the two posix_spawn objects from construction to destruction. Copying is deleted because a
// copy would destroy them a second time.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Group 0 means a new group whose id is the child's own process id.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  std::expected<int, std::string> spawn(const std::vector<std::string>& argv) {
    if (argv.empty()) return std::unexpected(std::string("no program to run"));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // File actions run in the order they were added, so this one is added last: a caller's dup2 of
    // a pipe end must happen before the descriptors above standard error are closed. For the same
    // reason callers add their actions before calling spawn.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(), environ);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (error != 0) return std::unexpected("cannot start `" + argv[0] + "`: " + std::strerror(error));
    return pid;
  }
};

// Decodes a wait status: a child that called exit(3) gives {3, false}, one killed by SIGTERM gives
// {15, true}.
Exit exit_of(int status) {
  if (WIFSIGNALED(status)) return Exit{WTERMSIG(status), true};
  return Exit{WEXITSTATUS(status), false};
}

}  // namespace

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

bool process_has_ended(std::uint64_t pid) {
  if (pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return true;  // none can have it
  // Signal 0 delivers nothing and only checks the id. A refusal (EPERM) proves that the process
  // exists, so ESRCH alone counts as ended. A child that has exited but is not yet collected still
  // counts as running.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Starts the same program again with the arguments it was started with.
[[noreturn]] void restart_self() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  // Each argument ends in a NUL. For "prog\0--x\0" (9 bytes) the pieces are 0 to 4 and 5 to 8,
  // then start is 9 and the loop stops, so the last NUL adds no empty argument; an empty argument
  // in the middle is kept.
  for (std::size_t start = 0; start < raw.size();) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.emplace_back(raw.substr(start, end - start));
    start = end + 1;
  }
  // These pointers lead into the strings of `args`, which must not change from here until execv.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // An AppImage restarts from its file, which an update has just replaced;
  // /proc/self/exe still names the replaced image.
  const char* appimage = std::getenv("APPIMAGE");
  const bool from_appimage = appimage != nullptr && *appimage != '\0' && access(appimage, X_OK) == 0;
  const bool from_start_path = !started_from.empty() && access(started_from.c_str(), X_OK) == 0;
  reset_signals_for_exec();
  close_on_exec_above_stderr();
  execv(from_appimage ? appimage : from_start_path ? started_from.c_str() : "/proc/self/exe", argv.data());
  // execv returns only when it fails. Signals and descriptor flags are already altered by then, so
  // the process ends rather than carrying on.
  report("restart failed: ", std::strerror(errno));
  std::exit(1);
}

std::filesystem::path program_file() { return started_from; }

std::expected<int, std::string> start_program(const std::vector<std::string>& argv) {
  return SpawnSetup().spawn(argv);
}

std::expected<Exit, std::string> wait_for_program(int pid, const std::function<void()>& before_reap) {
  siginfo_t info{};
  // WNOWAIT leaves the ended child uncollected, which keeps its process id reserved during the
  // callback; the waitpid below releases it. Both waits start over when a signal interrupts them.
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) return std::unexpected(std::string("cannot wait for a program: ") + std::strerror(errno));
  }
  if (before_reap) before_reap();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(std::string("cannot wait for a program: ") + std::strerror(errno));
  }
  return exit_of(status);
}

std::string program_name(int pid) {
  // The second field of /proc/<pid>/stat, in parentheses; readable for any process.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The name may itself contain parentheses, hence the last closing one: "42 (a) b) S" gives "a)
  // b".
  const auto open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return {};
  return text.substr(open + 1, close - open - 1);
}

void ask_to_end(int pid) {
  // For kill, zero and negative ids address process groups or every process, so they are kept out.
  if (pid > 0) ::kill(pid, SIGTERM);
}

std::expected<Exit, std::string> run_and_wait(const std::vector<std::string>& argv) {
  auto pid = start_program(argv);
  if (!pid) return std::unexpected(pid.error());
  auto ended = wait_for_program(*pid, nullptr);
  if (!ended) return std::unexpected("cannot wait for `" + argv[0] + "`: " + ended.error());
  return ended;
}

std::expected<Output, std::string> run_and_read(const std::vector<std::string>& argv, std::size_t max_output) {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::unexpected(std::string("cannot make a pipe: ") + std::strerror(errno));
  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, pipe_ends[1], STDOUT_FILENO);
  auto pid = setup.spawn(argv);
  ::close(pipe_ends[1]);
  // The parent's write end is closed by now on either path; while it stayed open, the read loop
  // would never see the end of the output.
  if (!pid) {
    ::close(pipe_ends[0]);
    return std::unexpected(pid.error());
  }
  Output out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pipe_ends[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Appends only what still fits: with a limit of 5000, a first read of 4096 is kept whole, a
    // second adds 904 and later ones add 0. Reading goes on regardless, so the child does not
    // block on a full pipe.
    out.text.append(buffer, std::min(static_cast<std::size_t>(n), max_output - std::min(max_output, out.text.size())));
  }
  ::close(pipe_ends[0]);
  auto ended = wait_for_program(*pid, nullptr);
  if (!ended) return std::unexpected("cannot wait for `" + argv[0] + "`: " + ended.error());
  out.exit = *ended;
  return out;
}

}  // namespace platform
