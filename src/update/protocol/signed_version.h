#pragma once
// The version a release's signature vouches for. The release tool signs every
// package with the trusted comment "<package name> <version>"; the service's answer
// is not signed, so this is what ties the offered version to the signed bytes.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "update/protocol/semver.h"

namespace update {

// The version the trusted comment names, or none when the comment does not have the
// release tool's form (releases signed otherwise are still accepted).
std::optional<Version> signed_version(std::string_view trusted_comment, std::string_view package_name);

// Fails when the comment names a version other than the offered one.
std::expected<void, std::string> check_signed_version(std::string_view trusted_comment, std::string_view package_name,
                                                      const Version& offered);

}  // namespace update
