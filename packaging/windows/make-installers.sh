#!/usr/bin/env bash
# Puts a built Windows shell into its two installers.
#
#   packaging/windows/make-installers.sh --program <vontaro-desktop.exe> --loader <WebView2Loader.dll>
#                                        --helper <install-helper.dll> --version <semver> --out <folder>
#
# Writes <folder>/vontaro-desktop_<version>_x64-setup.exe (NSIS, makensis) and
# <folder>/vontaro-desktop_<version>_x64.msi (MSI, wixl) and prints their paths.
# Each carries its own copy of the program, stripped and stamped with its installer
# kind ("nsis", "msi": scripts/bundle-type.sh), so the installed shell asks the update
# service for its own kind; the build's file is left alone. The program's version
# resource must name <version>: a program of another version is not packaged.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
usage() {
  echo "usage: $0 --program <exe> --loader <dll> --helper <dll> --version <semver> --out <folder>" >&2
  exit 2
}
die() { echo "$0: $*" >&2; exit 1; }
program="" loader="" helper="" version="" out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --program) program=${2:-}; shift 2 ;;
    --loader) loader=${2:-}; shift 2 ;;
    --helper) helper=${2:-}; shift 2 ;;
    --version) version=${2:-}; shift 2 ;;
    --out) out=${2:-}; shift 2 ;;
    *) usage ;;
  esac
done
[ -n "$program" ] && [ -n "$loader" ] && [ -n "$helper" ] && [ -n "$version" ] && [ -n "$out" ] || usage
for file in "$program" "$loader" "$helper"; do
  [ -f "$file" ] || die "no file at $file"
done
for tool in makensis wixl msibuild msiinfo x86_64-w64-mingw32-strip; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/deps.sh --windows installs it)"
done

# Windows Installer keeps three numbers: major and minor up to 255, the third up to 65535.
[[ "$version" =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$ ]] ||
  die "$version is not a semantic version"
numbers="${BASH_REMATCH[1]}.${BASH_REMATCH[2]}.${BASH_REMATCH[3]}"
[ "${BASH_REMATCH[1]}" -le 255 ] && [ "${BASH_REMATCH[2]}" -le 255 ] && [ "${BASH_REMATCH[3]}" -le 65535 ] ||
  die "$version does not fit an MSI version (255.255.65535 at most)"
program_version="$(python3 "$here/pe_version.py" "$program")" || die "cannot read the version of $program"
[ "$program_version" = "$version" ] || die "$program is version $program_version, not $version"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
out="$(cd "$out" && pwd)"
name="vontaro-desktop_${version}_x64"

# The folder of one installer: the program stamped with its kind, the loader as it
# came (it is signed by its maker), the helper and the icon.
stage() { # kind
  local dir="$work/$1"
  mkdir -p "$dir"
  x86_64-w64-mingw32-strip --strip-unneeded -o "$dir/vontaro-desktop.exe" "$program"
  "$root/scripts/bundle-type.sh" stamp "$dir/vontaro-desktop.exe" "$1"
  [ "$("$root/scripts/bundle-type.sh" read "$dir/vontaro-desktop.exe")" = "$1" ] || die "stamping $1 failed"
  cp "$loader" "$dir/WebView2Loader.dll"
  cp "$helper" "$dir/install-helper.dll"
  cp "$root/icons/icon.ico" "$dir/icon.ico"
}

stage nsis
makensis -V2 -WX -INPUTCHARSET UTF8 -DVERSION="$version" -DVERSION_QUAD="$numbers.0" -DSTAGE="$work/nsis" \
  -DHELPER="$work/nsis/install-helper.dll" -DICON="$work/nsis/icon.ico" -DOUTFILE="$out/$name-setup.exe" \
  "$here/installer.nsi" >&2 || die "makensis failed"

stage msi
(cd "$work/msi" && wixl -a x64 -D Version="$version" -D MsiVersion="$numbers" -o "$out/$name.msi" "$here/installer.wxs") \
  >"$work/wixl.log" 2>&1 || { cat "$work/wixl.log" >&2; die "wixl failed"; }
# wixl 0.101 writes a neutral code page, so text beyond ASCII is lost, keeps the
# versions of the Upgrade table exclusive and the template's language English; the
# two tables, the code page (before any text beyond ASCII) and the summary follow
# here, with a new package code for every package.
upgrade_code="$(msiinfo export "$out/$name.msi" Property | awk -F'\t' '$1 == "UpgradeCode" { print $2 }' | tr -d '\r')"
[ -n "$upgrade_code" ] || die "the MSI package has no upgrade code"
printf '\n\n65001\t_ForceCodepage\n' >"$work/_ForceCodepage.idt"
printf 'Condition\tDescription\ns255\tl255\nLaunchCondition\tCondition\nNOT NEWERFOUND\t%s\n' \
  "已经安装了更新版本的 Vontaro。" >"$work/LaunchCondition.idt"
# 513: the features move over, the maximum is included (the same three numbers
# again: a release after its pre-release); 2: a newer one is only detected.
{
  printf 'UpgradeCode\tVersionMin\tVersionMax\tLanguage\tAttributes\tRemove\tActionProperty\n'
  printf 's38\tS20\tS20\tS255\ti4\tS255\ts72\nUpgrade\tUpgradeCode\tVersionMin\tVersionMax\tLanguage\tAttributes\n'
  printf '%s\t\t%s\t\t513\t\tOLDERFOUND\n%s\t%s\t\t\t2\t\tNEWERFOUND\n' "$upgrade_code" "$numbers" "$upgrade_code" "$numbers"
} >"$work/Upgrade.idt"
package_code="{$(python3 -c 'import uuid; print(str(uuid.uuid4()).upper())')}"
msibuild "$out/$name.msi" -i "$work/_ForceCodepage.idt" -i "$work/LaunchCondition.idt" -i "$work/Upgrade.idt" \
  -s "Vontaro $version" "Vontaro" "x64;2052" "$package_code" >"$work/msibuild.log" 2>&1 ||
  { cat "$work/msibuild.log" >&2; die "msibuild failed"; }
[ "$(msiinfo export "$out/$name.msi" Property | awk -F'\t' '$1 == "ShellVersion" { print $2 }' | tr -d '\r')" = "$version" ] ||
  die "the MSI package does not carry version $version"

echo "$out/$name-setup.exe"
echo "$out/$name.msi"
