/*
 * Takes one update from settings to result: create the updater, check for a release, then download
 * and install it. Each step starts only when the one before succeeded, and a failure comes back
 * with that step's prefix. Finding no release is a success with its own status, not an error.
 */
#include "update/update.h"

#include "update/protocol/updater.h"

namespace update {

nlohmann::ordered_json UpdateStatus::to_json() const {
  nlohmann::ordered_json j;
  j["status"] = status;
  j["current_version"] = current_version;
  j["version"] = version ? nlohmann::ordered_json(*version) : nlohmann::ordered_json(nullptr);
  j["downloaded_bytes"] = downloaded_bytes;
  j["content_length"] = content_length ? nlohmann::ordered_json(*content_length) : nlohmann::ordered_json(nullptr);
  return j;
}

std::expected<UpdateStatus, std::string> check_and_install(const Settings& settings, std::stop_token stop) {
  auto updater = create(settings);
  if (!updater) return std::unexpected(prefix_create + updater.error());

  auto update = check(*updater, stop);
  if (!update) return std::unexpected(prefix_check + update.error());
  // The shell's own version, which the application puts into the settings.
  if (!*update) return UpdateStatus{"no_update", settings.current_version, std::nullopt, 0, std::nullopt};

  UpdateStatus status{"installed", (*update)->current_version, (*update)->version, 0, std::nullopt};
  auto installed = download_and_install(
      *updater, **update,
      [&status](std::size_t chunk, std::optional<std::uint64_t> content_length) {
        // Chunks add up, while the total is overwritten by each report: chunks of 100 and 50 leave
        // 150 here.
        status.downloaded_bytes += chunk;
        status.content_length = content_length;
      },
      [] {}, stop);
  if (!installed) return std::unexpected(prefix_install + installed.error());
  // to_json() leaves this out, so the caller must take it from the struct.
  status.start_again = std::move(*installed);
  return status;
}

}  // namespace update
