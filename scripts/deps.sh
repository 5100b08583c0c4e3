#!/usr/bin/env bash
# Installs the Debian packages the shell needs to build and run it (scripts/run.sh,
# scripts/package.sh; the engine's H.264/AAC decoders and GL video elements, which
# the course videos need and the package recommends); with --windows also what the
# Windows build and its installers need (scripts/package-windows.sh, the Windows
# half of scripts/release.sh); with --tests all of that and what the tests need
# (scripts/test.sh): the test frameworks, the virtual desktop's tools, lint, Wine,
# GStreamer's encoders for the test videos and the npm packages of the checks.
# Idempotent: it only calls apt-get (or npm) when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libglib2.0-dev
  glib-networking gsettings-desktop-schemas
  libicu-dev nlohmann-json3-dev libsimdjson-dev libsodium-dev libbrotli-dev
  libzip-dev libcurl4-openssl-dev libbenchmark-dev
  xvfb xauth openbox
  minisign openssl ca-certificates python3 curl procps
  fonts-noto-cjk
  gstreamer1.0-libav gstreamer1.0-gl
  dpkg-dev
  pkexec polkitd dbus-daemon libglib2.0-bin sudo
)
test_packages=(
  libgtest-dev libgmock-dev
  weston xdotool x11-utils xclip libxtst-dev imagemagick librsvg2-bin
  nodejs valgrind dbus-x11 time iproute2 util-linux ccache gdb
  gstreamer1.0-tools gstreamer1.0-plugins-ugly gstreamer1.0-plugins-bad
  lintian desktop-file-utils appstream
  wine wine64 libgnutls30
)
# The cross compiler, what scripts/windows/deps.sh builds libraries with, and the
# installers' tools: makensis, wixl and msitools, 7-Zip to read an NSIS installer back.
windows_packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev autoconf automake libtool
  nsis wixl msitools 7zip
)
tests=""
case "${1:-}" in
  --tests) tests=1; packages+=("${test_packages[@]}" "${windows_packages[@]}") ;;
  --windows) packages+=("${windows_packages[@]}") ;;
  "") ;;
  *) echo "usage: $0 [--windows | --tests]" >&2; exit 2 ;;
esac

# npm packages, each folder pinned by its lock file: `npm ci` runs only when the
# lock file differs from the one last installed there.
npm_ci() {
  local folder=$1
  cmp -s "$folder/package-lock.json" "$folder/node_modules/.installed-lock.json" 2>/dev/null && return 0
  (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$folder/package-lock.json" "$folder/node_modules/.installed-lock.json"
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# npm comes with some builds of nodejs; Debian's own nodejs has it as a package.
[ -z "$tests" ] || command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

[ -n "$tests" ] || exit 0

root=$(cd "$(dirname "$0")/.." && pwd)
npm_ci "$root/sdk"                    # the page interface's TypeScript check
npm_ci "$root/tests/fuzz/reference"  # the URL Standard's reference, for the differential fuzz targets
npm_ci "$root/tests/e2e/sites/video"  # the HLS player of the course-video scenario
