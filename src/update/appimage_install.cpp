/*
 * Writes the new contents to a hidden sibling of the target, gives it the target's mode, syncs and
 * closes it, then renames it over the target. Two guards clean up on early returns: one closes the
 * descriptor, the other unlinks the sibling until the rename has consumed it. Syncing must come
 * before the rename, or a crash could leave the program's name on data that never reached the
 * disk.
 */
#include "update/appimage_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace update {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Removes the temporary file unless the rename has taken it over.
struct TempFile {
  std::string path;
  bool keep = false;
  ~TempFile() {
    if (!path.empty() && !keep) ::unlink(path.c_str());
  }
};

// Reads errno, so call it straight after the failing call. In a return statement the guards' close
// and unlink run only after this text is built.
std::string errno_text(const std::string& what, const std::string& path) {
  return what + " `" + path + "`: " + std::strerror(errno);
}

}  // namespace

std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path,
                                                         std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  // Resolved first because rename would replace a symbolic link itself, not the file it points to.
  const std::filesystem::path target = std::filesystem::canonical(path, ec);
  if (ec) return std::unexpected("cannot find the program file `" + path.string() + "`: " + ec.message());

  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return std::unexpected(errno_text("cannot read the program file", target));
  if (!S_ISREG(st.st_mode)) return std::unexpected("the program file `" + target.string() + "` is not a regular file");

  TempFile temp;
  // The same folder keeps the rename within one file system: `/opt/app` gives
  // `/opt/.app.update-XXXXXX`.
  temp.path = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  std::vector<char> name(temp.path.begin(), temp.path.end());
  name.push_back('\0');
  Fd out;
  out.fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (out.fd < 0) {
    // No file was created, so the guard must have nothing to unlink.
    temp.path.clear();
    return std::unexpected(errno_text("cannot create a temporary file beside", target));
  }
  temp.path = name.data();

  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(out.fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text("cannot write the update to", temp.path));
    }
    written += static_cast<std::size_t>(n);
  }
  // mkostemp creates the file with mode 0600; the mask drops the file type bits and keeps the
  // permission, setuid, setgid and sticky bits.
  if (::fchmod(out.fd, st.st_mode & 07777) != 0) return std::unexpected(errno_text("cannot set the permissions of", temp.path));
  if (::fsync(out.fd) != 0) return std::unexpected(errno_text("cannot flush", temp.path));
  if (::close(out.fd) != 0) {
    // Linux releases the descriptor even when close fails, so the guard must not close that number
    // again.
    out.fd = -1;
    return std::unexpected(errno_text("cannot close", temp.path));
  }
  out.fd = -1;

  if (::rename(temp.path.c_str(), target.c_str()) != 0)
    return std::unexpected(errno_text("cannot replace the program file", target));
  temp.keep = true;

  // Make the rename itself durable; the new file is in place either way.
  Fd dir;
  dir.fd = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir.fd >= 0) ::fsync(dir.fd);
  return {};
}

}  // namespace update
