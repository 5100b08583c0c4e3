#!/usr/bin/env bash
# Configures the release presets (release, and windows-release for the Windows
# installers that scripts/release.sh builds too) for the README's package, install
# and release scenarios (tests/e2e/scenarios/readme_package.py) as a fresh checkout
# has them, the project's own version included, except that updates verify with a
# test build's throwaway key, whose secret half then signs the release as a
# maintainer's key would.
#   tests/packaging/configure-release.sh <test build>
set -euo pipefail
build=$(realpath "$1")
cd "$(dirname "$0")/../.."
version="$(sed -n 's/^project(vontaro_desktop VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
key="$(base64 -w0 "$build/test-peers/update.pub")"
for preset in release windows-release; do
  cmake --preset "$preset" -DKWB_VERSION="$version" -DKWB_UPDATE_PUBKEY="$key" >/dev/null
done
