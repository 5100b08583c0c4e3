#!/usr/bin/env bash
# Checks the package in a folder: lintian (errors and warnings fail; overrides in
# packaging/deb/lintian-overrides), desktop-file-validate and appstreamcli.
set -euo pipefail
package="$(ls "$1"/*.deb)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
lintian --fail-on error,warning --display-info "$package"
dpkg-deb -x "$package" "$work"
desktop-file-validate "$work"/usr/share/applications/*.desktop
appstreamcli validate --no-net --pedantic "$work"/usr/share/metainfo/*.metainfo.xml
echo "lint passed: $package"
