#!/usr/bin/env bash
# Regenerates the window and installer icons in icons/ from icons/brand-mark.svg.
# Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert; the results are committed.
set -euo pipefail

icons="$(cd "$(dirname "${BASH_SOURCE[0]}")/../icons" && pwd)"
mark="$icons/brand-mark.svg"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

render() { # size, output
  rsvg-convert --width "$1" --height "$1" --keep-aspect-ratio --format png "$mark" --output "$2"
}

render 32 "$icons/32x32.png"
render 128 "$icons/128x128.png"
render 256 "$icons/128x128@2x.png"

sizes=(16 24 32 48 64 128 256 512 1024)
for s in "${sizes[@]}"; do
  render "$s" "$work/$s.png"
done

# The window's default icon is read from the first image, so 16x16 must come first.
# Date chunks are left out so that a rerun on unchanged art gives identical bytes.
convert "$work/16.png" "$work/24.png" "$work/32.png" "$work/48.png" "$work/64.png" "$work/256.png" \
  -define png:exclude-chunks=date,time +set date:create +set date:modify "$icons/icon.ico"

# Apple icon container: "icns", total length, then (type, length, PNG) records, lengths
# big-endian and counting their own 8-byte header. No tool for it ships here, so it is
# assembled by hand.
be32() {
  local v=$1
  printf "\\$(printf %03o $(((v >> 24) & 255)))\\$(printf %03o $(((v >> 16) & 255)))"
  printf "\\$(printf %03o $(((v >> 8) & 255)))\\$(printf %03o $((v & 255)))"
}
records=(icp4:16 icp5:32 ic11:32 ic12:64 ic07:128 ic13:256 ic08:256 ic14:512 ic09:512 ic10:1024)
body="$work/icns-body"
: >"$body"
for r in "${records[@]}"; do
  type=${r%%:*}
  png="$work/${r##*:}.png"
  printf '%s' "$type" >>"$body"
  be32 $(($(stat -c %s "$png") + 8)) >>"$body"
  cat "$png" >>"$body"
done
{
  printf 'icns'
  be32 $(($(stat -c %s "$body") + 8))
  cat "$body"
} >"$icons/icon.icns"

echo "icons written to $icons" >&2
