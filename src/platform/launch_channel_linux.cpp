#include "platform/launch_channel.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <list>
#include <optional>

#include "platform/platform.h"
#include "platform/posix.h"
#include "platform/report.h"
#include "platform/text.h"

namespace platform {

namespace {

using posix::Fd;

constexpr const char* folder_name = "launch";
constexpr const char* socket_name = "socket";
// A failed accept (no descriptor or no memory left) waits this long before the
// next, doubling up to the last: the waiting connection keeps the socket readable,
// and trying again at once would spin.
constexpr guint first_backoff_ms = 100;
constexpr guint last_backoff_ms = 2000;
// Connections beyond the pending ones wait in the system's queue; a launch that
// finds it full too waits up to announce_timeout, long enough for the queue to
// drain at the pace of launch_patience.
constexpr int queue_length = 16;
constexpr timeval announce_timeout{5, 0};

std::string failure(const std::string& what, int error) { return what + ": " + describe_os_error(error); }

// The socket's folder in the profile, open: owner-only, and refused when it is a
// link or another user's.
std::expected<Fd, std::string> socket_folder(const std::filesystem::path& profile, bool create) {
  const std::filesystem::path path = profile / folder_name;
  if (create) {
    std::error_code ec;
    std::filesystem::create_directories(profile, ec);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(failure(path.string(), errno));
  }
  Fd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return std::unexpected(failure(path.string(), errno));
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0) return std::unexpected(failure(path.string(), errno));
  if (st.st_uid != ::geteuid()) return std::unexpected(path.string() + " is not this user's own folder");
  if ((st.st_mode & 0777) != 0700 && ::fchmod(folder.get(), 0700) != 0)
    return std::unexpected(failure(path.string(), errno));
  return folder;
}

// The socket's address: its whole path where that fits in an address, else the
// folder's short name through its descriptor, which reaches the same folder.
sockaddr_un address_in(const std::filesystem::path& profile, const Fd& folder) {
  std::string path = (profile / folder_name / socket_name).string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path)
    path = "/proc/self/fd/" + std::to_string(folder.get()) + "/" + socket_name;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);  // at most 30 bytes in the short form
  return address;
}

struct Channel;

// A connection that has not yet said its id.
struct Pending {
  Channel* channel = nullptr;
  Fd socket;
  guint readable = 0;
  guint deadline = 0;
  std::string text;
};

// Lives until the listener is closed, which ends every callback that points at it.
struct Channel {
  Fd socket;
  std::function<void(std::string)> on_launch;
  guint accepting = 0;  // the watch on the listening socket, while it is watched
  guint backoff = 0;    // the wait after a failed accept
  guint backoff_ms = first_backoff_ms;
  bool said_failure = false;  // one line per run of failed accepts
  std::list<Pending> pending;
};

void remove_source(guint& id) {
  if (id != 0) g_source_remove(id);
  id = 0;
}

gboolean on_incoming(gint fd, GIOCondition, gpointer data);

// Watches the listening socket again, unless a wait or the pending cap stands in
// the way.
void watch(Channel& channel) {
  if (channel.accepting != 0 || channel.backoff != 0 || channel.pending.size() >= max_pending_launches) return;
  channel.accepting = g_unix_fd_add(channel.socket.get(), G_IO_IN, on_incoming, &channel);
}

// Ends a pending connection; with an id, that launch is heard, last: the listener
// may be closed while it is handled.
void finish(Pending& ending, std::optional<std::string> id) {
  Channel& channel = *ending.channel;
  remove_source(ending.readable);
  remove_source(ending.deadline);
  channel.pending.remove_if([&](const Pending& p) { return &p == &ending; });
  watch(channel);
  if (!id) return;
  if (!is_valid_utf8(*id)) id->clear();
  const std::function<void(std::string)> on_launch = channel.on_launch;
  try {
    on_launch(std::move(*id));
  } catch (const std::exception& e) {
    report("handling a launch failed: ", e.what());
  } catch (...) {
    report("handling a launch failed");
  }
}

gboolean on_readable(gint fd, GIOCondition, gpointer data) {
  auto& pending = *static_cast<Pending*>(data);
  char buffer[1024];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      pending.text.append(buffer, static_cast<std::size_t>(n));
      if (pending.text.size() <= launch_message_limit) continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return G_SOURCE_CONTINUE;
    } else if (n < 0 && errno == EINTR) {
      continue;
    }
    pending.readable = 0;  // this source ends with the return below
    // The end of the message is the launch; an error or a message beyond the limit is none.
    std::optional<std::string> id;
    if (n == 0) id = std::move(pending.text);
    finish(pending, std::move(id));
    return G_SOURCE_REMOVE;
  }
}

gboolean on_deadline(gpointer data) {
  auto& pending = *static_cast<Pending*>(data);
  pending.deadline = 0;
  finish(pending, std::nullopt);
  return G_SOURCE_REMOVE;
}

gboolean on_backoff_end(gpointer data) {
  auto& channel = *static_cast<Channel*>(data);
  channel.backoff = 0;
  watch(channel);
  return G_SOURCE_REMOVE;
}

gboolean on_incoming(gint fd, GIOCondition, gpointer data) {
  auto& channel = *static_cast<Channel*>(data);
  while (channel.pending.size() < max_pending_launches) {
    const int connection = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return G_SOURCE_CONTINUE;
      if (!channel.said_failure) report("a later launch waits: ", failure("cannot accept its connection", errno));
      channel.said_failure = true;
      channel.accepting = 0;
      channel.backoff = g_timeout_add(channel.backoff_ms, on_backoff_end, &channel);
      channel.backoff_ms = std::min(channel.backoff_ms * 2, last_backoff_ms);
      return G_SOURCE_REMOVE;
    }
    channel.backoff_ms = first_backoff_ms;
    channel.said_failure = false;
    Pending& pending = channel.pending.emplace_back();
    pending.channel = &channel;
    pending.socket = Fd(connection);
    pending.readable = g_unix_fd_add(connection, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                     on_readable, &pending);
    pending.deadline = g_timeout_add(static_cast<guint>(launch_patience.count()), on_deadline, &pending);
  }
  // As many as may wait: the next is taken when one of them has ended.
  channel.accepting = 0;
  return G_SOURCE_REMOVE;
}

}  // namespace

void LaunchListener::close() {
  if (!channel_) return;
  auto& channel = *static_cast<Channel*>(channel_);
  remove_source(channel.accepting);
  remove_source(channel.backoff);
  for (Pending& pending : channel.pending) {
    remove_source(pending.readable);
    remove_source(pending.deadline);
  }
  delete &channel;
  channel_ = nullptr;
}

std::expected<LaunchListener, std::string> listen_for_launches(const std::filesystem::path& profile_folder,
                                                               std::function<void(std::string)> on_launch) {
  const std::string shown = (profile_folder / folder_name / socket_name).string();
  auto folder = socket_folder(profile_folder, true);
  if (!folder) return std::unexpected("cannot listen at " + shown + ": " + folder.error());
  const sockaddr_un address = address_in(profile_folder, *folder);
  if (::unlinkat(folder->get(), socket_name, 0) != 0 && errno != ENOENT)
    return std::unexpected(failure("cannot listen at " + shown, errno));
  Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.get() < 0 || ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.get(), queue_length) != 0)
    return std::unexpected(failure("cannot listen at " + shown, errno));
  auto* channel = new Channel{};
  channel->socket = std::move(socket);
  channel->on_launch = std::move(on_launch);
  watch(*channel);
  return LaunchListener(channel);
}

std::expected<void, std::string> announce_launch(const std::filesystem::path& profile_folder,
                                                 std::string_view startup_id) {
  auto folder = socket_folder(profile_folder, false);
  if (!folder) return std::unexpected(folder.error());
  const sockaddr_un address = address_in(profile_folder, *folder);
  Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return std::unexpected(failure("cannot reach the running shell", errno));
  // Bounds the connect, which waits while the shell's queue is full, and the send.
  ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &announce_timeout, sizeof announce_timeout);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return std::unexpected(failure("cannot reach the running shell", errno));
  for (std::size_t sent = 0; sent < startup_id.size();) {
    const ssize_t n = ::send(socket.get(), startup_id.data() + sent, startup_id.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(failure("cannot reach the running shell", errno));
    sent += static_cast<std::size_t>(n);
  }
  if (socket.close() != 0) return std::unexpected(failure("cannot reach the running shell", errno));
  return {};
}

}  // namespace platform
