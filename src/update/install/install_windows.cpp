#include "update/install/install.h"

#include <filesystem>

#include "platform/platform.h"
#include "platform/process.h"
#include "update/install/windows_installer.h"
#include "update/runs.h"

namespace update {

std::expected<void, std::string> check_installable(const Updater& updater) {
  // The downloaded bytes say which installer they are; only the system must fit.
  if (updater.settings.target != "windows")
    return std::unexpected("self-update is not supported for bundle type `" + updater.settings.bundle_type + "` on " +
                           updater.settings.target);
  return {};
}

std::expected<StartAgain, std::string> install(const Updater& updater, const Update& update,
                                               std::span<const std::uint8_t> bytes, std::stop_token stop) {
  if (auto installable = check_installable(updater); !installable) return std::unexpected(installable.error());
  // The installer is started only after the shell's end (files being placed, the
  // pool, the windows): it replaces this program's files and waits for it to end.
  if (stop.stop_requested()) return std::unexpected(stopped_text());
  std::error_code ec;
  const auto temp = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected("cannot find the temporary folder: " + ec.message());
  const auto launch =
      prepare_windows_installer(bytes, updater.settings.product_name, update.version, updater.install_mode,
                                platform::own_arguments(), platform::environment_text("SYSTEMROOT"), temp);
  if (!launch) return std::unexpected(launch.error());
  if (stop.stop_requested()) return std::unexpected(stopped_text());
  return [launch = *launch] { platform::start_installer_and_exit(launch.program, launch.parameters); };
}

}  // namespace update
