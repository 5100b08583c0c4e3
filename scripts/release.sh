#!/usr/bin/env bash
# Publishes a release of the shell for the update service, or checks one.
#
#   scripts/release.sh <version> [--linux-only] [--base-url URL] [--notes TEXT] [--out DIR] [--replaces FILE] [--force]
#   scripts/release.sh --package <file> [--package <file>]... [--build-dir DIR] [--base-url URL] [--notes TEXT]
#                      [--out DIR] [--replaces FILE] [--force]
#   scripts/release.sh --check <release folder> [--build-dir DIR]
#
# The first form builds every file of <version>: the Debian package
# (scripts/package.sh) and, unless --linux-only, the Windows installers
# (scripts/package-windows.sh). --package signs files that are already built: a
# Debian package (.deb), an NSIS installer (-setup.exe) or an MSI package (.msi),
# all of one version; their build folder, --build-dir, gives the settings. Either
# signs each file with minisign and writes the release folder: the files, their
# .minisig and latest.json, the release document in its static form with one
# platform entry per file, its address <base-url>/<file name> (default
# https://<product host>/app/downloads): "linux-<arch>-deb" for the package,
# "windows-x86_64-nsis" and "windows-x86_64" (what a Windows build that names no
# installer kind asks for) for the NSIS installer, "windows-x86_64-msi" for the MSI
# package. Copy the folder's files to the update service. The release is then
# checked as --check does.
#
# The signature's trusted comment is "vontaro-desktop <version>": the shell refuses a
# download whose signature names another version than the service offers, so an old
# signed release cannot be offered again as a newer one.
# A release must be newer than the release document it replaces: --replaces names
# that document (default: the newest latest.json in the output folder and the
# folders beside it). --force publishes an older or equal version all the same.
#
# The secret key file comes from KWB_SIGNING_KEY_FILE and its password from
# KWB_SIGNING_KEY_PASSWORD; what is not set is asked for on the terminal. Neither is
# written anywhere, put on a command line or printed.
#
# --check verifies a release folder against the public key configured in the build
# (KWB_UPDATE_PUBKEY of --build-dir, default build/release): the document, and for
# every platform entry the file named by its address, the signature with its trusted
# comment, the version the file itself declares (the package's control data, the
# installer's version resource, the MSI package's properties) and the installer
# kind stamped into the program inside it. A release signed with another key, or
# whose files are not the version the document offers, fails here, before any user
# gets it.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

usage() { sed -n '3,7p' "$0" | sed 's/^# //' >&2; exit 2; }
die() { echo "release: $*" >&2; exit 1; }

mode=build version="" folder="" build_dir=build/release base_url="" notes="" out="" replaces="" force=0 linux_only=0
packages=()
case "${1:-}" in
  --check) mode=check; folder=${2:-}; [ -n "$folder" ] || usage; shift 2 ;;
  --package) mode=sign ;;
  ""|-*) usage ;;
  *) version=$1; shift ;;
esac
while [ $# -gt 0 ]; do
  case "$1" in
    --package) [ "$mode" = sign ] || usage; packages+=("${2:?}"); shift 2 ;;
    --linux-only) [ "$mode" = build ] || usage; linux_only=1; shift ;;
    --build-dir) build_dir=${2:?}; shift 2 ;;
    --base-url) base_url=${2:?}; shift 2 ;;
    --notes) notes=${2:?}; shift 2 ;;
    --out) out=${2:?}; shift 2 ;;
    --replaces) replaces=${2:?}; shift 2 ;;
    --force) force=1; shift ;;
    *) usage ;;
  esac
done

cache_value() { # name: a setting of the build folder
  [ -f "$build_dir/CMakeCache.txt" ] || die "no configured build in $build_dir"
  sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"
}
# What the program is compiled with: a test build's own key overrides the setting.
configured_pubkey() { # [build folder]
  local generated="${1:-$build_dir}/src/app/generated/app/build_settings.h"
  [ -f "$generated" ] || die "no generated settings in ${1:-$build_dir} (build it first)"
  sed -n 's/.*update_pubkey = "\(.*\)";/\1/p' "$generated"
}

# The package system's form of a semantic version (and back, with --semantic), by the
# definition the updater checks packages with: the build's vontaro-package-version.
package_version() {
  local tool="$build_dir/vontaro-package-version"
  [ -x "$tool" ] || die "no vontaro-package-version in $build_dir (build it first)"
  "$tool" "$@"
}

# What kind of file a release carries, by its name: deb, nsis or msi.
file_kind() {
  case "$1" in
    *.deb) echo deb ;;
    *-setup.exe) echo nsis ;;
    *.msi) echo msi ;;
    *) echo other ;;
  esac
}

# The version a file declares itself, as a semantic version.
declared_version() { # file
  case "$(file_kind "$1")" in
    deb) package_version --semantic "$(dpkg-deb -f "$1" Version)" ;;
    nsis) python3 "$root/packaging/windows/pe_version.py" "$1" || die "cannot read the version of $1" ;;
    msi) msiinfo export "$1" Property | awk -F'\t' '$1 == "ShellVersion" { print $2 }' | tr -d '\r' ;;
  esac
}

# The program inside a release file, written to <out>.
extract_program() { # file, out
  case "$(file_kind "$1")" in
    deb) dpkg-deb --fsys-tarfile "$1" | tar -xO ./usr/bin/vontaro-desktop >"$2" ;;
    nsis) 7zz e -so "$1" vontaro-desktop.exe >"$2" 2>/dev/null ;;
    msi)
      local file dir rc=0
      file="$(realpath "$1")" dir="$(mktemp -d)"
      (cd "$dir" && msiextract "$file" >/dev/null) && cp "$dir/Programs/Vontaro/vontaro-desktop.exe" "$2" || rc=1
      rm -rf "$dir"
      return $rc
      ;;
  esac
}

# Fails unless version is newer than the version of every release document given.
check_newer() { # version, documents...
  python3 - "$@" <<'PY'
import json, re, sys
def key(text):
    m = re.fullmatch(r"v*(\d+)\.(\d+)\.(\d+)(?:-([0-9A-Za-z.-]+))?(?:\+([0-9A-Za-z.-]+))?", text)
    if not m:
        sys.exit(f"release: {text!r} is not a semantic version")
    pre = [(0, int(p), "") if p.isdigit() else (1, 0, p) for p in m[4].split(".")] if m[4] else None
    # A pre-release comes before its release; build metadata orders last, as the shell orders it.
    return (int(m[1]), int(m[2]), int(m[3]), (0, pre) if pre is not None else (1, []), m[5] or "")
new = sys.argv[1]
for document in sys.argv[2:]:
    old = json.loads(open(document, encoding="utf-8").read()).get("version", "")
    if key(new) <= key(old):
        sys.exit(f"release: {new} is not newer than {old.lstrip('v')}, the release in {document} "
                 "(--force publishes it all the same)")
PY
}

check_release() { # folder
  local dir=$1 work pubkey
  [ -f "$dir/latest.json" ] || die "no latest.json in $dir"
  pubkey="$(configured_pubkey)"
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' RETURN
  printf '%s' "$pubkey" | base64 -d >"$work/key.pub" 2>/dev/null || die "the configured public key is not Base64"
  # The document's form; then one line per entry: platform key, file name, signature file.
  python3 - "$dir" "$work" "$(uname -m)" >"$work/entries" <<'PY' || exit 1
import base64, json, re, sys
from pathlib import Path
from urllib.parse import urlsplit
folder, work, arch = Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3]
def fail(message):
    sys.exit(f"release: {message}")
try:
    doc = json.loads((folder / "latest.json").read_text(encoding="utf-8"))
except ValueError as error:
    fail(f"latest.json is not JSON: {error}")
semver = r"(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?"
version = doc.get("version", "")
if not isinstance(version, str) or not re.fullmatch(semver, version.lstrip("v")):
    fail(f"the version {version!r} is not a semantic version")
pub_date = doc.get("pub_date")
if pub_date is not None and not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)", pub_date):
    fail(f"pub_date {pub_date!r} is not an RFC 3339 time")
platforms = doc.get("platforms")
known = {f"linux-{arch}-deb", "windows-x86_64-nsis", "windows-x86_64-msi", "windows-x86_64"}
if not isinstance(platforms, dict) or not platforms:
    fail("the document has no platform entries")
for key in platforms:
    if key not in known:
        fail(f"the document has an entry for {key}, which no shell asks for")
# A Windows build that names no installer kind gets the NSIS installer.
if "windows-x86_64" in platforms and "windows-x86_64-nsis" in platforms and \
        platforms["windows-x86_64"] != platforms["windows-x86_64-nsis"]:
    fail("the entry windows-x86_64 is not the entry windows-x86_64-nsis")
(work / "version").write_text(version.lstrip("v"))
for n, (key, entry) in enumerate(sorted(platforms.items())):
    if not isinstance(entry, dict) or not isinstance(entry.get("url"), str) or not isinstance(entry.get("signature"), str):
        fail(f"the document has no entry with url and signature for {key}")
    address = urlsplit(entry["url"])
    if address.scheme != "https":
        fail(f"the address {entry['url']} of {key} is not https")
    name = Path(address.path).name
    if not re.fullmatch(r"[A-Za-z0-9._~+-]+", name) or not (folder / name).is_file():
        fail(f"the file {name} named by the address of {key} is not in {folder}")
    try:
        (work / f"{n}.minisig").write_bytes(base64.b64decode(entry["signature"], validate=True))
    except ValueError:
        fail(f"the signature of {key} is not Base64")
    print(f"{key}\t{name}\t{work}/{n}.minisig")
PY
  local version key name signature kind expected field comment tools tool
  version="$(cat "$work/version")"
  while IFS=$'\t' read -r key name signature; do
    case "$key" in
      linux-*) kind=deb ;;
      windows-x86_64-msi) kind=msi ;;
      *) kind=nsis ;;
    esac
    [ "$(file_kind "$name")" = "$kind" ] || die "the entry $key names $name, which is no $kind file"
    case $kind in
      nsis) tools="python3 7zz" ;;
      msi) tools="msiinfo msiextract" ;;
      *) tools="dpkg-deb" ;;
    esac
    for tool in $tools; do
      command -v "$tool" >/dev/null || die "$tool is missing to check $name (scripts/deps.sh --windows installs it)"
    done
    minisign -V -q -p "$work/key.pub" -m "$dir/$name" -x "$signature" >/dev/null 2>"$work/minisign.err" ||
      die "the signature of $name does not verify with the configured public key: $(tr '\n' ' ' <"$work/minisign.err")"
    if [ "$kind" = deb ]; then
      for field in Package Version Architecture; do
        case $field in
          Package) expected=vontaro-desktop ;;
          Version) expected="$(package_version "$version")" ;;
          Architecture) expected="$(dpkg --print-architecture)" ;;
        esac
        [ "$(dpkg-deb -f "$dir/$name" "$field")" = "$expected" ] ||
          die "$name has $field $(dpkg-deb -f "$dir/$name" "$field"), the document offers $expected"
      done
    else
      [ "$(declared_version "$dir/$name")" = "$version" ] ||
        die "$name is version $(declared_version "$dir/$name"), the document offers $version"
    fi
    comment="$(sed -n 's/^trusted comment: //p' "$signature")"
    case "$comment" in
      "vontaro-desktop $version" | "vontaro-desktop v$version") ;;
      "vontaro-desktop "*) die "the signature of $name is for ${comment#vontaro-desktop }, the document offers $version" ;;
      *) [ "$kind" = deb ] && echo "release: the signature of $name names no version (the shell then checks the package's own)" >&2 ||
           die "the signature of $name names no version: nothing would tie the installer to the offered version" ;;
    esac
    extract_program "$dir/$name" "$work/program" || die "the program is missing from $name"
    [ "$(scripts/bundle-type.sh read "$work/program")" = "$kind" ] || die "the program in $name is not stamped as a $kind"
  done <"$work/entries"
  echo "release $version in $dir: signature, document and files agree with the configured key" >&2
}

if [ "$mode" = check ]; then
  check_release "$folder"
  exit 0
fi

if [ "$mode" = build ]; then
  packages=("$(scripts/package.sh --version "$version")")
  if [ "$linux_only" = 0 ]; then
    installers="$(scripts/package-windows.sh --version "$version")"
    mapfile -t -O 1 packages <<<"$installers"
    # One key signs every file: the Windows build must verify what the Linux build does.
    [ "$(configured_pubkey build/windows-release)" = "$(configured_pubkey)" ] ||
      die "build/windows-release is built with another update key than $build_dir"
  fi
else
  [ ${#packages[@]} -gt 0 ] || usage
  for package in "${packages[@]}"; do
    [ -f "$package" ] || die "no file at $package"
  done
  version="$(declared_version "${packages[0]}")"
fi
declare -A kinds=()
for package in "${packages[@]}"; do
  kind="$(file_kind "$package")"
  [ "$kind" != other ] ||
    die "$package is none of a Debian package (.deb), an NSIS installer (-setup.exe) or an MSI package (.msi)"
  [ -z "${kinds[$kind]:-}" ] || die "two files of one kind: ${kinds[$kind]} and $package"
  kinds[$kind]=$package
  [ "$(declared_version "$package")" = "$version" ] ||
    die "$package is version $(declared_version "$package"), $(basename "${packages[0]}") is $version"
done
host="$(cache_value KWB_PRODUCT_HOST)"
base_url="${base_url:-https://$host/app/downloads}"
out="${out:-$build_dir/releases/$version}"
if [ "$force" = 0 ]; then
  if [ -n "$replaces" ]; then
    [ -f "$replaces" ] || die "no release document at $replaces"
    previous=("$replaces")
  else
    shopt -s nullglob
    previous=("$out"/latest.jso[n] "$(dirname "$out")"/*/latest.json)
    shopt -u nullglob
  fi
  [ ${#previous[@]} -eq 0 ] || check_newer "$version" "${previous[@]}" || exit 1
fi
mkdir -p "$out"

# The secret key and its password never reach a command line, a file or the output.
key_file="${KWB_SIGNING_KEY_FILE:-}"
if [ -z "$key_file" ]; then
  read -r -p "minisign secret key file: " key_file </dev/tty
fi
[ -f "$key_file" ] || die "no secret key file at the given path"
password="${KWB_SIGNING_KEY_PASSWORD:-}"
# The second line of the key file starts with "Ed" and the key derivation: "Sc" when
# the key is encrypted with a password, two zero bytes when it is not.
if [ -z "$password" ] && [ "$(sed -n 2p "$key_file" | base64 -d 2>/dev/null | head -c 4 | tail -c 2 | tr -d "\\0")" = "Sc" ]; then
  read -r -s -p "password of the secret key: " password </dev/tty
  echo >&2
fi
entries=()
for package in "${packages[@]}"; do
  name="$(basename "$package")"
  [ "$(realpath "$package")" = "$(realpath -m "$out/$name")" ] || cp "$package" "$out/$name"
  # A here-string, not a pipe: minisign does not read a password for a key without
  # one, and a writer into a pipe that nobody reads fails the pipeline at random.
  # Bash passes a text this short through a pipe, not a file.
  minisign -S -s "$key_file" -m "$out/$name" -x "$out/$name.minisig" -t "vontaro-desktop $version" \
    <<<"$password" >/dev/null 2>&1 ||
    die "minisign could not sign $name (wrong key file or password?)"
  entries+=("$(file_kind "$package")=$name")
done
unset password

python3 - "$out" "$version" "$base_url" "$notes" "$(uname -m)" "${entries[@]}" <<'PY'
import base64, json, sys, time
from pathlib import Path
out, version, base_url, notes, arch = sys.argv[1:6]
keys = {"deb": [f"linux-{arch}-deb"], "nsis": ["windows-x86_64-nsis", "windows-x86_64"], "msi": ["windows-x86_64-msi"]}
platforms = {}
for entry in sys.argv[6:]:
    kind, name = entry.split("=", 1)
    signature = base64.b64encode((Path(out) / f"{name}.minisig").read_bytes()).decode()
    for key in keys[kind]:
        platforms[key] = {"url": f"{base_url.rstrip('/')}/{name}", "signature": signature}
document = {
    "version": version,
    "notes": notes or f"Vontaro {version}",
    "pub_date": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
    "platforms": platforms,
}
(Path(out) / "latest.json").write_text(json.dumps(document, indent=2, ensure_ascii=False) + "\n", encoding="utf-8")
PY
check_release "$out"
echo "$out"
