#include <vector>

#include "update/install/windows_installer.h"

namespace update {
namespace {

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

}  // namespace

std::string quote_windows_argument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  // Backslashes are literal except before a quote, where they must be doubled.
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string nsis_parameters(InstallMode mode, std::span<const std::string> shell_args,
                            std::span<const std::string> installer_args) {
  std::vector<std::string> parts;
  if (mode == InstallMode::quiet) parts = {"/S", "/R"};
  if (mode == InstallMode::passive) parts = {"/P", "/R"};
  parts.push_back("/UPDATE");
  parts.push_back("/ARGS");
  for (const auto& a : shell_args) parts.push_back(quote_windows_argument(a));
  for (const auto& a : installer_args) parts.push_back(a);
  return join(parts);
}

std::string msi_program(const std::optional<std::string>& systemroot) {
  return systemroot ? *systemroot + "\\System32\\msiexec.exe" : std::string("msiexec.exe");
}

std::string msi_parameters(InstallMode mode, const std::string& package_path, std::span<const std::string> shell_args,
                           std::span<const std::string> installer_args) {
  std::vector<std::string> parts{"/i"};
  parts.push_back(package_path.find_first_of(" \t") == std::string::npos ? package_path : "\"" + package_path + "\"");
  parts.push_back(mode == InstallMode::quiet ? "/quiet" : mode == InstallMode::passive ? "/passive" : "/qb+");
  parts.push_back("/promptrestart");
  for (const auto& a : installer_args) parts.push_back(a);
  parts.push_back("AUTOLAUNCHAPP=True");

  // Inside an MSI property value a double quote is written twice.
  std::string launch_args;
  for (const auto& a : shell_args) {
    if (!launch_args.empty()) launch_args += ' ';
    for (char c : quote_windows_argument(a)) launch_args += c == '"' ? std::string("\"\"") : std::string(1, c);
  }
  parts.push_back("LAUNCHAPPARGS=\"" + launch_args + "\"");
  return join(parts);
}

}  // namespace update
