/*
 * Gives bytes in memory, or a hidden file already filled, a free name in a folder and replies with
 * the full path. Both routes share names_for and reply_path; the bytes go through ready_folder
 * first, while an uploaded file already lies in its folder and is named there. upload_folder
 * settles beforehand which folder such a file is written to.
 */
#include "commands/save_download.h"

#include <system_error>

#include "commands/file_name.h"
#include "platform/platform.h"

namespace commands {
namespace {

const std::string write_failed = "写入下载文件失败：";

// The folder, made if need be, or the command's error text.
std::expected<std::filesystem::path, std::string> ready_folder(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return std::unexpected(std::string("无法定位下载目录：unknown path"));
  std::error_code ec;
  // A folder that exists already leaves ec clear, so repeated saves pass.
  std::filesystem::create_directories(*folder, ec);
  if (ec) return std::unexpected("创建下载目录失败：" + platform::describe_os_error(ec.value()));
  return *folder;
}

// The candidate names of the cleaned suggested name in `folder`, with the counter.
std::function<std::string(std::uint64_t)> names_for(const std::filesystem::path& folder,
                                                    std::optional<std::string_view> file_name) {
  // Cleaning, splitting and the limit lookup happen once, at capture, and the closure owns the
  // results, so it may outlive both arguments. Counters 0, 1 and 2 turn "a.txt" into "a.txt",
  // "a-1.txt" and "a-2.txt".
  return [parts = split_file_name(clean_file_name(file_name)), name_max = platform::name_max(folder)](
             std::uint64_t counter) { return candidate_name(parts, counter, name_max); };
}

std::string reply_path(const std::filesystem::path& folder, const std::string& name) {
  constexpr char separator = static_cast<char>(std::filesystem::path::preferred_separator);
  // Trailing separators are dropped before one is added: "/d/" and "a.txt" give "/d/a.txt".
  std::string path = platform::path_text(folder);
  while (path.size() > 1 && (path.back() == '/' || path.back() == separator)) path.pop_back();
  // Linux names may hold bytes that are not UTF-8; the reply shows those as U+FFFD.
  return lossy_utf8(path + separator + name);
}

}  // namespace

std::expected<std::string, std::string> save_download_into(const std::optional<std::filesystem::path>& folder,
                                                           std::span<const unsigned char> bytes,
                                                           std::optional<std::string_view> file_name,
                                                           platform::PlaceMethod method) {
  auto ready = ready_folder(folder);
  if (!ready) return std::unexpected(ready.error());
  // The file reaches its name only complete and synced, and never in place of
  // another file: a name taken meanwhile moves on to the next number.
  auto name = platform::write_under_free_name(*ready, bytes, names_for(*ready, file_name), method);
  if (!name) return std::unexpected(write_failed + platform::describe_os_error(name.error()));
  return reply_path(*ready, *name);
}

std::expected<std::string, std::string> save_download_bytes(std::span<const unsigned char> bytes,
                                                            std::optional<std::string_view> file_name) {
  return save_download_into(platform::downloads_folder(), bytes, file_name);
}

std::expected<std::string, std::string> save_uploaded_file(platform::HiddenFile file,
                                                           std::optional<std::string_view> file_name) {
  const std::filesystem::path folder = file.folder();
  // Success empties the name held in `file`, so its destructor no longer deletes the file about to
  // be placed; a failed close leaves the name there and the destructor removes the file.
  auto temp = file.let_go();
  if (!temp) return std::unexpected(write_failed + platform::describe_os_error(temp.error()));
  auto name = platform::place_under_free_name(folder, *temp, names_for(folder, file_name));
  if (!name) return std::unexpected(write_failed + platform::describe_os_error(name.error()));
  return reply_path(folder, *name);
}

std::expected<std::optional<toolkit::UploadFolder>, std::string> upload_folder(std::string_view command) {
  // An empty optional is a success that names no folder, distinct from the error text below.
  if (command != "save_download_bytes") return std::nullopt;
  auto ready = ready_folder(platform::downloads_folder());
  if (!ready) return std::unexpected(ready.error());
  return toolkit::UploadFolder{*ready, write_failed};
}

}  // namespace commands
