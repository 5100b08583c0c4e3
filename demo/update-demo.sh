#!/usr/bin/env bash
# Prepares the update demo that scripts/run.sh --update-demo shows:
#
#   demo/update-demo.sh <build folder>
#   demo/update-demo.sh --from-build <configured test build>
#
# Builds the shell in <build folder> as a demo build (a throwaway signing key and
# certificate authority made there, the update endpoint on https://127.0.0.1:8443:
# the test-peer settings, which no release build has), packages it as the configured
# version and as the next patch version, publishes the newer one with
# scripts/release.sh and the throwaway key, and installs the older package on this
# system with apt-get, replacing whatever vontaro-desktop is installed (a release
# package of the same version included), so the demo always runs its own build.
# Prints the release folder.
#
# --from-build takes the two packages of a test build that exists already (the dev
# preset's e2e_packages target: the same objects at both versions) instead of
# building twice.
set -euo pipefail
cd "$(dirname "$0")/.."
usage="usage: $0 <build folder> | --from-build <configured test build>"
reuse=""
if [ "${1:-}" = "--from-build" ]; then
  reuse=1
  shift
fi
build=${1:?$usage}

base="$(sed -n 's/^project(vontaro_desktop VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
next="${base%.*}.$((${base##*.} + 1))"
package() { # version, folder
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKWB_TEST_PEERS=ON \
    -DKWB_VERSION="$1" >/dev/null
  cmake --build "$build" -j "$(nproc)" --target vontaro-desktop vontaro-package-version >&2
  rm -rf "$build/packages/$2"
  packaging/deb/make-deb.sh --program "$build/vontaro-desktop" --version "$1" --out "$build/packages/$2"
}
if [ -n "$reuse" ]; then
  [ -d "$build/test-peers" ] || { echo "$build is not a configured test build (no test-peers)" >&2; exit 1; }
  cmake --build "$build" -j "$(nproc)" --target e2e_packages >&2
  old="$(ls "$build"/e2e-packages/old/*.deb)"
  new="$(ls "$build"/e2e-packages/new/*.deb)"
else
  old="$(package "$base" old)"
  new="$(package "$next" new)"
fi

release="$build/release"
rm -rf "$release"
KWB_SIGNING_KEY_FILE="$build/test-peers/update.key" scripts/release.sh --package "$new" --build-dir "$build" \
  --base-url https://127.0.0.1:8443/files --notes "Vontaro $next (update demo)" --out "$release" >/dev/null

# The service's certificate, from the demo build's own authority.
peers="$build/test-peers"
if [ ! -f "$peers/service.pem" ]; then
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$peers/service.key" \
    -out "$peers/service.csr" -subj /CN=127.0.0.1 2>/dev/null
  openssl x509 -req -in "$peers/service.csr" -CA "$peers/ca.pem" -CAkey "$peers/ca.key" -CAcreateserial \
    -days 825 -extfile <(echo subjectAltName=IP:127.0.0.1) -out "$peers/service.pem" 2>/dev/null
fi

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "installing $(basename "$old") on this system (remove it with: ${SUDO:+sudo }apt-get remove vontaro-desktop)" >&2
# --reinstall: a package of the same version installed before (the release build of
# scripts/package.sh) is replaced too; apt would otherwise keep it and the demo would
# run a build that asks the product's own update service.
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --reinstall --allow-downgrades "$(realpath "$old")" >&2
installed="$(dpkg-query -W -f '${Version}' vontaro-desktop)"
echo "installed: vontaro-desktop $installed, the demo build from $build (update service https://127.0.0.1:8443 offers $next)" >&2
echo "$release"
