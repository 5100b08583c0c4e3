#!/usr/bin/env bash
# Builds the libraries the Windows build links that Debian has no mingw-w64 package
# for, from Debian's own source packages, and prints the folder they are installed
# in. The folder lies outside the work tree and is named by the source versions,
# the compiler's version and this script, so a second run builds nothing.
#   scripts/windows/deps.sh            build what is missing, print the folder
# KWB_WINDOWS_DEPS_CACHE overrides the cache root (default /var/cache/vontaro-mingw).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
toolchain="$here/../../cmake/windows/mingw-w64-x86_64.cmake"
cache_root="${KWB_WINDOWS_DEPS_CACHE:-/var/cache/vontaro-mingw}"
# Source package and what to build of it.
sources=(googletest nlohmann-json3)

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
say() { echo "windows deps: $*" >&2; }

ensure_source_lists() {
  if ! apt-get indextargets --format '$(IDENTIFIER)' 2>/dev/null | grep -qx Sources; then
    say "adding Debian's source lists"
    local lists=/etc/apt/sources.list.d/debian.sources
    [ -f "$lists" ] || { say "no $lists to take the mirrors from"; exit 1; }
    sed 's/^Types:.*/Types: deb-src/' "$lists" | $SUDO tee /etc/apt/sources.list.d/vontaro-deb-src.sources >/dev/null
    $SUDO apt-get -o DPkg::Lock::Timeout=900 update -q >&2
  fi
}

source_version() {
  apt-cache showsrc "$1" | awk '/^Version:/ {print $2; exit}'
}

ensure_source_lists
key_text="$(x86_64-w64-mingw32-g++-posix -dumpfullversion) $(sha256sum "$0" "$toolchain" | cut -c1-64 | tr '\n' ' ')"
for s in "${sources[@]}"; do
  v="$(source_version "$s")"
  [ -n "$v" ] || { say "no source package $s"; exit 1; }
  key_text+=" $s=$v"
done
key="$(printf '%s' "$key_text" | sha256sum | cut -c1-16)"
prefix="$cache_root/$key"
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

$SUDO mkdir -p "$cache_root"
$SUDO chown "$(id -u):$(id -g)" "$cache_root"
# One build at a time; whoever waited finds the libraries built.
exec 9>"$cache_root/.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
rm -rf "$prefix.partial"
mkdir -p "$prefix.partial"

fetch() {  # unpacks source package $1 into $work and prints its folder
  (cd "$work" && apt-get source -q --download-only "$1" >&2 && dpkg-source -x --no-check "$(ls "$1"_*.dsc | head -n1)" "src-$1" >&2)
  echo "$work/src-$1"
}

cmake_install() {  # source folder, then cache settings
  local src="$1"; shift
  cmake -S "$src" -B "$src/build-mingw" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix.partial" "$@" >&2
  cmake --build "$src/build-mingw" -j2 >&2
  cmake --install "$src/build-mingw" >&2
}

start=$SECONDS
say "building into $prefix"
cmake_install "$(fetch googletest)" -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF
cmake_install "$(fetch nlohmann-json3)" -DJSON_BuildTests=OFF
printf '%s\n' "$key_text" > "$prefix.partial/.key"
touch "$prefix.partial/.complete"
rm -rf "$prefix"
mv "$prefix.partial" "$prefix"
say "built in $((SECONDS - start)) s"
echo "$prefix"
