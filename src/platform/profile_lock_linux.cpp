/*
 * Takes an exclusive flock on the file and keeps it by leaving the descriptor open on success. A
 * busy lock is tried again every 100 ms until the deadline; with a patience of 0 the first busy
 * answer gives up.
 */
#include "platform/profile_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/platform.h"

namespace platform {

std::expected<bool, std::string> lock_for_process_lifetime(const std::filesystem::path& file,
                                                           std::chrono::milliseconds patience) {
  std::error_code made;
  std::filesystem::create_directories(file.parent_path(), made);
  if (made) return std::unexpected("cannot create " + file.parent_path().string() + ": " + made.message());
  // Close-on-exec: the engine's helper processes must not inherit the lock.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected("cannot open " + file.string() + ": " + describe_os_error(errno));
  const auto deadline = std::chrono::steady_clock::now() + patience;
  // LOCK_NB makes flock answer at once, with EWOULDBLOCK while the lock is held elsewhere, so that
  // the loop can watch the deadline.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close and the calls after it may change errno.
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      if (error == EWOULDBLOCK) return false;
      return std::unexpected("cannot lock " + file.string() + ": " + describe_os_error(error));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;  // the descriptor stays open: the lock lasts as long as the process
}

}  // namespace platform
