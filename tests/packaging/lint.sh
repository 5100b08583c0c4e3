#!/usr/bin/env bash
# Checks the package in a folder: lintian (errors, warnings and hardening tags fail;
# overrides in packaging/deb/lintian-overrides), desktop-file-validate and appstreamcli.
set -euo pipefail
package="$(ls "$1"/*.deb)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
lintian --fail-on error,warning --display-info "$package" | tee "$work/lintian.txt"
# The program is built with Debian's hardening flags: not even an information tag
# about them may appear.
if grep -q 'hardening-' "$work/lintian.txt"; then
  echo "lintian reports missing hardening (above)" >&2
  exit 1
fi
dpkg-deb -x "$package" "$work"
desktop-file-validate "$work"/usr/share/applications/*.desktop
appstreamcli validate --no-net --pedantic "$work"/usr/share/metainfo/*.metainfo.xml
echo "lint passed: $package"
