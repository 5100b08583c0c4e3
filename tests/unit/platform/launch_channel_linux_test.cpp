// The launch socket against real sockets and GLib's main loop, as the shell runs it.
#include "platform/launch_channel.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Folder {
  fs::path path;
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "kwb-launch-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The launches heard, with the main loop run as the UI thread runs it.
struct Heard {
  std::vector<std::string> ids;
  std::function<void(std::string)> listener() {
    return [this](std::string id) { ids.push_back(std::move(id)); };
  }
  // Runs the loop until `count` launches are heard or `limit` has passed.
  bool wait_for(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(15)) {
    const auto end = Clock::now() + limit;
    while (ids.size() < count && Clock::now() < end) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
    return ids.size() >= count;
  }
};

std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// A connection that says nothing (non-blocking: one that finds the queue full fails).
int idle_connection(const fs::path& profile) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (profile / "launch" / "socket").string();
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A profile path of any length, the long ones beyond what a socket address holds
// (108 bytes): the socket is in the profile's own folder, nothing is made beside it,
// and a launch is heard. A shell that ended left its socket behind: the next one
// listens in its place.
TEST(LaunchChannel, HearsALaunchInAProfileOfAnyPathLength) {
  for (const std::size_t depth : {std::size_t{1}, std::size_t{6}}) {
    Folder base;
    fs::path profile = base.path;
    for (std::size_t i = 0; i < depth; ++i) profile /= "a-long-folder-of-a-domain-joined-home";
    profile /= "com.vontaro.kestrin.desktop";
    const mode_t mask = ::umask(0);  // whatever the process's mask, the folder is the user's alone
    auto gone = platform::listen_for_launches(profile, [](std::string) {});
    ::umask(mask);
    ASSERT_TRUE(gone.has_value()) << gone.error();
    gone->close();
    Heard heard;
    auto listening = platform::listen_for_launches(profile, heard.listener());
    ASSERT_TRUE(listening.has_value()) << listening.error();

    // The launch's connection waits in the socket's queue until the loop takes it.
    const auto announced = platform::announce_launch(profile, "launch-" + std::to_string(depth));
    ASSERT_TRUE(announced.has_value()) << announced.error();
    EXPECT_TRUE(heard.wait_for(1)) << profile;
    EXPECT_EQ(heard.ids, std::vector<std::string>{"launch-" + std::to_string(depth)});

    struct stat st {};
    ASSERT_EQ(::lstat((profile / "launch").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_socket(profile / "launch" / "socket"));
    std::vector<fs::path> made;
    for (const auto& entry : fs::recursive_directory_iterator(base.path))
      if (!entry.is_directory()) made.push_back(entry.path());
    EXPECT_EQ(made, std::vector<fs::path>{profile / "launch" / "socket"});

    listening->close();
    EXPECT_FALSE(platform::announce_launch(profile, "late").has_value());
  }
}

// Connections that never send hold a bounded number of descriptors, each for about
// a second; a real launch behind them is heard all the same.
TEST(LaunchChannel, BoundsConnectionsThatNeverSpeak) {
  Folder base;
  Heard heard;
  auto listening = platform::listen_for_launches(base.path, heard.listener());
  ASSERT_TRUE(listening.has_value()) << listening.error();
  std::vector<int> idle;
  const std::size_t before = open_descriptors();
  for (int i = 0; i < 100; ++i)
    if (const int fd = idle_connection(base.path); fd >= 0) idle.push_back(fd);
  EXPECT_LT(idle.size(), 100u) << "the queue of connections waiting to be taken is bounded";
  for (int i = 0; i < 200; ++i) g_main_context_iteration(nullptr, FALSE);
  const std::size_t shells = open_descriptors() - before - idle.size();
  EXPECT_LE(shells, platform::max_pending_launches);

  std::optional<std::expected<void, std::string>> announced;
  std::thread launch([&] { announced = platform::announce_launch(base.path, "behind-the-idle-ones"); });
  EXPECT_TRUE(heard.wait_for(1));
  launch.join();
  ASSERT_TRUE(announced && announced->has_value()) << (announced ? announced->error() : "no answer");
  EXPECT_EQ(heard.ids, std::vector<std::string>{"behind-the-idle-ones"});
  // The shell has closed the ones it took: their peers read the end.
  char byte;
  EXPECT_EQ(::recv(idle.front(), &byte, 1, MSG_DONTWAIT), 0);
  for (int fd : idle) ::close(fd);
  listening->close();
}

// With no descriptor left the shell cannot take a connection: it waits before trying
// again rather than spinning on a socket that stays readable, and takes the launch
// once it can.
TEST(LaunchChannel, WaitsWhenNoDescriptorIsLeft) {
  Folder base;
  Heard heard;
  auto listening = platform::listen_for_launches(base.path, heard.listener());
  ASSERT_TRUE(listening.has_value()) << listening.error();
  g_main_context_iteration(nullptr, FALSE);  // the loop's own descriptors exist before the limit

  // The launch has connected and said its id; then the table is filled.
  const auto announced = platform::announce_launch(base.path, "when-it-can");
  ASSERT_TRUE(announced.has_value()) << announced.error();
  rlimit saved{};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  rlimit low = saved;
  low.rlim_cur = open_descriptors() + 8;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> filler;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
  int dispatched = 0;
  for (int i = 0; i < 1000; ++i) dispatched += g_main_context_iteration(nullptr, FALSE) ? 1 : 0;
  for (int fd : filler) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_LE(dispatched, 5) << "the failed accept is not tried again at once";
  EXPECT_TRUE(heard.wait_for(1));
  EXPECT_EQ(heard.ids, std::vector<std::string>{"when-it-can"});
  listening->close();
}

}  // namespace
