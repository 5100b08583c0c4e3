#!/usr/bin/env bash
# Publishes a release of the shell for the update service, or checks one.
#
#   scripts/release.sh <version> [--base-url URL] [--notes TEXT] [--out DIR] [--replaces FILE] [--force]
#   scripts/release.sh --package <file.deb> [--build-dir DIR] [--base-url URL] [--notes TEXT] [--out DIR]
#                      [--replaces FILE] [--force]
#   scripts/release.sh --check <release folder> [--build-dir DIR]
#
# The first form builds the package for <version> (scripts/package.sh); --package
# signs a package that is already built (its build folder, --build-dir, gives the
# settings). Either signs the package with minisign and writes the release folder:
# the package, its .minisig and latest.json, the release document in its static form
# with the platform key of this system ("linux-<arch>-deb") and the package's address
# <base-url>/<file name> (default https://<product host>/app/downloads). Copy the
# folder's files to the update service. The release is then checked as --check does.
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
# (KWB_UPDATE_PUBKEY of --build-dir, default build/release): the document, the
# package named by its address, the signature with its trusted comment, the package's
# name, version and architecture from its control data, and its bundle type. A
# release signed with another key, or whose package is not the version the document
# offers, fails here, before any user gets it.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

usage() { sed -n '3,7p' "$0" | sed 's/^# //' >&2; exit 2; }
die() { echo "release: $*" >&2; exit 1; }

mode=build version="" package="" folder="" build_dir=build/release base_url="" notes="" out="" replaces="" force=0
case "${1:-}" in
  --check) mode=check; folder=${2:-}; [ -n "$folder" ] || usage; shift 2 ;;
  --package) mode=sign; package=${2:-}; [ -n "$package" ] || usage; shift 2 ;;
  ""|-*) usage ;;
  *) version=$1; shift ;;
esac
while [ $# -gt 0 ]; do
  case "$1" in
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
configured_pubkey() {
  local generated="$build_dir/src/app/generated/app/build_settings.h"
  [ -f "$generated" ] || die "no generated settings in $build_dir (build it first)"
  sed -n 's/.*update_pubkey = "\(.*\)";/\1/p' "$generated"
}

# The package system's form of a semantic version (and back, with --semantic), by the
# definition the updater checks packages with: the build's vontaro-package-version.
package_version() {
  local tool="$build_dir/vontaro-package-version"
  [ -x "$tool" ] || die "no vontaro-package-version in $build_dir (build it first)"
  "$tool" "$@"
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
  python3 - "$dir" "$work" "$(uname -m)" <<'PY' || exit 1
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
key = f"linux-{arch}-deb"
entry = doc.get("platforms", {}).get(key)
if not isinstance(entry, dict) or not isinstance(entry.get("url"), str) or not isinstance(entry.get("signature"), str):
    fail(f"the document has no entry with url and signature for {key}")
address = urlsplit(entry["url"])
if address.scheme != "https":
    fail(f"the package address {entry['url']} is not https")
name = Path(address.path).name
if not (folder / name).is_file():
    fail(f"the package {name} named by the address is not in {folder}")
try:
    (work / "package.minisig").write_bytes(base64.b64decode(entry["signature"], validate=True))
except ValueError:
    fail("the signature is not Base64")
(work / "name").write_text(name)
(work / "version").write_text(version.lstrip("v"))
PY
  local name version
  name="$(cat "$work/name")" version="$(cat "$work/version")"
  minisign -V -q -p "$work/key.pub" -m "$dir/$name" -x "$work/package.minisig" >/dev/null 2>"$work/minisign.err" ||
    die "the signature of $name does not verify with the configured public key: $(tr '\n' ' ' <"$work/minisign.err")"
  local field expected
  for field in Package Version Architecture; do
    case $field in
      Package) expected=vontaro-desktop ;;
      Version) expected="$(package_version "$version")" ;;
      Architecture) expected="$(dpkg --print-architecture)" ;;
    esac
    [ "$(dpkg-deb -f "$dir/$name" "$field")" = "$expected" ] ||
      die "$name has $field $(dpkg-deb -f "$dir/$name" "$field"), the document offers $expected"
  done
  local comment
  comment="$(sed -n 's/^trusted comment: //p' "$work/package.minisig")"
  case "$comment" in
    "vontaro-desktop $version" | "vontaro-desktop v$version") ;;
    "vontaro-desktop "*) die "the signature of $name is for ${comment#vontaro-desktop }, the document offers $version" ;;
    *) echo "release: the signature of $name names no version (the shell then checks the package's own)" >&2 ;;
  esac
  dpkg-deb --fsys-tarfile "$dir/$name" | tar -xO ./usr/bin/vontaro-desktop >"$work/program"
  [ "$(scripts/bundle-type.sh read "$work/program")" = deb ] || die "the program in $name is not stamped as a deb"
  echo "release $version in $dir: signature, document and package agree with the configured key" >&2
}

if [ "$mode" = check ]; then
  check_release "$folder"
  exit 0
fi

if [ "$mode" = build ]; then
  package="$(scripts/package.sh --version "$version")"
else
  [ -f "$package" ] || die "no package at $package"
  version="$(package_version --semantic "$(dpkg-deb -f "$package" Version)")"
fi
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
name="$(basename "$package")"
[ "$(realpath "$package")" = "$(realpath -m "$out/$name")" ] || cp "$package" "$out/$name"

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
# A here-string, not a pipe: minisign does not read a password for a key without
# one, and a writer into a pipe that nobody reads fails the pipeline at random.
# Bash passes a text this short through a pipe, not a file.
minisign -S -s "$key_file" -m "$out/$name" -x "$out/$name.minisig" -t "vontaro-desktop $version" \
  <<<"$password" >/dev/null 2>&1 ||
  die "minisign could not sign $name (wrong key file or password?)"
unset password

python3 - "$out" "$version" "$base_url" "$name" "$notes" "$(uname -m)" <<'PY'
import base64, json, sys, time
from pathlib import Path
out, version, base_url, name, notes, arch = sys.argv[1:7]
signature = base64.b64encode((Path(out) / f"{name}.minisig").read_bytes()).decode()
document = {
    "version": version,
    "notes": notes or f"Vontaro {version}",
    "pub_date": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
    "platforms": {f"linux-{arch}-deb": {"url": f"{base_url.rstrip('/')}/{name}", "signature": signature}},
}
(Path(out) / "latest.json").write_text(json.dumps(document, indent=2, ensure_ascii=False) + "\n", encoding="utf-8")
PY
check_release "$out"
echo "$out"
