#!/usr/bin/env bash
# Puts a built shell into a Debian package.
#
#   packaging/deb/make-deb.sh --program <executable> --version <semver> --out <folder>
#                             [--web-extension <module>] [--package-version-tool <tool>]
#
# Writes <folder>/vontaro-desktop_<version>_<arch>.deb and prints its path. The
# program is stripped and stamped with bundle type "deb" on its way into the package
# (the build's own file is left alone); Depends: comes from the libraries it links
# (dpkg-shlibdeps) and those it loads at first use. The Debian version is the one
# the updater checks the package against, from the build's vontaro-package-version
# (by default beside the program): a pre-release "1.2.0-rc.1" becomes "1.2.0~rc.1",
# which sorts before 1.2.0 as it does for the updater. The program's web-process
# module (by default the one its build put beside it) goes into the package's
# private library folder, where the installed program looks for it.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
program="" version="" out="" module="" version_tool=""
while [ $# -gt 0 ]; do
  case "$1" in
    --program) program=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --web-extension) module=$2; shift 2 ;;
    --package-version-tool) version_tool=$2; shift 2 ;;
    *) echo "usage: $0 --program <executable> --version <semver> --out <folder> [--web-extension <module>]" \
            "[--package-version-tool <tool>]" >&2; exit 2 ;;
  esac
done
[ -n "$program" ] && [ -n "$version" ] && [ -n "$out" ] || { echo "$0: --program, --version and --out are needed" >&2; exit 2; }
[ -x "$program" ] || { echo "$0: no program at $program" >&2; exit 1; }
module="${module:-$(dirname "$program")/web-extension/libvontaro-web-extension.so}"
[ -f "$module" ] || { echo "$0: no web-process module at $module" >&2; exit 1; }
version_tool="${version_tool:-$(dirname "$program")/vontaro-package-version}"
[ -x "$version_tool" ] || { echo "$0: no vontaro-package-version at $version_tool" >&2; exit 1; }

id=com.vontaro.kestrin.desktop
deb_version="$("$version_tool" "$version")"
arch="$(dpkg --print-architecture)"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
epoch="${SOURCE_DATE_EPOCH:-$(date +%s)}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
stage="$work/stage"
private="usr/lib/$multiarch/vontaro-desktop"

install -d -m 0755 "$stage/DEBIAN" "$stage/usr/bin" "$stage/usr/share/applications" "$stage/usr/share/metainfo" \
  "$stage/usr/share/doc/vontaro-desktop" "$stage/usr/share/lintian/overrides" "$stage/$private"
strip --strip-unneeded --remove-section=.comment --remove-section=.note -o "$stage/usr/bin/vontaro-desktop" "$program"
chmod 0755 "$stage/usr/bin/vontaro-desktop"
# The engine loads every module in this folder: it holds the shell's alone.
strip --strip-unneeded --remove-section=.comment --remove-section=.note -o "$stage/$private/libvontaro-web-extension.so" "$module"
chmod 0644 "$stage/$private/libvontaro-web-extension.so"
"$root/scripts/bundle-type.sh" stamp "$stage/usr/bin/vontaro-desktop" deb

# The icons at the sizes icons/ holds, and the brand mark for every other size.
for icon in 32x32:32x32 128x128:128x128 128x128@2:128x128@2x; do
  install -D -m 0644 "$root/icons/${icon#*:}.png" "$stage/usr/share/icons/hicolor/${icon%%:*}/apps/$id.png"
done
install -D -m 0644 "$root/icons/brand-mark.svg" "$stage/usr/share/icons/hicolor/scalable/apps/$id.svg"
install -m 0644 "$here/$id.desktop" "$stage/usr/share/applications/$id.desktop"

fill() { # template, output
  sed -e "s|@VERSION@|$version|g" -e "s|@DEB_VERSION@|$deb_version|g" -e "s|@ARCH@|$arch|g" \
      -e "s|@DATE@|$(date -u -d "@$epoch" +%F)|g" -e "s|@CHANGELOG_DATE@|$(date -u -R -d "@$epoch")|g" \
      -e "s|@INSTALLED_SIZE@|${installed_size:-}|g" -e "s|@DEPENDS@|${depends:-}|g" "$1" >"$2"
  chmod 0644 "$2"
}
fill "$here/metainfo.xml.in" "$stage/usr/share/metainfo/$id.metainfo.xml"
fill "$here/changelog.in" "$work/changelog"
gzip -9n <"$work/changelog" >"$stage/usr/share/doc/vontaro-desktop/changelog.gz"
chmod 0644 "$stage/usr/share/doc/vontaro-desktop/changelog.gz"
install -m 0644 "$here/copyright" "$stage/usr/share/doc/vontaro-desktop/copyright"
install -m 0644 "$here/lintian-overrides" "$stage/usr/share/lintian/overrides/vontaro-desktop"

# dpkg-shlibdeps reads the package's name from a debian/control in its folder.
mkdir -p "$work/src/debian"
printf 'Source: vontaro-desktop\n\nPackage: vontaro-desktop\nArchitecture: any\n' >"$work/src/debian/control"
depends="$(cd "$work/src" && dpkg-shlibdeps -O -e"$stage/usr/bin/vontaro-desktop" -e"$stage/$private/libvontaro-web-extension.so" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')"
[ -n "$depends" ] || { echo "$0: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
# Libraries that the program loads at first use (the updater's HTTP client and
# signature library) are not among its linked ones; the program names them by their
# versioned file names, and the packages that hold them join Depends:.
needed="$(readelf -d "$program" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')"
for soname in $(strings -n 6 "$program" | grep -xE 'lib[A-Za-z0-9_+-]+\.so\.[0-9]+' | sort -u); do
  grep -qxF "$soname" <<<"$needed" && continue
  path="$(ldconfig -p | awk -v s="$soname" '$1 == s && !found { print $NF; found = 1 }')"
  [ -n "$path" ] || { echo "$0: the program loads $soname, which is not installed" >&2; exit 1; }
  owner="$(dpkg -S "$(readlink -f "$path")" | head -n1 | cut -d: -f1)"
  owner_version="$(dpkg-query -W -f='${Version}' "$owner")"
  depends="$depends, $owner (>= ${owner_version%-*})"
done
installed_size="$(du -s -k --apparent-size "$stage/usr" | cut -f1)"
fill "$here/control.in" "$stage/DEBIAN/control"
(cd "$stage" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/md5sums"
find "$stage" -exec touch --no-dereference -d "@$epoch" {} +

mkdir -p "$out"
package="$out/vontaro-desktop_${deb_version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$package" >/dev/null
echo "$package"
