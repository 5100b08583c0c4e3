#include "update/install/deb_installer.h"

#include <algorithm>
#include <fstream>
#include <optional>

#include "platform/files.h"
#include "platform/process.h"
#include "update/runs.h"

namespace update {
namespace {

constexpr std::string_view elevation_tool = "pkexec";
// apt-get rather than dpkg: it installs what a newer package newly depends on, and
// refuses before touching anything when that cannot be done.
constexpr std::string_view package_installer = "/usr/bin/apt-get";
constexpr std::string_view package_reader = "/usr/bin/dpkg-deb";
constexpr std::string_view package_manager = "/usr/bin/dpkg";

// pkexec's own exit statuses; any other is the installer's.
constexpr int pkexec_dismissed = 126;
constexpr int pkexec_refused = 127;

// Notes the install until the elevation tool has ended, so that a session that ends
// under it is noticed at the next start.
void write_note(const std::filesystem::path& note, std::string_view version) {
  if (note.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(note.parent_path(), ec);
  std::ofstream(note, std::ios::trunc) << version << "\n";
}

// Ends the elevation tool's process if it is still asking the user; once it has
// started the installer in its place (pkexec does so when the user has agreed), the
// process no longer runs pkexec and is left to finish.
void withdraw_prompt(int pid) {
  if (platform::program_name(pid) == elevation_tool) platform::ask_to_end(pid);
}

}  // namespace

std::expected<std::filesystem::path, std::string> find_elevation_tool(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  constexpr fs::perms runnable = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  if (fs::is_regular_file(status) && (status.permissions() & runnable) != fs::perms::none) return path;
  return std::unexpected("cannot install the package: the elevation tool `" + std::string(elevation_tool) +
                         "` was not found (install the pkexec package)");
}

bool is_deb_package(std::span<const std::uint8_t> bytes) {
  constexpr std::string_view start = "!<arch>\ndebian-binary   ";
  return bytes.size() >= start.size() && std::equal(start.begin(), start.end(), bytes.begin());
}

std::vector<std::string> deb_install_command(const std::filesystem::path& tool, const std::filesystem::path& package) {
  // --no-remove: an update never takes other software away to make room.
  return {tool.string(), std::string(package_installer), "install", "--yes", "--no-remove", package.string()};
}

std::expected<PackageIdentity, std::string> read_package_identity(const std::filesystem::path& package) {
  auto read = platform::run_and_read(
      {std::string(package_reader), "--show", "--showformat=${Package}\n${Version}\n${Architecture}\n", package.string()},
      4096);
  if (!read) return std::unexpected("cannot read the package: " + read.error());
  if (read->exit.signalled || read->exit.status != 0)
    return std::unexpected(std::string("cannot read the package: `") + std::string(package_reader) +
                           "` could not read its control data");
  PackageIdentity found;
  std::string_view text = read->text;
  for (std::string* field : {&found.name, &found.version, &found.architecture}) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) return std::unexpected(std::string("cannot read the package's control data"));
    *field = std::string(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return found;
}

std::expected<std::string, std::string> machine_architecture() {
  auto read = platform::run_and_read({std::string(package_manager), "--print-architecture"}, 256);
  if (!read) return std::unexpected("cannot learn this machine's architecture: " + read.error());
  const auto end = read->text.find('\n');
  if (read->exit.signalled || read->exit.status != 0 || end == 0 || end == std::string::npos)
    return std::unexpected(std::string("cannot learn this machine's architecture from `") + std::string(package_manager) +
                           "`");
  return read->text.substr(0, end);
}

std::expected<void, std::string> check_package_identity(const PackageIdentity& found, const PackageIdentity& expected) {
  if (found.name != expected.name)
    return std::unexpected("the package is `" + found.name + "`, not `" + expected.name + "`");
  if (found.version != expected.version)
    return std::unexpected("the package holds version " + found.version + ", the service offered " + expected.version);
  if (found.architecture != expected.architecture)
    return std::unexpected("the package is built for `" + found.architecture + "`, this machine is `" +
                           expected.architecture + "`");
  return {};
}

std::expected<void, std::string> install_deb(std::span<const std::uint8_t> bytes, const std::filesystem::path& tool,
                                             const DebUpdate& update, const std::filesystem::path& temp_base,
                                             std::stop_token stop) {
  if (!is_deb_package(bytes)) return std::unexpected(std::string("the update is not a Debian package"));
  const std::string stem = std::string(update.product) + "-" + std::string(update.version);
  auto folder = platform::make_private_folder(temp_base, stem + "-updater-");
  if (!folder) return std::unexpected(folder.error());
  // The update's folder goes when the install is over, however it ended.
  const platform::TempPath remover(*folder);

  // apt-get takes a package file only by a path that names it as a file.
  const auto package = std::filesystem::absolute(*folder) / (stem + "-installer.deb");
  if (auto written = platform::write_new_file(package, bytes); !written) return std::unexpected(written.error());
  // The signature says who made the file; its control data must also say that it is
  // the release that was offered, so that an old signed package cannot come back.
  auto found = read_package_identity(package);
  if (!found) return std::unexpected(found.error());
  if (auto same = check_package_identity(*found, update.expected); !same) return std::unexpected(same.error());

  if (stop.stop_requested()) return std::unexpected(stopped_text());
  write_note(update.note, update.version);
  auto started = platform::start_program(deb_install_command(tool, package));
  if (!started) return std::unexpected(started.error());
  // A stop requested while the tool runs (or already before this) withdraws its
  // prompt; the callback goes before the process is collected, so that its id names
  // no other process when the stop comes late.
  const auto withdraw = [pid = *started] { withdraw_prompt(pid); };
  std::optional<std::stop_callback<decltype(withdraw)>> on_stop(std::in_place, stop, withdraw);
  auto ended = platform::wait_for_program(*started, [&on_stop] { on_stop.reset(); });
  if (!ended) return std::unexpected(ended.error());
  // The note goes only when the package system was left in order: installed, or never
  // reached because the rights were not granted. An installer that was ended (the
  // session ending under it) or failed keeps it, and the next start asks dpkg.
  const bool settled =
      !ended->signalled && (ended->status == 0 || ended->status == pkexec_dismissed || ended->status == pkexec_refused);
  std::error_code ec;
  if (settled && !update.note.empty()) std::filesystem::remove(update.note, ec);
  if (ended->signalled && stop.stop_requested()) return std::unexpected(stopped_text());
  if (ended->signalled)
    return std::unexpected("the package installer was ended by signal " + std::to_string(ended->status));
  switch (ended->status) {
    case 0:
      return {};
    case pkexec_dismissed:
      return std::unexpected(std::string("administrator rights were not granted: the authentication was dismissed"));
    case pkexec_refused:
      return std::unexpected(std::string("administrator rights were refused or could not be obtained"));
    default:
      return std::unexpected("the package installer `" + std::string(package_installer) + "` failed with exit status " +
                             std::to_string(ended->status));
  }
}

}  // namespace update
