#pragma once
// The updater: asks the update service for a newer release, downloads and verifies it
// and installs it. Every step is a plain function over the records below.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/growable_buffer.h"
#include "update/install/install_mode.h"
#include "update/protocol/semver.h"
#include "update/settings.h"

namespace update {

struct Updater {
  Settings settings;  // endpoints in their parsed, serialised form
  Version current;
  InstallMode install_mode = InstallMode::quiet;
};

// A newer release offered for this platform.
struct Update {
  std::string current_version;  // text form
  std::string version;          // offered, text form
  std::string url;
  std::string signature;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  nlohmann::json raw;  // the release document as received
};

using ChunkCallback = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> content_length)>;
using EndCallback = std::function<void()>;

std::expected<Updater, std::string> create(const Settings& settings);

std::string user_agent(const Updater& updater);

// The steps below end early with stopped_text() (runs.h) once `stop` is requested.

// No value when the service has nothing newer for this platform.
std::expected<std::optional<Update>, std::string> check(const Updater& updater, std::stop_token stop);

// The downloaded bytes, returned only once their signature has been verified.
std::expected<platform::GrowableBuffer, std::string> download(const Updater& updater, const Update& update,
                                                    const ChunkCallback& on_chunk, const EndCallback& on_end,
                                                    std::stop_token stop);

// What starts the updated program once the shell has ended (toolkit::App::
// request_restart): the same program again, or the installer that starts it.
using StartAgain = std::function<void()>;

// Settles that this build can install (install/install.h), downloads and installs.
std::expected<StartAgain, std::string> download_and_install(const Updater& updater, const Update& update,
                                                            const ChunkCallback& on_chunk, const EndCallback& on_end,
                                                            std::stop_token stop);

}  // namespace update
