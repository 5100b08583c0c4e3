#include "update/deb_installer.h"

#include <algorithm>

#include "platform/files.h"
#include "platform/process.h"

namespace update {
namespace {

constexpr std::string_view elevation_tool = "pkexec";
// apt-get rather than dpkg: it installs what a newer package newly depends on, and
// refuses before touching anything when that cannot be done.
constexpr std::string_view package_installer = "/usr/bin/apt-get";

// pkexec's own exit statuses; any other is the installer's.
constexpr int pkexec_dismissed = 126;
constexpr int pkexec_refused = 127;

// Removes the update's folder when the install is over, however it ended.
struct FolderRemover {
  std::filesystem::path folder;
  ~FolderRemover() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

}  // namespace

std::expected<std::filesystem::path, std::string> find_elevation_tool() {
  auto found = platform::find_in_path(elevation_tool);
  if (!found)
    return std::unexpected("cannot install the package: the elevation tool `" + std::string(elevation_tool) +
                           "` was not found (install the pkexec package)");
  return *found;
}

bool is_deb_package(std::span<const std::uint8_t> bytes) {
  constexpr std::string_view start = "!<arch>\ndebian-binary   ";
  return bytes.size() >= start.size() && std::equal(start.begin(), start.end(), bytes.begin());
}

std::vector<std::string> deb_install_command(const std::filesystem::path& tool, const std::filesystem::path& package) {
  // --no-remove: an update never takes other software away to make room.
  return {tool.string(), std::string(package_installer), "install", "--yes", "--no-remove", package.string()};
}

std::expected<void, std::string> install_deb(std::span<const std::uint8_t> bytes, const std::filesystem::path& tool,
                                             std::string_view product, std::string_view version,
                                             const std::filesystem::path& temp_base) {
  if (!is_deb_package(bytes)) return std::unexpected(std::string("the update is not a Debian package"));
  auto folder = platform::make_private_folder(temp_base, std::string(product) + "-" + std::string(version) + "-updater-");
  if (!folder) return std::unexpected(folder.error());
  const FolderRemover remover{*folder};

  // apt-get takes a package file only by a path that names it as a file.
  const auto package = std::filesystem::absolute(*folder) / (std::string(product) + "-" + std::string(version) + "-installer.deb");
  if (auto written = platform::write_new_file(package, bytes); !written) return std::unexpected(written.error());

  auto ended = platform::run_and_wait(deb_install_command(tool, package));
  if (!ended) return std::unexpected(ended.error());
  if (ended->signalled)
    return std::unexpected("the package installer was ended by signal " + std::to_string(ended->status));
  switch (ended->status) {
    case 0:
      return {};
    case pkexec_dismissed:
      return std::unexpected(std::string("administrator rights were not granted: the authentication was dismissed"));
    case pkexec_refused:
      return std::unexpected(std::string("administrator rights were refused or could not be obtained"));
    default:
      return std::unexpected("the package installer `" + std::string(package_installer) + "` failed with exit status " +
                             std::to_string(ended->status));
  }
}

}  // namespace update
