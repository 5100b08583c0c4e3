#pragma once
// Body of the page command that checks for an update and installs it. Runs on a
// worker thread; it touches no window. After a normal return with status "installed"
// the caller asks the application to restart.
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "update/settings.h"

namespace update {

struct UpdateStatus {
  std::string status;  // "no_update" or "installed"
  std::string current_version;
  std::optional<std::string> version;
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::uint64_t> content_length;

  // Keys in the order status, current_version, version, downloaded_bytes, content_length.
  nlohmann::ordered_json to_json() const;
};

inline constexpr const char* prefix_create = "初始化自动更新失败：";
inline constexpr const char* prefix_check = "检查自动更新失败：";
inline constexpr const char* prefix_install = "下载或安装自动更新失败：";

// `stop` ends the run early (runs.h).
std::expected<UpdateStatus, std::string> check_and_install(const Settings& settings, std::stop_token stop);

}  // namespace update
