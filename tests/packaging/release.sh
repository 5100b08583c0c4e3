#!/usr/bin/env bash
# scripts/release.sh against the test build's packages and key: a release must be
# newer than the release it replaces (unless forced), --check refuses a document
# that offers another version than its package holds, and a version with a hyphen in
# its build metadata is named alike by the package, the release and its check.
#   tests/packaging/release.sh <build dir>
set -euo pipefail
build=$(realpath "$1")
root="$(cd "$(dirname "$0")/../.." && pwd)"
old="$(ls "$build"/e2e-packages/old/*.deb)" new="$(ls "$build"/e2e-packages/new/*.deb)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export KWB_SIGNING_KEY_FILE="$build/test-peers/update.key"
release() { "$root/scripts/release.sh" --package "$@" --build-dir "$build" --base-url https://127.0.0.1:8443/files \
  </dev/null >"$work/out" 2>&1; }
fail() { echo "FAILED: $*" >&2; cat "$work/out" >&2; exit 1; }

release "$old" --out "$work/releases/1.0.8" || fail "publishing the first release"
grep -q "trusted comment: vontaro-desktop 1.0.8" "$work/releases/1.0.8/$(basename "$old").minisig" ||
  fail "the signature names the version"
! release "$old" --out "$work/releases/again" || fail "the same version published again"
grep -q "release: 1.0.8 is not newer than 1.0.8, the release in $work/releases/1.0.8/latest.json" "$work/out" ||
  fail "the refusal names both versions"
release "$old" --out "$work/releases/again" --force || fail "--force publishes it all the same"
release "$new" --out "$work/releases/1.0.9" || fail "publishing a newer release"
! release "$old" --out "$work/elsewhere/x" --replaces "$work/releases/1.0.9/latest.json" || fail "--replaces"

# The old package offered as 1.0.9 under the old release's signature.
mkdir "$work/forged"
cp "$old" "$work/forged/"
python3 - "$work/releases/1.0.8/latest.json" "$work/forged/latest.json" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
doc["version"] = "1.0.9"
json.dump(doc, open(sys.argv[2], "w"))
PY
! "$root/scripts/release.sh" --check "$work/forged" --build-dir "$build" >"$work/out" 2>&1 || fail "--check of a forged document"
grep -q "has Version 1.0.8, the document offers 1.0.9" "$work/out" || fail "--check names the package's version"
# make-deb.sh names the package, release.sh reads its version back and --check
# compares the two, all by the installer's own form (vontaro-package-version).
"$root/packaging/deb/make-deb.sh" --program "$build/vontaro-desktop" --version 1.0.10+build-1 \
  --out "$work/metadata" >"$work/out" 2>&1 || fail "packaging 1.0.10+build-1"
[ "$(dpkg-deb -f "$work/metadata/"*.deb Version)" = 1.0.10+build-1 ] || fail "the package's version"
release "$work/metadata/"*.deb --out "$work/releases/1.0.10" || fail "publishing 1.0.10+build-1"
grep -q '"version": "1.0.10+build-1"' "$work/releases/1.0.10/latest.json" || fail "the document's version"
echo "release checks passed"
