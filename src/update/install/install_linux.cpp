/*
 * Installs verified bytes on Linux in one of two ways, chosen by install_target() from the target
 * and bundle type in the settings. An AppImage is replaced where it lies; a Debian package goes to
 * install_deb() with the identity it must prove. check_installable() and install() both go through
 * install_target(), so they accept the same setups.
 */
#include "update/install/install.h"

#include <cstdlib>

#include "platform/files.h"
#include "platform/process.h"
#include "update/install/deb_installer.h"
#include "update/install/interrupted_install.h"
#include "update/install/package_version.h"

namespace update {
namespace {

// Where verified bytes go on this system, settled before anything is downloaded: the
// AppImage file to replace, or the elevation tool that installs a package.
struct InstallTarget {
  bool package = false;  // a Debian package, installed through `path`, the elevation tool
  std::filesystem::path path;
};

std::expected<InstallTarget, std::string> install_target(const Updater& updater) {
  const std::string& kind = updater.settings.bundle_type;
  if (updater.settings.target == "linux" && kind == "deb") {
    auto tool = find_elevation_tool(updater.settings.elevation_tool);
    if (!tool) return std::unexpected(tool.error());
    return InstallTarget{true, std::move(*tool)};
  }
  if (updater.settings.target != "linux" || kind != "appimage")
    return std::unexpected("self-update is not supported for bundle type `" + kind + "` on " + updater.settings.target);
  // The file to replace is taken from the environment, not from the settings; unset and empty both
  // count as missing.
  const char* path = std::getenv("APPIMAGE");
  if (path == nullptr || *path == '\0')
    return std::unexpected(std::string("cannot update the AppImage: the `APPIMAGE` environment variable is not set"));
  return InstallTarget{false, std::filesystem::path(path)};
}

std::expected<void, std::string> put_in_place(const Updater& updater, const Update& update,
                                              std::span<const std::uint8_t> bytes, std::stop_token stop) {
  auto target = install_target(updater);
  if (!target) return std::unexpected(target.error());
  // Replacing the file needs neither a temporary folder nor the package tools, so their failures
  // cannot stop an AppImage update.
  if (!target->package) return platform::replace_file_atomically(target->path, bytes);
  std::error_code ec;
  const auto temp = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected("cannot find the temporary folder: " + ec.message());
  auto architecture = machine_architecture();
  if (!architecture) return std::unexpected(architecture.error());
  // The identity is compared field by field as exact text, so the offered version is first put
  // into the package system's form. The product and version are views into `updater` and `update`,
  // which must outlive this call.
  const DebUpdate deb{updater.settings.product_name, update.version,
                      {updater.settings.package_name, package_version(update.version), *architecture},
                      install_note(updater.settings.package_name)};
  return install_deb(bytes, target->path, deb, temp, stop);
}

}  // namespace

std::expected<void, std::string> check_installable(const Updater& updater) {
  // Only the outcome counts here. install() settles the target again, so a tool that disappears in
  // between is still reported.
  auto target = install_target(updater);
  if (!target) return std::unexpected(target.error());
  return {};
}

std::expected<StartAgain, std::string> install(const Updater& updater, const Update& update,
                                               std::span<const std::uint8_t> bytes, std::stop_token stop) {
  if (auto placed = put_in_place(updater, update, bytes, stop); !placed) return std::unexpected(placed.error());
  // Hands over the restart function without calling it; the caller decides when it runs.
  return StartAgain(platform::restart_self);
}

}  // namespace update
