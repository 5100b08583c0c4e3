#pragma once
// Installing a verified Debian package: the system's package installer runs on it
// with administrator rights, asked for through the desktop's elevation tool
// (pkexec, where polkit asks the user), while the command waits on its worker.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace update {

// The elevation tool found on PATH, or the error naming it as missing.
std::expected<std::filesystem::path, std::string> find_elevation_tool();

// True when the bytes begin as a Debian binary package does: an ar archive whose
// first member is "debian-binary".
bool is_deb_package(std::span<const std::uint8_t> bytes);

// The argument vector that installs `package` with administrator rights.
std::vector<std::string> deb_install_command(const std::filesystem::path& elevation_tool,
                                             const std::filesystem::path& package);

// Writes the package into a new private folder under `temp_base` as
// "<product>-<version>-installer.deb", runs the install command on it and removes
// the folder again, whether the install succeeded or not.
std::expected<void, std::string> install_deb(std::span<const std::uint8_t> bytes,
                                             const std::filesystem::path& elevation_tool, std::string_view product,
                                             std::string_view version, const std::filesystem::path& temp_base);

}  // namespace update
