/*
 * Reads the version out of a signature's trusted comment and holds it against the offered one, so
 * a package signed as one version is refused when offered as another.
 */
#include "update/protocol/signed_version.h"

namespace update {

// The space must follow the name directly, so the name "app" does not match "app-beta 1.2.3".
std::optional<Version> signed_version(std::string_view comment, std::string_view package_name) {
  if (package_name.empty() || !comment.starts_with(package_name) || comment.size() <= package_name.size() ||
      comment[package_name.size()] != ' ')
    return std::nullopt;
  auto version = parse_version(comment.substr(package_name.size() + 1));
  if (!version) return std::nullopt;
  return *version;
}

std::expected<void, std::string> check_signed_version(std::string_view comment, std::string_view package_name,
                                                      const Version& offered) {
  const auto named = signed_version(comment, package_name);
  // Build metadata counts here too: 1.2.3+1 and 1.2.3+2 differ.
  if (!named || compare(*named, offered) == std::strong_ordering::equal) return {};
  return std::unexpected("the signature is for version " + to_string(*named) + ", the service offered " +
                         to_string(offered));
}

}  // namespace update
