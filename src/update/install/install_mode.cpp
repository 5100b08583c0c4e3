/*
 * Maps a text to an install mode: empty means passive, case matters, and an unknown text is quoted
 * in the error.
 */
#include "update/install/install_mode.h"

namespace update {

std::expected<InstallMode, std::string> parse_install_mode(std::string_view text) {
  if (text.empty() || text == "passive") return InstallMode::passive;
  if (text == "quiet") return InstallMode::quiet;
  if (text == "basicUi") return InstallMode::basic_ui;
  return std::unexpected("unknown Windows install mode `" + std::string(text) + "`");
}

}  // namespace update
