#pragma once
// How a Windows installer is asked to run.
#include <expected>
#include <string>
#include <string_view>

namespace update {

enum class InstallMode { basic_ui, quiet, passive };

// "basicUi", "quiet" or "passive"; an empty text means "passive".
std::expected<InstallMode, std::string> parse_install_mode(std::string_view text);

}  // namespace update
