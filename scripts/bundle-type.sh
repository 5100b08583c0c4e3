#!/usr/bin/env bash
# Reads or stamps the installer kind recorded inside the shell's executable.
#
#   scripts/bundle-type.sh stamp <executable> <kind>   kind: deb rpm appimage app msi nsis
#   scripts/bundle-type.sh read <executable>           prints the kind, or "unknown"
#
# The executable holds a 24-byte marker followed by a 32-byte field (see
# src/update/protocol/bundle_type.cpp). Stamping overwrites the field in place, so the file
# keeps its size and every other byte; packaging runs it on the copy it puts into
# the installer.
set -euo pipefail

usage() {
  echo "usage: $0 stamp <executable> <kind> | read <executable>" >&2
  exit 2
}

[ $# -ge 2 ] || usage
command=$1
exe=$2
case "$command" in
  stamp) [ $# -eq 3 ] || usage ;;
  read) [ $# -eq 2 ] || usage ;;
  *) usage ;;
esac
[ -f "$exe" ] || { echo "$0: no such file: $exe" >&2; exit 1; }

# The system interpreter when there is one: it starts faster than version-manager shims.
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
exec "$python" - "$command" "$exe" "${3:-}" <<'PY'
import os
import sys

command, path, kind = sys.argv[1:4]
# Assembled from two halves so that this script never contains the marker whole.
marker = ("#kwb-bundle-" + "type-field#:").encode()
field_size = 32
kinds = {"deb", "rpm", "appimage", "app", "msi", "nsis"}

with open(path, "rb") as f:
    data = f.read()
offset = data.find(marker)
if offset < 0:
    sys.exit("%s: no bundle-type field in %s" % (sys.argv[0], path))
if data.find(marker, offset + 1) >= 0:
    sys.exit("%s: more than one bundle-type field in %s" % (sys.argv[0], path))
start = offset + len(marker)

if command == "read":
    value = data[start:start + field_size].split(b"\0", 1)[0].decode("ascii", "replace")
    print(value if value in kinds else "unknown")
else:
    if kind not in kinds:
        sys.exit("%s: unknown bundle type '%s' (one of: %s)" % (sys.argv[0], kind, " ".join(sorted(kinds))))
    with open(path, "r+b") as f:
        f.seek(start)
        f.write(kind.encode().ljust(field_size, b"\0"))
        f.flush()
        os.fsync(f.fileno())
PY
