#!/usr/bin/env bash
# Builds the libraries the Windows build links that Debian has no mingw-w64 package
# for, from Debian's own source packages, and restores the pinned WebView2 SDK from
# NuGet with the .NET SDK (webview2-sdk.sh). Prints two lines: the folder the
# libraries are installed in, then the folder of the restored SDK package. Both lie
# outside the work tree; the first is named by the source versions, the compiler's
# version and this script, the second by the pinned version (in webview2-sdk.sh,
# which the first key leaves out: a new pin fetches the SDK, not the libraries), so
# a second run builds and fetches nothing.
#   scripts/windows/deps.sh            build and restore what is missing, print the folders
# KWB_WINDOWS_DEPS_CACHE overrides the libraries' cache root (default
# /var/cache/vontaro-mingw), KWB_WEBVIEW2_CACHE the SDK's (default
# /var/cache/vontaro-webview2).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
toolchain="$here/../../cmake/windows/mingw-w64-x86_64.cmake"
cache_root="${KWB_WINDOWS_DEPS_CACHE:-/var/cache/vontaro-mingw}"
# Source package and what to build of it.
sources=(googletest nlohmann-json3 libsodium brotli libzip)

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

# Every version the lists offer, newest first: a mirror may list a security update
# whose sources it does not hold, so fetching falls back to the next one.
source_versions() {
  apt-cache showsrc "$1" | awk '/^Version:/ {print $2}' | sort -u | sort -rV | tr '\n' ' '
}

ensure_source_lists
webview2_folder="$("$here/webview2-sdk.sh")"
key_text="$(x86_64-w64-mingw32-g++-posix -dumpfullversion) $(sha256sum "$0" "$toolchain" | cut -c1-64 | tr '\n' ' ')"
declare -A versions
for s in "${sources[@]}"; do
  v="$(source_versions "$s")"
  [ -n "$v" ] || { say "no source package $s"; exit 1; }
  versions[$s]="$v"
  key_text+=" $s=${v% }"
done
key="$(printf '%s' "$key_text" | sha256sum | cut -c1-16)"
prefix="$cache_root/$key"
if [ -f "$prefix/.complete" ]; then
  printf '%s\n%s\n' "$prefix" "$webview2_folder"
  exit 0
fi

$SUDO mkdir -p "$cache_root"
$SUDO chown "$(id -u):$(id -g)" "$cache_root"
# One build at a time; whoever waited finds the libraries built.
exec 9>"$cache_root/.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  printf '%s\n%s\n' "$prefix" "$webview2_folder"
  exit 0
fi
work="$(mktemp -d)"
trap 'rm -rf "$work" "$prefix.partial"' EXIT
rm -rf "$prefix.partial"
mkdir -p "$prefix.partial"

fetch() {  # unpacks source package $1 into $work and prints its folder
  local v
  for v in ${versions[$1]}; do
    if (cd "$work" && apt-get source -q --download-only --only-source "$1=$v" >&2); then
      (cd "$work" && dpkg-source -x --no-check "$1_${v#*:}.dsc" "src-$1" >&2)
      echo "$work/src-$1"
      return 0
    fi
    say "the sources of $1 $v cannot be fetched; trying an older version"
  done
  say "no version of $1 could be fetched"
  return 1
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
src="$(fetch googletest)"
cmake_install "$src" -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF
src="$(fetch nlohmann-json3)"
cmake_install "$src" -DJSON_BuildTests=OFF
# The updater's signature checks; static, so no DLL travels beside the program.
src="$(fetch libsodium)"
(cd "$src" && autoreconf -fi >&2 && ./configure -q --host=x86_64-w64-mingw32 --prefix="$prefix.partial" --disable-shared --enable-static \
   --disable-dependency-tracking CC=x86_64-w64-mingw32-gcc-posix >&2 && make -s -j2 >&2 && make -s install >&2)
# The local pages' decoder (the encoder runs at build time, on the build machine).
src="$(fetch brotli)"
cmake_install "$src" -DBUILD_SHARED_LIBS=OFF -DBROTLI_DISABLE_TESTS=ON
# Update archives: deflate through Debian's zlib for mingw-w64, nothing else.
src="$(fetch libzip)"
cmake_install "$src" -DBUILD_SHARED_LIBS=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF \
  -DBUILD_DOC=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
  -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF
printf '%s\n' "$key_text" > "$prefix.partial/.key"
touch "$prefix.partial/.complete"
rm -rf "$prefix"
mv "$prefix.partial" "$prefix"
say "built in $((SECONDS - start)) s"
printf '%s\n%s\n' "$prefix" "$webview2_folder"
