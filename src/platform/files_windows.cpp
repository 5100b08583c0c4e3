/*
 * Does the file work on Windows through Win32 calls. Content goes to a hidden temporary file
 * opened without sharing, is flushed and closed, loses its hidden mark and is then moved to its
 * final name. Closing has to come before the move, because a file held open without sharing cannot
 * be renamed or deleted. TempPath guards the temporary file until keep() is called after the move.
 * HiddenFile does the same over several calls: create, append, let_go, then place_under_free_name.
 * Errors are GetLastError values, passed on as int or turned into text by describe_os_error.
 */
#include <random>
#include <utility>

#include "platform/files.h"
#include "platform/hidden_temp_name.h"
#include "platform/platform.h"
#include "platform/win32.h"

namespace platform {
namespace {

using win32::Handle;

// Six characters drawn from 36; with the closing NUL the array has 37, so the last index to pick
// is 37 - 2 = 35. Capitals would add no distinct names.
std::string random_suffix() {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";  // names are case-blind here
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
  std::string out(6, ' ');
  for (char& c : out) c = alphabet[pick(engine)];
  return out;
}

// Has to run straight after the failed call, as a later Win32 call may overwrite the value.
int last_error() { return static_cast<int>(GetLastError()); }

// Both codes are needed: CreateFileW with CREATE_NEW reports the first for a taken name,
// MoveFileExW the second.
bool name_taken(DWORD error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9, with any extension: Windows opens the device
// instead of a file of that name, so the free-name search passes over them.
bool names_a_device(std::string_view name) {
  // Everything from the first dot on is dropped, and then trailing spaces: "nul.tar.gz" leaves
  // "nul", and "COM1 .txt" leaves "COM1". A name without a dot is taken whole.
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  // Raises only the ASCII letters, so the result does not depend on the locale.
  for (char& c : stem) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  // The length check keeps longer names usable: "COM1" is a device, while "COM10" and "COM0" pass
  // as ordinary names.
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

// The name is widened first because a path built from a narrow string would read it in the ANSI
// code page.
std::wstring in_folder(const std::filesystem::path& folder, const std::string& name) {
  return (folder / std::filesystem::path(win32::wide(name))).native();
}

// Creates the hidden temporary file; CREATE_NEW never opens what is there already,
// a link included.
std::expected<HANDLE, int> create_temp(const std::filesystem::path& folder, std::string& name) {
  // Only a taken name leads to another try. On success the caller owns the handle, and the share
  // mode of 0 keeps others from opening the file for reading or writing until it is closed.
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = hidden_temp_name(random_suffix());
    const HANDLE h = CreateFileW(in_folder(folder, name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    if (!name_taken(GetLastError())) return std::unexpected(last_error());
  }
  return std::unexpected(static_cast<int>(ERROR_FILE_EXISTS));
}

DWORD write_all(HANDLE file, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit count. Without the cap a span of exactly 4 GiB would be cast to 0
    // and the loop would make no progress.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::size_t{1} << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return GetLastError();
    // Goes on after the bytes really written, which may be fewer than asked for.
    bytes = bytes.subspan(written);
  }
  return ERROR_SUCCESS;
}

// MoveFileExW without MOVEFILE_REPLACE_EXISTING refuses a taken name, in the same
// step as the rename; the hidden mark is taken off first so the file is seen.
std::expected<std::string, int> place_free(const std::filesystem::path& folder, TempPath& temp,
                                           const std::function<std::string(std::uint64_t)>& name_for) {
  // Comes before the search, so a failure here ends the call with no name given, and the caller's
  // TempPath removes the file.
  if (!SetFileAttributesW(temp.path().c_str(), FILE_ATTRIBUTE_NORMAL)) return std::unexpected(last_error());
  // Ends only at a free name or at an error other than a taken name, so name_for has to give new
  // names as the counter grows. A device name uses up its number: if name_for(0) is "aux.txt", the
  // search goes on with name_for(1).
  for (std::uint64_t counter = 0;; ++counter) {
    std::string name = name_for(counter);
    if (names_a_device(name)) continue;
    if (MoveFileExW(temp.path().c_str(), in_folder(folder, name).c_str(), MOVEFILE_WRITE_THROUGH)) {
      // The file has left its temporary name, so the guard must not remove what may appear there
      // later.
      temp.keep();
      return name;
    }
    const DWORD error = GetLastError();
    if (!name_taken(error)) return std::unexpected(static_cast<int>(error));
  }
}

}  // namespace

// path::string() would pass through the ANSI code page and lose what it lacks.
std::string path_text(const std::filesystem::path& path) { return win32::narrow(path); }

// NTFS counts 255 UTF-16 units; a UTF-8 name never has fewer bytes than units, so
// 255 bytes always fits.
std::size_t name_max(const std::filesystem::path&) { return 255; }

std::expected<void, std::string> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::unexpected("cannot create `" + win32::narrow(path) + "`: " + describe_os_error(last_error()));
  DWORD error = write_all(file.h, bytes);
  // close() runs even after a failed write, but its error is taken only when there is none yet, so
  // the message names the first failure.
  if (!file.close() && error == ERROR_SUCCESS) error = GetLastError();
  if (error != ERROR_SUCCESS)
    return std::unexpected("cannot write `" + win32::narrow(path) + "`: " + describe_os_error(static_cast<int>(error)));
  return {};
}

std::expected<void, std::string> store_file_atomically(const std::filesystem::path& path,
                                                       std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  // Folders that exist already are no error; only one that cannot be made ends the call.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected("cannot create `" + win32::narrow(path.parent_path()) + "`: " + ec.message());
  // The new file takes the access list of its folder, the user's own profile.
  std::string temp_name;
  const auto created = create_temp(path.parent_path(), temp_name);
  if (!created) return std::unexpected("cannot create a temporary file beside `" + win32::narrow(path) + "`: " +
                                       describe_os_error(created.error()));
  // Made only after the file was created, and declared before `file`, so on an early return the
  // handle object is destroyed first and the removal comes after it.
  TempPath temp(in_folder(path.parent_path(), temp_name));
  Handle file(*created);
  DWORD error = write_all(file.h, bytes);
  // Flushed before the move, so that the final name does not reach the disk ahead of the content.
  // From here each step is skipped once an error is set, except the close, which runs regardless.
  if (error == ERROR_SUCCESS && !FlushFileBuffers(file.h)) error = GetLastError();
  if (!file.close() && error == ERROR_SUCCESS) error = GetLastError();
  // The mark moves along with the file, so without this the stored file would be hidden.
  if (error == ERROR_SUCCESS && !SetFileAttributesW(temp.path().c_str(), FILE_ATTRIBUTE_NORMAL)) error = GetLastError();
  if (error != ERROR_SUCCESS)
    return std::unexpected("cannot write `" + win32::narrow(temp.path()) + "`: " + describe_os_error(static_cast<int>(error)));
  // Replaces an existing file or takes a free name alike. The write-through flag holds the return
  // back until the move is on disk.
  if (!MoveFileExW(temp.path().c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return std::unexpected("cannot replace `" + win32::narrow(path) + "`: " + describe_os_error(last_error()));
  temp.keep();
  return {};
}

std::expected<std::optional<std::string>, std::string> read_small_file(const std::filesystem::path& path,
                                                                       std::size_t limit) {
  // Others may read, rename or delete the file meanwhile, but not open it for writing. A file that
  // someone already has open for writing fails here with a sharing violation, and so does a
  // folder, with access denied.
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    // A missing folder on the way counts as no file too, not as an error.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::optional<std::string>();
    return std::unexpected("cannot open `" + win32::narrow(path) + "`: " + describe_os_error(static_cast<int>(error)));
  }
  // A named pipe or a device under that name must not hold the caller up.
  if (GetFileType(file.h) != FILE_TYPE_DISK) return std::unexpected("`" + win32::narrow(path) + "` is not a regular file");
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.h, &size)) return std::unexpected("cannot read `" + win32::narrow(path) + "`: " + describe_os_error(last_error()));
  // Refuses a large file before the buffer is made and anything is read.
  if (static_cast<std::uint64_t>(size.QuadPart) > limit)
    return std::unexpected("`" + win32::narrow(path) + "` is larger than " + std::to_string(limit) + " bytes");
  // One byte to spare makes an oversized file show: with a limit of 10, reading 11 bytes is
  // refused below, while 10 bytes followed by a read of 0 is accepted.
  std::string text(limit + 1, '\0');
  std::size_t have = 0;
  while (have < text.size()) {
    DWORD got = 0;
    // ReadFile also takes a 32-bit count, so a large buffer is filled in steps of at most 1 GiB.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(text.size() - have, std::size_t{1} << 30));
    if (!ReadFile(file.h, text.data() + have, want, &got, nullptr))
      return std::unexpected("cannot read `" + win32::narrow(path) + "`: " + describe_os_error(last_error()));
    if (got == 0) break;
    have += got;
  }
  if (have > limit) return std::unexpected("`" + win32::narrow(path) + "` is larger than " + std::to_string(limit) + " bytes");
  // Cuts off the unused zeros; an empty file gives an empty string, which differs from the missing
  // file above.
  text.resize(have);
  return std::optional<std::string>(std::move(text));
}

std::expected<std::filesystem::path, std::string> make_private_folder(const std::filesystem::path& base,
                                                                      const std::string& prefix) {
  // The folder takes the access list of `base`, the user's own temporary folder.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path folder = in_folder(base, prefix + random_suffix());
    // CreateDirectoryW fails when the name exists, so a folder returned here is always newly made
    // and never one that already held something.
    if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS)
      return std::unexpected("cannot create a folder in `" + win32::narrow(base) + "`: " + describe_os_error(last_error()));
  }
  // Reached only after 100 names in a row were taken; other errors return at once.
  return std::unexpected("cannot create a folder in `" + win32::narrow(base) + "`: every name was taken");
}

// The method is ignored, because MoveFileExW can refuse a taken name by itself and needs no second
// way.
std::expected<std::string, int> write_under_free_name(const std::filesystem::path& folder,
                                                      std::span<const unsigned char> bytes,
                                                      const std::function<std::string(std::uint64_t)>& name_for,
                                                      PlaceMethod) {
  std::string temp_name;
  const auto created = create_temp(folder, temp_name);
  if (!created) return std::unexpected(created.error());
  // Declared before `file`, so the handle object is destroyed first on an early return; the file
  // cannot be deleted while it is open without sharing.
  TempPath temp(in_folder(folder, temp_name));
  Handle file(*created);
  if (const DWORD error = write_all(file.h, bytes)) return std::unexpected(static_cast<int>(error));
  if (!FlushFileBuffers(file.h)) return std::unexpected(last_error());
  // Must succeed before place_free, whose move would fail on a file still open.
  if (!file.close()) return std::unexpected(last_error());
  return place_free(folder, temp, name_for);
}

// The handle is closed before the name goes out, since the other writer could not open the file
// while it is held without sharing.
std::expected<std::string, int> create_hidden_temp(const std::filesystem::path& folder) {
  std::string name;
  const auto created = create_temp(folder, name);
  if (!created) return std::unexpected(created.error());
  Handle file(*created);
  if (!file.close()) {
    // Saved first, because DeleteFileW may set a new error code.
    const int error = last_error();
    DeleteFileW(in_folder(folder, name).c_str());
    return std::unexpected(error);
  }
  return name;
}

std::expected<std::string, int> place_under_free_name(const std::filesystem::path& folder,
                                                      const std::string& temp_name,
                                                      const std::function<std::string(std::uint64_t)>& name_for,
                                                      PlaceMethod) {
  // Takes charge at once, so a file that fails a check below is removed as well.
  TempPath temp(in_folder(folder, temp_name));
  // Only a regular file of ours is published, never what a link points at.
  Handle file(CreateFileW(temp.path().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  // With no sharing allowed, the open also fails while the other writer still has the file open,
  // so that writer has to close it first.
  if (!file.valid()) return std::unexpected(last_error());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.h, &info)) return std::unexpected(last_error());
  // The flag above opens a link itself rather than its target, and its attributes then show it
  // here.
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
    return std::unexpected(static_cast<int>(ERROR_INVALID_PARAMETER));
  // FlushFileBuffers needs a handle with write access, which is why the file is opened with
  // GENERIC_WRITE though nothing is written.
  if (!FlushFileBuffers(file.h)) return std::unexpected(last_error());
  file.close();
  return place_free(folder, temp, name_for);
}

// The open handle is kept as an integer. INVALID_HANDLE_VALUE is -1, the same value that marks an
// object without a file.
std::expected<HiddenFile, int> HiddenFile::create(const std::filesystem::path& folder) {
  std::string name;
  const auto created = create_temp(folder, name);
  if (!created) return std::unexpected(created.error());
  return HiddenFile(folder, std::move(name), reinterpret_cast<std::intptr_t>(*created));
}

// The handle is closed first, as the deletion would fail while it is open. Both fields are
// cleared, so a second call does nothing.
void HiddenFile::drop() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
  if (!name_.empty()) DeleteFileW(in_folder(folder_, name_).c_str());
  name_.clear();
}

// NTFS allocates as the file grows; nothing is set aside here.
int HiddenFile::reserve(std::uint64_t) { return 0; }

int HiddenFile::append(std::span<const unsigned char> bytes) {
  if (handle_ == -1) return static_cast<int>(ERROR_INVALID_HANDLE);
  const DWORD error = write_all(reinterpret_cast<HANDLE>(handle_), bytes);
  // Counted only when all bytes were written; after an error the file may be longer than size()
  // says.
  if (error == ERROR_SUCCESS) size_ += bytes.size();
  return static_cast<int>(error);
}

std::expected<std::string, int> HiddenFile::let_go() {
  if (handle_ == -1) return std::unexpected(static_cast<int>(ERROR_INVALID_HANDLE));
  const BOOL closed = CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
  // name_ is still set here, so drop() can remove the file whose close failed. On success it is
  // emptied, and removal is up to the caller.
  if (!closed) return std::unexpected(last_error());
  return std::exchange(name_, {});
}

// The result is ignored, so a file that is already gone passes quietly. The hidden mark does not
// stop the deletion.
void remove_temp(const std::filesystem::path& folder, const std::string& temp_name) {
  DeleteFileW(in_folder(folder, temp_name).c_str());
}

}  // namespace platform
