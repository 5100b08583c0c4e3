#include "update/install/package_version.h"

namespace update {

std::string package_version(std::string_view semantic_version) {
  std::string version(semantic_version);
  const auto build = version.find('+');
  const auto dash = version.find('-');
  if (dash != std::string::npos && dash < build) version[dash] = '~';
  return version;
}

std::string semantic_version(std::string_view package_version) {
  std::string version(package_version);
  if (const auto tilde = version.find('~'); tilde != std::string::npos) version[tilde] = '-';
  return version;
}

}  // namespace update
