#pragma once
// The updater as the rest of the shell sees it: its settings, the body of the update
// page command with its reply, the end of the runs and, at start, the notice of an
// interrupted install. How it is done lies in the folders beside this header:
// protocol/ (the update service, versions), transport/ (HTTP), verify/ (signatures)
// and install/ (putting a release in place).
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "update/runs.h"
#include "update/settings.h"

namespace update {

struct UpdateStatus {
  std::string status;  // "no_update" or "installed"
  std::string current_version;
  std::optional<std::string> version;
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::uint64_t> content_length;
  // With "installed": what starts the new version once the shell has ended.
  std::function<void()> start_again;

  // Keys in the order status, current_version, version, downloaded_bytes, content_length.
  nlohmann::ordered_json to_json() const;
};

inline constexpr const char* prefix_create = "初始化自动更新失败：";
inline constexpr const char* prefix_check = "检查自动更新失败：";
inline constexpr const char* prefix_install = "下载或安装自动更新失败：";

// Body of the page command that checks for an update and installs it. Runs on a
// worker thread; it touches no window. After a normal return with status "installed"
// the caller asks the application to restart with `start_again`. `stop` ends the run
// early (runs.h).
std::expected<UpdateStatus, std::string> check_and_install(const Settings& settings, std::stop_token stop);

#if !defined(_WIN32)
// At start, and only when an install's note is there (install/interrupted_install.h):
// asks the package system for the package's state and gives the line to print when
// it needs repair. The note goes once the package is in order.
std::optional<std::string> interrupted_install_notice(std::string_view package_name);
#endif

}  // namespace update
