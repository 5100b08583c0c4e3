#!/usr/bin/env bash
# Builds the release preset and puts it into a Debian package:
#
#   scripts/package.sh [--version <semver>]
#
# writes build/release/packages/vontaro-desktop_<version>_<arch>.deb and prints its
# path. --version sets the build setting KWB_VERSION (kept in build/release for the
# next run; a new version rebuilds one file); without it the configured version is used.
set -euo pipefail
cd "$(dirname "$0")/.."
version=""
case "${1:-}" in
  --version) version=${2:?--version needs a value} ;;
  "") ;;
  *) echo "usage: $0 [--version <semver>]" >&2; exit 2 ;;
esac

scripts/deps.sh
if [ -n "$version" ]; then
  cmake --preset release -DKWB_VERSION="$version" >/dev/null
else
  cmake --preset release >/dev/null
fi
cmake --build --preset release -j "$(nproc)" --target vontaro-desktop vontaro-package-version >&2
version="$(sed -n 's/^KWB_VERSION:STRING=//p' build/release/CMakeCache.txt)"
packaging/deb/make-deb.sh --program build/release/vontaro-desktop --version "$version" --out build/release/packages
