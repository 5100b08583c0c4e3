#pragma once
// Preparing a downloaded Windows installer for its start: what kind of file it is,
// where it is written and with which parameter text the installer is started.
// Starting it belongs to the Windows platform layer.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/install/install_mode.h"

namespace update {

enum class PackageKind { zip, nsis, msi };

// ZIP (its four leading markers), "MZ" (an NSIS installer) or the compound-file
// signature (an MSI package); anything else is "invalid updater binary format".
std::expected<PackageKind, std::string> detect_package_kind(std::span<const std::uint8_t> bytes);

// Creates a new private folder "<product>-<version>-updater-XXXXXX" under `base`.
std::expected<std::filesystem::path, std::string> make_update_folder(const std::filesystem::path& base,
                                                                     std::string_view product,
                                                                     std::string_view version);

// "<product>-<version>-installer.exe" or ".msi".
std::string installer_file_name(std::string_view product, std::string_view version, PackageKind kind);

struct Installer {
  std::filesystem::path path;
  PackageKind kind;  // nsis or msi
};

// Unpacks the archive into `folder` and picks the first entry with extension "exe"
// (NSIS) or "msi" (MSI). Entries whose names would land outside `folder` are refused.
std::expected<Installer, std::string> extract_installer(std::span<const std::uint8_t> zip,
                                                        const std::filesystem::path& folder);

// Quotes one argument so that the Windows command-line parser reads it back unchanged.
std::string quote_windows_argument(std::string_view arg);

std::string nsis_parameters(InstallMode mode, std::span<const std::string> shell_args,
                            std::span<const std::string> installer_args = {});

// `systemroot` is the value of SYSTEMROOT, if set.
std::string msi_program(const std::optional<std::string>& systemroot);

std::string msi_parameters(InstallMode mode, const std::string& package_path, std::span<const std::string> shell_args,
                           std::span<const std::string> installer_args = {});

struct InstallerLaunch {
  std::string program;
  std::string parameters;
};

// The whole hand-over short of starting the program: makes the update folder under
// `temp_base`, writes or unpacks the installer there and builds program and parameters.
std::expected<InstallerLaunch, std::string> prepare_windows_installer(
    std::span<const std::uint8_t> bytes, std::string_view product, std::string_view version, InstallMode mode,
    std::span<const std::string> shell_args, const std::optional<std::string>& systemroot,
    const std::filesystem::path& temp_base);

}  // namespace update
