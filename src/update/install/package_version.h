#pragma once
// The Debian package system's form of the shell's semantic versions: the one
// definition that the installer checks a package against and that the packaging
// scripts name and read packages by (through vontaro-package-version,
// tools/package_version/).
#include <string>
#include <string_view>

namespace update {

// Its pre-release part sorts before the release there only after a tilde: the first
// "-" before any "+" becomes "~" ("1.0.9-beta" is packaged as "1.0.9~beta"); a
// hyphen in the build metadata stays ("1.0.9+b-1").
std::string package_version(std::string_view semantic_version);

// The semantic version a package of the shell was made from: the inverse, since a
// semantic version holds no "~".
std::string semantic_version(std::string_view package_version);

}  // namespace update
