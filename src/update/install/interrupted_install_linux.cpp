#include "update/install/interrupted_install.h"

#include <cstdlib>

#include "platform/process.h"
#include "update/update.h"

namespace update {

std::filesystem::path install_note(std::string_view package_name) {
  std::filesystem::path base;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/') {
    base = state;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    base = std::filesystem::path(home) / ".local" / "state";
  } else {
    return {};
  }
  return base / package_name / "install-under-way";
}

bool needs_repair(std::string_view status) {
  if (status.size() < 2) return false;
  const char state = status[1];
  return state == 'H' || state == 'U' || state == 'F' || state == 'W' || state == 't' ||
         (status.size() >= 3 && status[2] == 'R');
}

std::optional<std::string> interrupted_install_notice(std::string_view package_name) {
  const auto note = install_note(package_name);
  std::error_code ec;
  if (note.empty() || !std::filesystem::exists(note, ec)) return std::nullopt;
  auto read = platform::run_and_read(
      {"/usr/bin/dpkg-query", "--show", "--showformat=${db:Status-Abbrev}", std::string(package_name)}, 64);
  if (!read || read->exit.signalled || read->exit.status != 0) return std::nullopt;
  if (!needs_repair(read->text)) {
    std::filesystem::remove(note, ec);
    return std::nullopt;
  }
  return "the last update of " + std::string(package_name) +
         " was interrupted and the package system needs repair: run `sudo dpkg --configure -a`";
}

}  // namespace update
