#!/usr/bin/env bash
# Runs a Windows program under Wine in a private prefix, headless:
#   wine-run.sh <prefix folder> <program.exe> [arguments...]
# The first run makes the prefix (wineboot), under a lock so that tests started
# together share one start. No display is used; a test that needs windows makes
# them on Wine's null display driver, which keeps windows in memory only. A prefix
# whose folder name ends in "-display" is the exception: its programs show their
# windows on the X display KWB_WINE_DISPLAY (the tests' own Xvfb), where a person
# or a screenshot can see them, with a Chinese font for the system's dialogs.
set -euo pipefail
prefix="$1"; shift
export WINEPREFIX="$prefix" WINEDEBUG="${WINEDEBUG:--all}" WINEARCH=win64
# No Mono or Gecko installer prompts, no display.
# A crash ends the program instead of waiting in the debugger.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe,winedbg.exe=" DISPLAY=""
unset WAYLAND_DISPLAY
display=""
case "$prefix" in
  *-display) display="${KWB_WINE_DISPLAY:?a -display prefix needs KWB_WINE_DISPLAY}"; export DISPLAY="$display" ;;
esac
mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/.ready" ]; then
    wineboot --init >/dev/null 2>&1
    if [ -z "$display" ]; then
      wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    else
      wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'MS Shell Dlg' /d 'Noto Sans CJK SC' /f >/dev/null 2>&1
      wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Tahoma' /d 'Noto Sans CJK SC' /f >/dev/null 2>&1
    fi
    wineserver --wait
    touch "$prefix/.ready"
  fi
) 9>"$prefix.lock"
# One server for the whole test run: left to itself, a server ends with its last
# client, and a program started in that moment finds it going and fails to start.
# Persistent for 10 s after its last client (tests follow each other closely), it
# ends soon after the run; the Wine services it starts hold the test's output open
# until then, so a longer wait would hold up the run as well.
wineserver -p10 >/dev/null 2>&1 || true
exec wine "$@"
