/*
 * Creates a file exclusively through POSIX calls and writes the whole span, turning a failed open,
 * write or close into text with the system's reason.
 */
#include "update/new_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace update {

std::expected<void, std::string> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected("cannot create `" + path.string() + "`: " + std::strerror(errno));
  std::size_t written = 0;
  while (written < bytes.size()) {
    // May take fewer bytes than asked, so the loop resumes from `written`; an interrupted call is
    // simply retried.
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Taken before close, which may change errno.
      const std::string message = std::strerror(errno);
      ::close(fd);
      return std::unexpected("cannot write `" + path.string() + "`: " + message);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return std::unexpected("cannot write `" + path.string() + "`: " + std::strerror(errno));
  return {};
}

}  // namespace update
