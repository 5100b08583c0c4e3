#include "commands/save_download.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <system_error>

#include "commands/file_name.h"
#include "platform/platform.h"

namespace commands {
namespace {

const std::string write_failed = "写入下载文件失败：";

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the result: a failed close can mean lost data.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// The temporary file in the Downloads folder; removed unless it has been placed.
class TempFile {
 public:
  TempFile(int dir, std::string name) : dir_(dir), name_(std::move(name)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!name_.empty()) ::unlinkat(dir_, name_.c_str(), 0);
  }
  const std::string& name() const { return name_; }
  void forget() { name_.clear(); }

 private:
  int dir_;
  std::string name_;
};

std::unexpected<std::string> write_error(int error_number) {
  return std::unexpected(write_failed + platform::describe_os_error(error_number));
}

std::string random_suffix() {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
  std::string out(6, ' ');
  for (char& c : out) c = alphabet[pick(engine)];
  return out;
}

// Creates the hidden temporary file exclusively; mode 0666 lets the umask decide
// the final permissions, as for any other new file.
std::expected<int, int> create_temp(int dir, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = ".vontaro-download-" + random_suffix() + ".part";
    const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

int write_all(int fd, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const std::size_t chunk = std::min<std::size_t>(bytes.size(), std::size_t{1} << 30);
    const ssize_t written = ::write(fd, bytes.data(), chunk);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return 0;
}

// 0 on success, EEXIST when the name is taken, else the error number.
int place(int dir, const std::string& from, const std::string& to, PlaceMethod& method) {
  if (method == PlaceMethod::automatic) {
    if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) return error;
    method = PlaceMethod::link_then_unlink;  // this file system cannot refuse in a rename
  }
  if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return errno;
  ::unlinkat(dir, from.c_str(), 0);
  return 0;
}

}  // namespace

std::expected<std::string, std::string> save_download_into(const std::optional<std::filesystem::path>& folder,
                                                           std::span<const unsigned char> bytes,
                                                           std::optional<std::string_view> file_name,
                                                           PlaceMethod method) {
  if (!folder) return std::unexpected(std::string("无法定位下载目录：unknown path"));

  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  if (ec) return std::unexpected("创建下载目录失败：" + platform::describe_os_error(ec.value()));

  const FileNameParts parts = split_file_name(clean_file_name(file_name));

  const Fd dir(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return write_error(errno);

  // The content goes to a hidden name first and reaches its final name complete and
  // synced, so no reader ever sees a half-written download under that name.
  std::string temp_name;
  const auto created = create_temp(dir.get(), temp_name);
  if (!created) return write_error(created.error());
  TempFile temp(dir.get(), temp_name);
  Fd file(*created);
  if (const int error = write_all(file.get(), bytes)) return write_error(error);
  if (::fsync(file.get()) != 0) return write_error(errno);
  if (file.close() != 0) return write_error(errno);

  for (std::uint64_t counter = 0;; ++counter) {
    const std::string name = candidate_name(parts, counter);
    const int error = place(dir.get(), temp.name(), name, method);
    if (error == EEXIST) continue;  // taken, perhaps only just now: try the next number
    if (error != 0) return write_error(error);
    temp.forget();
    ::fsync(dir.get());  // best effort: the file is complete whether or not the name is durable yet
    std::string path = folder->string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return lossy_utf8(path + "/" + name);
  }
}

std::expected<std::string, std::string> save_download_bytes(std::span<const unsigned char> bytes,
                                                            std::optional<std::string_view> file_name) {
  return save_download_into(platform::downloads_folder(), bytes, file_name);
}

}  // namespace commands
