/*
 * Builds hidden temporary file names, reads the writer's process id back out of them, and sweeps a
 * folder for files whose writer has ended. Builder and parser must change together, or leftovers
 * go unrecognised.
 */
#include "platform/hidden_temp_name.h"

#include <filesystem>
#include <system_error>

#include "platform/files.h"
#include "platform/process.h"

namespace platform {
namespace {

constexpr std::string_view temp_prefix = ".vontaro-download-";

}  // namespace

std::string hidden_temp_name(std::string_view six_random_characters) {
  return std::string(temp_prefix) + std::to_string(current_process_id()) + "-" + std::string(six_random_characters) +
         ".part";
}

std::optional<std::uint64_t> hidden_temp_owner(std::string_view name) {
  if (!name.starts_with(temp_prefix)) return std::nullopt;
  name.remove_prefix(temp_prefix.size());
  if (name.ends_with(".wkdownload")) name.remove_suffix(std::string_view(".wkdownload").size());
  if (!name.ends_with(".part")) return std::nullopt;
  name.remove_suffix(5);
  const std::size_t dash = name.find('-');
  // Accepts one to ten digits, a dash and exactly six characters; ten digits cannot overflow the
  // 64-bit sum below. "4321-aB3xYz" has its dash at 4 and size 11, which is 4 + 7.
  if (dash == 0 || dash == std::string_view::npos || dash > 10 || name.size() != dash + 7) return std::nullopt;
  std::uint64_t pid = 0;
  for (char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return pid;
}

std::size_t remove_abandoned_temps(const std::filesystem::path& folder) {
  std::size_t removed = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const auto owner = hidden_temp_owner(entry.path().filename().string());
    // A process that still runs, or one the system will not say about, keeps its files.
    if (!owner || *owner == 0 || !process_has_ended(*owner)) continue;
    // is_regular_file follows links, so a link to a regular file passes it and needs the second
    // test.
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    if (std::filesystem::remove(entry.path(), ec)) ++removed;
  }
  return removed;
}

}  // namespace platform
