#pragma once
// Writing files so that nothing is ever lost or seen half-written: a new file that
// never replaces one, a new file under the first free name, an atomic replacement
// that keeps the old file's permissions, and a small file of the program's own kept
// whole; reading such a file with care.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>

namespace platform {

// A path as UTF-8 text, for replies and messages: on Windows its UTF-16 converted
// (a lone surrogate becomes U+FFFD), on Linux its bytes as they are.
std::string path_text(const std::filesystem::path& path);

// The longest file name, in bytes, that the file system of `folder` takes (its
// NAME_MAX); 255, the common limit, where the system does not say.
std::size_t name_max(const std::filesystem::path& folder);

// Creates `path` (never following a symbolic link, never overwriting) and writes
// `bytes`. Error: a description naming the path.
std::expected<void, std::string> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Writes `bytes` to a temporary file beside `path` with the permissions of `path`,
// flushes it to disk and renames it over `path`. A symbolic link is followed, so its
// target is replaced. On failure `path` is untouched and the temporary file removed.
std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path,
                                                         std::span<const std::uint8_t> bytes);

// Writes `bytes` to an owner-only temporary file beside `path`, flushes it to disk
// and renames it over `path`, which need not exist yet (its folder is made): after a
// crash at any moment the file holds the old contents or the new, never a part. A
// symbolic link at `path` is replaced itself. On failure `path` is untouched.
std::expected<void, std::string> store_file_atomically(const std::filesystem::path& path,
                                                       std::span<const std::uint8_t> bytes);

// Reads a small file whole; nothing when there is none. Fails without waiting when it
// is no regular file (a pipe, a device), and when it holds more than `limit` bytes.
std::expected<std::optional<std::string>, std::string> read_small_file(const std::filesystem::path& path,
                                                                       std::size_t limit);

// A temporary file or folder, removed with all it holds when its owner goes unless
// it has been kept (put in its place): however a step ends, it leaves nothing behind.
class TempPath {
 public:
  explicit TempPath(std::filesystem::path path) : path_(std::move(path)) {}
  TempPath(const TempPath&) = delete;
  TempPath& operator=(const TempPath&) = delete;
  ~TempPath() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  void keep() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

// Creates a folder only this user can enter, named prefix + six random characters,
// inside `base`; a TempPath removes it with what it holds.
std::expected<std::filesystem::path, std::string> make_private_folder(const std::filesystem::path& base,
                                                                      const std::string& prefix);

// How a finished file reaches its free name without replacing anything.
enum class PlaceMethod {
  automatic,         // rename that refuses to replace; hard link where that is not supported
  link_then_unlink,  // always the hard-link way
};

// Writes `bytes` into `folder` under the first name_for(0), name_for(1), ... that is
// free when the file is put in place: the content goes to a hidden temporary file,
// is synced, and only then gets its name, so a reader never sees it half-written
// and a name taken meanwhile is skipped. On failure nothing is left behind.
// Gives the name chosen, or the error number (errno; on Windows the system's error
// code), which describe_os_error reads.
std::expected<std::string, int> write_under_free_name(const std::filesystem::path& folder,
                                                      std::span<const unsigned char> bytes,
                                                      const std::function<std::string(std::uint64_t)>& name_for,
                                                      PlaceMethod method = PlaceMethod::automatic);

// For files that another writer fills (the engine's downloads): creates an empty
// hidden temporary file in `folder` that only this program has named, and gives
// its name; the writer then writes into that very file.
std::expected<std::string, int> create_hidden_temp(const std::filesystem::path& folder);

// Syncs the finished temporary file `temp_name` in `folder` and gives it the first
// free name of name_for(0), name_for(1), ... without ever replacing a file, as
// write_under_free_name does. The temporary file is removed on failure.
std::expected<std::string, int> place_under_free_name(const std::filesystem::path& folder,
                                                      const std::string& temp_name,
                                                      const std::function<std::string(std::uint64_t)>& name_for,
                                                      PlaceMethod method = PlaceMethod::automatic);

// A hidden temporary file of create_hidden_temp that this program fills itself, as
// the bytes arrive (a page's upload): open for writing at its end, and removed when
// dropped unless let go. A large save then never waits whole in memory.
class HiddenFile {
 public:
  static std::expected<HiddenFile, int> create(const std::filesystem::path& folder);
  HiddenFile(HiddenFile&& other) noexcept;
  HiddenFile& operator=(HiddenFile&& other) noexcept;
  HiddenFile(const HiddenFile&) = delete;
  HiddenFile& operator=(const HiddenFile&) = delete;
  ~HiddenFile();

  // Asks the file system for room for `size` bytes up front, so that a full disk
  // fails the first write rather than the last; systems that cannot are fine.
  // Gives 0 or the error number.
  int reserve(std::uint64_t size);
  // Writes at the end. Gives 0 or the error number (errno; on Windows the system's
  // error code), which describe_os_error reads.
  int append(std::span<const unsigned char> bytes);
  std::uint64_t size() const { return size_; }
  const std::filesystem::path& folder() const { return folder_; }
  // Closes the file and hands its name over (to place_under_free_name, which syncs
  // and names it); from then on the caller removes it. Error: the error number.
  std::expected<std::string, int> let_go();

 private:
  HiddenFile(std::filesystem::path folder, std::string name, std::intptr_t handle)
      : folder_(std::move(folder)), name_(std::move(name)), handle_(handle) {}
  void drop();

  std::filesystem::path folder_;
  std::string name_;
  std::intptr_t handle_ = -1;  // a file descriptor, or a Windows HANDLE
  std::uint64_t size_ = 0;
};

// Removes a temporary file of create_hidden_temp; a file that is gone already is fine.
void remove_temp(const std::filesystem::path& folder, const std::string& temp_name);

// Removes the hidden temporary files in `folder` (and the engine's partial files
// beside them, "<name>.wkdownload") that a process which has ended left behind: their
// names carry the creating process. Nothing else is ever touched. Gives how many.
std::size_t remove_abandoned_temps(const std::filesystem::path& folder);

}  // namespace platform
