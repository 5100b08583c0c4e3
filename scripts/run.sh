#!/usr/bin/env bash
# Installs what is missing, builds, and starts the shell. By default it runs
# against the demo site on http://127.0.0.1:8000/app, which this script starts;
# with KWB_KESTRIN_DESKTOP_URL set it uses that address instead, and with
# --product it uses the product's own start page.
#
# --update-demo shows a user's whole update instead: it installs an older packaged
# version on this system (a demo build with a throwaway signing key, demo/update-demo.sh),
# starts a local update service offering a newer signed package, and starts the
# installed shell on the demo site, where "检查更新" updates it (pkexec asks for the
# administrator's password).
#
# KWB_BUILD_PRESET names the CMake preset to build and run (default release); the
# tests set it to the dev build they have already made.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
preset="${KWB_BUILD_PRESET:-release}"
program="build/$preset/vontaro-desktop"

cleanup() { for p in ${pids:-}; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
pids=""

if [ "${1:-}" = "--update-demo" ]; then
  if [ -n "${KWB_BUILD_PRESET:-}" ]; then
    demo_build="build/$preset"
    [ -f "$demo_build/build.ninja" ] || cmake --preset "$preset" >/dev/null
    release="$(demo/update-demo.sh --from-build "$demo_build")"
  else
    demo_build=build/update-demo
    release="$(demo/update-demo.sh "$demo_build")"
  fi
  python3 demo/update_service.py --release "$release" --cert "$demo_build/test-peers/service.pem" \
    --key "$demo_build/test-peers/service.key" --port 8443 &
  pids="$pids $!"
  program=/usr/bin/vontaro-desktop
  echo "running $program $(dpkg-query -W -f '${Version}' vontaro-desktop) (the update demo's build from $demo_build)"
else
  # Ninja re-runs the configure step itself when a CMake file changed.
  [ -f "build/$preset/build.ninja" ] || cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)" --target vontaro-desktop
  echo "running $program (the $preset build of this checkout)"
fi

if [ "${1:-}" = "--product" ]; then
  unset KWB_KESTRIN_DESKTOP_URL
elif [ -z "${KWB_KESTRIN_DESKTOP_URL:-}" ]; then
  python3 demo/site.py --port 8000 &
  pids="$pids $!"
  export KWB_KESTRIN_DESKTOP_URL="http://127.0.0.1:8000/app"
  # The shell checks the site once at start; let the demo site listen first.
  for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/8000) 2>/dev/null && break; sleep 0.1; done

fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "no display: starting a virtual one (Xvfb); take screenshots with 'import -window root'"
  Xvfb -displayfd 4 -screen 0 1920x1080x24 4>/tmp/kwb-display.$$ &
  pids="$pids $!"
  for _ in $(seq 50); do [ -s /tmp/kwb-display.$$ ] && break; sleep 0.1; done
  export DISPLAY=":$(cat /tmp/kwb-display.$$)"
  rm -f /tmp/kwb-display.$$
  openbox >/dev/null 2>&1 &
  pids="$pids $!"
  echo "virtual display $DISPLAY"
fi

"$program"
