#include "commands/save_download.h"

#include <system_error>

#include "commands/file_name.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace commands {

std::expected<std::string, std::string> save_download_into(const std::optional<std::filesystem::path>& folder,
                                                           std::span<const unsigned char> bytes,
                                                           std::optional<std::string_view> file_name,
                                                           platform::PlaceMethod method) {
  if (!folder) return std::unexpected(std::string("无法定位下载目录：unknown path"));

  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  if (ec) return std::unexpected("创建下载目录失败：" + platform::describe_os_error(ec.value()));

  const FileNameParts parts = split_file_name(clean_file_name(file_name));
  const std::size_t name_max = platform::name_max(*folder);
  // The file reaches its name only complete and synced, and never in place of
  // another file: a name taken meanwhile moves on to the next number.
  auto name = platform::write_under_free_name(
      *folder, bytes, [&](std::uint64_t counter) { return candidate_name(parts, counter, name_max); }, method);
  if (!name) return std::unexpected("写入下载文件失败：" + platform::describe_os_error(name.error()));

  constexpr char separator = static_cast<char>(std::filesystem::path::preferred_separator);
  std::string path = platform::path_text(*folder);
  while (path.size() > 1 && (path.back() == '/' || path.back() == separator)) path.pop_back();
  return lossy_utf8(path + separator + *name);
}

std::expected<std::string, std::string> save_download_bytes(std::span<const unsigned char> bytes,
                                                            std::optional<std::string_view> file_name) {
  return save_download_into(platform::downloads_folder(), bytes, file_name);
}

}  // namespace commands
