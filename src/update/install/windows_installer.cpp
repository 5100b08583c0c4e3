#include "update/install/windows_installer.h"


#include <algorithm>
#include <array>

#include "platform/files.h"

namespace update {
namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

}  // namespace

std::expected<PackageKind, std::string> detect_package_kind(std::span<const std::uint8_t> bytes) {
  if (starts_with(bytes, {'P', 'K', 0x03, 0x04}) || starts_with(bytes, {'P', 'K', 0x05, 0x06}) ||
      starts_with(bytes, {'P', 'K', 0x07, 0x08}) || starts_with(bytes, {'P', 'K', '0', '0', 'P', 'K', 0x03, 0x04}))
    return PackageKind::zip;
  if (starts_with(bytes, {'M', 'Z'})) return PackageKind::nsis;
  if (starts_with(bytes, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return PackageKind::msi;
  return std::unexpected(std::string("invalid updater binary format"));
}

std::expected<std::filesystem::path, std::string> make_update_folder(const std::filesystem::path& base,
                                                                     std::string_view product,
                                                                     std::string_view version) {
  return platform::make_private_folder(base, std::string(product) + "-" + std::string(version) + "-updater-");
}

std::string installer_file_name(std::string_view product, std::string_view version, PackageKind kind) {
  return std::string(product) + "-" + std::string(version) + "-installer" + (kind == PackageKind::msi ? ".msi" : ".exe");
}

std::expected<InstallerLaunch, std::string> prepare_windows_installer(
    std::span<const std::uint8_t> bytes, std::string_view product, std::string_view version, InstallMode mode,
    std::span<const std::string> shell_args, const std::optional<std::string>& systemroot,
    const std::filesystem::path& temp_base) {
  auto kind = detect_package_kind(bytes);
  if (!kind) return std::unexpected(kind.error());
  auto folder = make_update_folder(temp_base, product, version);
  if (!folder) return std::unexpected(folder.error());

  Installer installer;
  if (*kind == PackageKind::zip) {
    auto extracted = extract_installer(bytes, *folder);
    if (!extracted) return std::unexpected(extracted.error());
    installer = *extracted;
  } else {
    installer = Installer{*folder / installer_file_name(product, version, *kind), *kind};
    if (auto ok = platform::write_new_file(installer.path, bytes); !ok) return std::unexpected(ok.error());
  }

  if (installer.kind == PackageKind::msi)
    return InstallerLaunch{msi_program(systemroot), msi_parameters(mode, installer.path.string(), shell_args)};
  return InstallerLaunch{installer.path.string(), nsis_parameters(mode, shell_args)};
}

}  // namespace update
