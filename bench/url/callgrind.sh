#!/usr/bin/env bash
# Instructions per URL for the three parsers under callgrind, which counts the same
# on a busy machine as on an idle one.
#   bench/url/callgrind.sh <build dir> [N]
set -euo pipefail
build=${1:?usage: callgrind.sh <build dir> [N]}
n=${2:-20}
loop="$build/bench/url/url_parse_loop"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
printf '%-6s %-6s %14s\n' lib part 'instr/URL'
for part in all http; do
  for lib in url glib curl; do
    valgrind --tool=callgrind --toggle-collect=kwb_parse_loop \
      --callgrind-out-file="$out/$lib.$part" "$loop" "$lib" "$part" "$n" >"$out/$lib.$part.txt" 2>/dev/null
    urls=$(sed -n 's/.* x \([0-9]*\) URLs.*/\1/p' "$out/$lib.$part.txt")
    ir=$(sed -n 's/^summary: \([0-9]*\).*/\1/p' "$out/$lib.$part")
    printf '%-6s %-6s %14.0f\n' "$lib" "$part" "$(echo "$ir / ($n * $urls)" | bc -l)"
  done
done
