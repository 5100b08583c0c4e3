#!/usr/bin/env bash
# Configures the release preset for the README's package, install and release
# scenarios (tests/e2e/scenarios/readme_package.py) as a fresh checkout has it, the
# project's own version included, except that updates verify with a test build's
# throwaway key, whose secret half then signs the release as a maintainer's key would.
#   tests/packaging/configure-release.sh <test build>
set -euo pipefail
build=$(realpath "$1")
cd "$(dirname "$0")/../.."
version="$(sed -n 's/^project(vontaro_desktop VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
cmake --preset release -DKWB_VERSION="$version" -DKWB_UPDATE_PUBKEY="$(base64 -w0 "$build/test-peers/update.pub")" >/dev/null
