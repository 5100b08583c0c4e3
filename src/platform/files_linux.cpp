/*
 * Creates, fills, syncs and names files on Linux. Where content must appear whole, it goes to an
 * exclusively created temporary file in the destination folder, is written by write_all and
 * synced, and only then gets its name by a rename or a hard link. The free-name functions hold the
 * folder open and do each step relative to that descriptor; place_free walks the candidate names
 * and place tries one of them. HiddenFile spreads the same path over several calls: create, append
 * as often as needed, let_go, then place_under_free_name.
 */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <string_view>
#include <utility>

#include "platform/files.h"
#include "platform/hidden_temp_name.h"
#include "platform/posix.h"

namespace platform {
namespace {

using posix::Fd;

// A temporary file in an open folder, removed there unless it has been placed: a
// folder renamed meanwhile still loses the right file.
class TempFile {
 public:
  // `dir` is borrowed, so the folder's descriptor has to outlive this object. Callers declare it
  // first, as locals are destroyed in reverse order.
  TempFile(int dir, std::string name) : dir_(dir), name_(std::move(name)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    // An empty name means the file was placed. The old name is then left alone, since another file
    // may hold it by now.
    if (!name_.empty()) ::unlinkat(dir_, name_.c_str(), 0);
  }
  const std::string& name() const { return name_; }
  void forget() { name_.clear(); }

 private:
  int dir_;
  std::string name_;
};

// Six characters drawn from 62. The array also holds the closing NUL, so its size is 63 and the
// last index to pick is 63 - 2 = 61. Each thread has its own engine, so no lock is needed.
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
  // Only a taken name is worth another try; any other error, such as a folder without write
  // permission, would come back each time. On success the caller owns the descriptor, and `name`
  // is the file to remove.
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = hidden_temp_name(random_suffix());
    const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

// Writes everything or gives the errno of the first real failure, in which case part of the bytes
// may already be in the file. Empty input succeeds without a call.
int write_all(int fd, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    // One call asks for at most 1 GiB, as Linux transfers a little under 2 GiB per write: 2.5 GiB
    // takes at least three rounds, of 1, 1 and 0.5 GiB.
    const std::size_t chunk = std::min<std::size_t>(bytes.size(), std::size_t{1} << 30);
    const ssize_t written = ::write(fd, bytes.data(), chunk);
    if (written < 0) {
      // A signal came before anything was written; the same bytes are offered again.
      if (errno == EINTR) continue;
      return errno;
    }
    // A write may take fewer bytes than offered, so the next round starts right after those taken.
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
    // `method` is the caller's variable, so the switch lasts: the next names tried by place_free
    // go straight to the hard link.
    method = PlaceMethod::link_then_unlink;  // this file system cannot refuse in a rename
  }
  // linkat fails with EEXIST on a taken name, just as the rename above does, so callers see one
  // answer for both ways. For a moment the file has both names, each showing the finished content.
  if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return errno;
  ::unlinkat(dir, from.c_str(), 0);
  return 0;
}

// Reads errno as it stands, so it has to run before another call changes it. A caller that kept
// its error in a variable puts it back into errno first.
std::string errno_text(const std::string& what, const std::string& path) {
  return what + " `" + path + "`: " + std::strerror(errno);
}

}  // namespace

std::string path_text(const std::filesystem::path& path) { return path.string(); }

std::size_t name_max(const std::filesystem::path& folder) {
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  // pathconf gives -1 both for a failure and for a system without a limit; either way 255 is used.
  return limit > 0 ? static_cast<std::size_t>(limit) : 255;
}

std::expected<void, std::string> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (file.get() < 0) return std::unexpected("cannot create `" + path.string() + "`: " + std::strerror(errno));
  int error = write_all(file.get(), bytes);
  // The close is tried in any case, but its error counts only when the writing went well, so the
  // first failure is the one reported.
  if (file.close() != 0 && error == 0) error = errno;
  if (error != 0) return std::unexpected("cannot write `" + path.string() + "`: " + std::strerror(error));
  return {};
}

namespace {

// Writes `bytes` to a temporary file beside `target` with `mode`, flushes it to disk
// and renames it over `target`; on failure `target` is untouched and the temporary
// file removed.
std::expected<void, std::string> write_beside_and_rename(const std::filesystem::path& target,
                                                         std::span<const std::uint8_t> bytes, mode_t mode) {
  // The temporary file sits in the target's own folder because a rename cannot cross file systems.
  // For /a/b.txt the pattern is /a/.b.txt.update-XXXXXX, and mkostemp fills in the X's in place.
  std::string name = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  const int created = ::mkostemp(name.data(), O_CLOEXEC);
  if (created < 0) return std::unexpected(errno_text("cannot create a temporary file beside", target));
  // Set up only once the file exists, so a failed mkostemp leads to no removal.
  TempPath temp(name);
  Fd out(created);

  if (const int error = write_all(out.get(), bytes)) {
    errno = error;
    return std::unexpected(errno_text("cannot write", name));
  }
  // Done after the writing, because a write by an ordinary user can clear the set-user-ID and
  // set-group-ID bits. fchmod also ignores the umask, so the mode arrives exactly as given; until
  // here the file is 0600 from mkostemp.
  if (::fchmod(out.get(), mode) != 0) return std::unexpected(errno_text("cannot set the permissions of", name));
  // The content must be on disk before the rename; otherwise a crash could leave the target's name
  // on a file whose data never arrived.
  if (::fsync(out.get()) != 0) return std::unexpected(errno_text("cannot flush", name));
  if (out.close() != 0) return std::unexpected(errno_text("cannot close", name));

  if (::rename(name.c_str(), target.c_str()) != 0) return std::unexpected(errno_text("cannot replace", target));
  // From here the temporary name no longer exists, and the guard must not act on it.
  temp.keep();

  // Make the rename itself durable; the new file is in place either way.
  const Fd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

}  // namespace

std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path,
                                                         std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  // Resolves each link on the way and fails when the file does not exist. Renaming over the
  // unresolved path would replace the link and leave its target as it was.
  const std::filesystem::path target = std::filesystem::canonical(path, ec);
  if (ec) return std::unexpected("cannot find `" + path.string() + "`: " + ec.message());

  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return std::unexpected(errno_text("cannot read", target));
  if (!S_ISREG(st.st_mode)) return std::unexpected("`" + target.string() + "` is not a regular file");
  // The mask drops the file type and keeps the permission, set-ID and sticky bits: 0100644 becomes
  // 0644.
  return write_beside_and_rename(target, bytes, st.st_mode & 07777);
}

std::expected<void, std::string> store_file_atomically(const std::filesystem::path& path,
                                                       std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected("cannot create `" + path.parent_path().string() + "`: " + ec.message());
  // The mode is 0600 whatever an earlier file at `path` had, and the path stays unresolved, so the
  // rename acts on a link itself.
  return write_beside_and_rename(path, bytes, 0600);
}

std::expected<std::optional<std::string>, std::string> read_small_file(const std::filesystem::path& path,
                                                                       std::size_t limit) {
  // Non-blocking: a pipe or a device under that name must not hold the caller up.
  Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    // A link whose target is missing also ends here and counts as no file. An existing empty file
    // gives an empty string instead, so callers can tell the two apart.
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(errno_text("cannot open", path));
  }
  struct stat st {};
  // Asks about the open descriptor, not the path, so the checks hold for the very file read below
  // even if the name is given to another one.
  if (::fstat(file.get(), &st) != 0) return std::unexpected(errno_text("cannot read", path));
  if (!S_ISREG(st.st_mode)) return std::unexpected("`" + path.string() + "` is not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > limit)
    return std::unexpected("`" + path.string() + "` is larger than " + std::to_string(limit) + " bytes");
  // One byte more than the limit tells a file that grew meanwhile.
  std::string text(limit + 1, '\0');
  std::size_t have = 0;
  // Reads until the end of the file or a full buffer. With a limit of 100 the buffer has 101
  // bytes: a file of 100 ends with a read of 0, while one that grew to 150 stops at 101 and is
  // refused below.
  while (have < text.size()) {
    const ssize_t got = ::read(file.get(), text.data() + have, text.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(errno_text("cannot read", path));
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  if (have > limit) return std::unexpected("`" + path.string() + "` is larger than " + std::to_string(limit) + " bytes");
  text.resize(have);
  return std::optional<std::string>(std::move(text));
}

std::expected<std::filesystem::path, std::string> make_private_folder(const std::filesystem::path& base,
                                                                      const std::string& prefix) {
  // mkdtemp picks the six characters and creates the folder (mode 0700) in one step,
  // so no other user can claim the name first.
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return std::unexpected("cannot create a folder in `" + base.string() + "`: " + std::strerror(errno));
  // mkdtemp has written the chosen characters into `pattern`, which now is the folder's real path.
  return std::filesystem::path(pattern);
}

namespace {

// Gives the synced temporary file its free name; the caller's TempFile removes it
// unless this succeeds.
std::expected<std::string, int> place_free(int dir, TempFile& temp,
                                           const std::function<std::string(std::uint64_t)>& name_for,
                                           PlaceMethod method) {
  // The loop ends only at a free name or at an error other than EEXIST, so name_for has to give
  // new names as the counter grows. With the names for 0 and 1 taken, the file gets name_for(2).
  for (std::uint64_t counter = 0;; ++counter) {
    std::string name = name_for(counter);
    const int error = place(dir, temp.name(), name, method);
    if (error == EEXIST) continue;  // taken, perhaps only just now: try the next number
    if (error != 0) return std::unexpected(error);
    temp.forget();
    ::fsync(dir);  // best effort: the file is complete whether or not the name is durable yet
    return name;
  }
}

}  // namespace

std::expected<std::string, int> write_under_free_name(const std::filesystem::path& folder,
                                                      std::span<const unsigned char> bytes,
                                                      const std::function<std::string(std::uint64_t)>& name_for,
                                                      PlaceMethod method) {
  // Held open to the end: creation, naming and clean-up all reach the folder through it, even if
  // its path changes meanwhile.
  const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return std::unexpected(errno);

  std::string temp_name;
  const auto created = create_temp(dir.get(), temp_name);
  if (!created) return std::unexpected(created.error());
  // Guards the file from here on, so each early return below removes it.
  TempFile temp(dir.get(), temp_name);
  Fd file(*created);
  if (const int error = write_all(file.get(), bytes)) return std::unexpected(error);
  if (::fsync(file.get()) != 0) return std::unexpected(errno);
  if (file.close() != 0) return std::unexpected(errno);
  return place_free(dir.get(), temp, name_for, method);
}

// The file is closed again and only its name goes out, so the caller has to pass it to
// place_under_free_name or remove_temp.
std::expected<std::string, int> create_hidden_temp(const std::filesystem::path& folder) {
  const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return std::unexpected(errno);
  std::string name;
  const auto created = create_temp(dir.get(), name);
  if (!created) return std::unexpected(created.error());
  Fd file(*created);
  if (file.close() != 0) {
    // Kept first, because unlinkat may overwrite errno.
    const int error = errno;
    ::unlinkat(dir.get(), name.c_str(), 0);
    return std::unexpected(error);
  }
  return name;
}

std::expected<std::string, int> place_under_free_name(const std::filesystem::path& folder,
                                                      const std::string& temp_name,
                                                      const std::function<std::string(std::uint64_t)>& name_for,
                                                      PlaceMethod method) {
  const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return std::unexpected(errno);
  // Takes charge before the file is opened, so a file refused by a check below is removed too.
  TempFile temp(dir.get(), temp_name);
  // Only a regular file of ours is published, never what a link points at.
  Fd file(::openat(dir.get(), temp_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(errno);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
  // A read-only descriptor is enough: fsync covers the file's data whichever descriptor wrote it.
  if (::fsync(file.get()) != 0) return std::unexpected(errno);
  file.close();
  return place_free(dir.get(), temp, name_for, method);
}

std::expected<HiddenFile, int> HiddenFile::create(const std::filesystem::path& folder) {
  const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return std::unexpected(errno);
  std::string name;
  const auto created = create_temp(dir.get(), name);
  if (!created) return std::unexpected(created.error());
  // The descriptor from create_temp stays open and passes to the object, with its write position
  // at 0.
  return HiddenFile(folder, std::move(name), *created);
}

// Clears both fields as it goes, so a second call does nothing, nor does a call after a successful
// let_go.
void HiddenFile::drop() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
  if (!name_.empty()) ::unlink((folder_ / name_).c_str());
  name_.clear();
}

int HiddenFile::reserve(std::uint64_t size) {
  // fallocate does not accept a length of zero.
  if (size == 0) return 0;
  // The size stays as written; only the blocks are set aside.
  if (::fallocate(static_cast<int>(handle_), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return 0;
  // These errors mean that space cannot be set aside here, which is no reason to stop. Others,
  // such as ENOSPC for a full disk, go to the caller.
  return errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL ? 0 : errno;
}

int HiddenFile::append(std::span<const unsigned char> bytes) {
  if (handle_ < 0) return EBADF;
  const int error = write_all(static_cast<int>(handle_), bytes);
  // The size grows only when all bytes went in. After an error the file may hold part of them
  // uncounted, so size() no longer tells its length.
  if (error == 0) size_ += bytes.size();
  return error;
}

std::expected<std::string, int> HiddenFile::let_go() {
  if (handle_ < 0) return std::unexpected(EBADF);
  const int closed = ::close(static_cast<int>(handle_));
  // Linux gives the descriptor up even when close reports an error. A second close could hit an
  // unrelated file that got the same number.
  handle_ = -1;
  if (closed != 0) return std::unexpected(errno);  // a failed close can mean lost data; drop() removes it
  // Emptying name_ is what hands the file over: drop() then finds nothing to remove.
  return std::exchange(name_, {});
}

void remove_temp(const std::filesystem::path& folder, const std::string& temp_name) {
  ::unlink((folder / temp_name).c_str());
}

}  // namespace platform
