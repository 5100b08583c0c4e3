#pragma once
// Installing a verified Debian package: the system's package installer runs on it
// with administrator rights, asked for through the desktop's elevation tool
// (pkexec, where polkit asks the user), while the command waits on its worker.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace update {

// The elevation tool at `path` when it is an executable file there, or the error
// naming it as missing. PATH is never searched.
std::expected<std::filesystem::path, std::string> find_elevation_tool(const std::filesystem::path& path);

// True when the bytes begin as a Debian binary package does: an ar archive whose
// first member is "debian-binary".
bool is_deb_package(std::span<const std::uint8_t> bytes);

// The argument vector that installs `package` with administrator rights.
std::vector<std::string> deb_install_command(const std::filesystem::path& elevation_tool,
                                             const std::filesystem::path& package);

// What a package says it is, from its control data.
struct PackageIdentity {
  std::string name;
  std::string version;  // in the package system's form
  std::string architecture;
};

// The control data of a package file, read with the package system's own tool.
std::expected<PackageIdentity, std::string> read_package_identity(const std::filesystem::path& package);

// This machine's architecture in the package system's words.
std::expected<std::string, std::string> machine_architecture();

// Fails unless the package is the shell's own, of the offered version, for this
// machine.
std::expected<void, std::string> check_package_identity(const PackageIdentity& found, const PackageIdentity& expected);

// The update to install: the product names the files, the package must be `expected`.
struct DebUpdate {
  std::string_view product;
  std::string_view version;  // the offered semantic version
  PackageIdentity expected;
  std::filesystem::path note;  // kept while the install runs (interrupted_install.h); empty: none
};

// Writes the package into a new private folder under `temp_base` as
// "<product>-<version>-installer.deb", checks its control data against the update,
// runs the install command on it and removes the folder again, however it ended.
// Once `stop` is requested the install command is not started, and an elevation
// prompt still waiting for the user is withdrawn; an install the user agreed to
// runs to its end.
std::expected<void, std::string> install_deb(std::span<const std::uint8_t> bytes,
                                             const std::filesystem::path& elevation_tool, const DebUpdate& update,
                                             const std::filesystem::path& temp_base, std::stop_token stop);

}  // namespace update
