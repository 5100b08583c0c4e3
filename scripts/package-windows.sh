#!/usr/bin/env bash
# Builds the windows-release preset and puts the Windows program into its two
# installers:
#
#   scripts/package-windows.sh [--version <semver>]
#
# writes build/windows-release/packages/vontaro-desktop_<version>_x64-setup.exe
# (NSIS) and vontaro-desktop_<version>_x64.msi (MSI) and prints their paths. The
# program is the preset's vontaro-desktop.exe with WebView2Loader.dll beside it, as
# the build puts them. --version sets the build setting KWB_VERSION (kept in
# build/windows-release for the next run); without it the configured version is used.
set -euo pipefail
cd "$(dirname "$0")/.."
version=""
case "${1:-}" in
  --version) version=${2:?--version needs a value} ;;
  "") ;;
  *) echo "usage: $0 [--version <semver>]" >&2; exit 2 ;;
esac
build=build/windows-release

scripts/deps.sh --windows
if [ -n "$version" ]; then
  cmake --preset windows-release -DKWB_VERSION="$version" >/dev/null
else
  cmake --preset windows-release >/dev/null
fi
if ! cmake --build --preset windows-release --target help | grep -q '^vontaro-desktop:'; then
  echo "$0: the windows-release build has no vontaro-desktop program (docs/windows.md)" >&2
  exit 1
fi
cmake --build --preset windows-release -j "$(nproc)" --target vontaro-desktop install_helper >&2
version="$(sed -n 's/^KWB_VERSION:STRING=//p' "$build/CMakeCache.txt")"
program="$build/vontaro-desktop.exe"
packaging/windows/make-installers.sh --program "$program" --loader "$(dirname "$program")/WebView2Loader.dll" \
  --helper "$build/packaging/windows/install-helper.dll" --version "$version" --out "$build/packages"
