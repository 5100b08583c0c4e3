#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit and end-to-end tests
# on the dev build (the end-to-end scenarios several at a time, the README's package
# and release commands on the release build made here once), then every unit test
# again under AddressSanitizer + UBSan, then the Windows build's unit tests under
# Wine (docs/windows.md). Prints each stage's time and, at the end, every scenario
# that skipped itself with its reason.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# A scenario keeps under one processor busy on average and two to three at its
# peaks (a shell starting: its UI and web processes, the X server, a screenshot);
# one scenario per three processors leaves room even when all of them peak at once,
# so that no window-timing check waits on a machine that is out of processors. Two
# on a two-processor machine.
scenarios=$((jobs / 3 > 2 ? jobs / 3 : 2))

started=$SECONDS stage_name="" stage_started=0 times=()
stage() { # name: ends the stage before (printing its time) and starts the next
  if [ -n "$stage_name" ]; then
    times+=("$stage_name $((SECONDS - stage_started)) s")
    echo "== $stage_name: $((SECONDS - stage_started)) s" >&2
  fi
  stage_name=$1 stage_started=$SECONDS
  [ -z "$1" ] || echo "== $1" >&2
}
summary() {
  local status=$?
  [ -z "$stage_name" ] || stage ""
  local IFS=,
  echo "== stages: ${times[*]}; total $((SECONDS - started)) s$([ "$status" = 0 ] || echo ", failed (exit $status)")" >&2
}
trap summary EXIT

stage deps
scripts/deps.sh --tests

stage "dev build"
cmake --preset dev
cmake --build --preset dev -j "$jobs"

# The README's package and release scenarios (tests/e2e/scenarios/readme_package.py)
# run scripts/package.sh and scripts/release.sh, which also builds the Windows
# installers, on the release presets: built here once by the package commands, at
# full speed, so that in the scenarios, beside others, they have nothing left to do.
stage "release builds"
tests/packaging/configure-release.sh build/dev
scripts/package.sh >/dev/null
scripts/package-windows.sh >/dev/null

stage "dev tests"
ctest --preset dev -LE e2e -j "$jobs"

stage "scenarios ($scenarios at a time)"
status=0
ctest --preset dev -L e2e -j "$scenarios" || status=$?
for note in build/dev/e2e-artefacts/*/skipped.txt; do
  [ -f "$note" ] && echo "skipped e2e.$(basename "$(dirname "$note")"): $(cat "$note")" >&2
done
[ "$status" = 0 ] || exit "$status"

stage "asan build and tests"
cmake --preset asan
cmake --build --preset asan -j "$jobs" --target unit_url unit_platform unit_toolkit unit_app unit_shell unit_menus unit_commands unit_update fuzz_arguments fuzz_url_reference fuzz_file_name fuzz_release fuzz_page_calls
ctest --preset asan -j "$jobs"

stage "windows build and tests"
cmake --preset windows
cmake --build --preset windows -j "$jobs"
ctest --preset windows -j "$jobs"
