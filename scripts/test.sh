#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit and end-to-end tests
# on the dev build, then every unit test again under AddressSanitizer + UBSan, then
# the Windows build's unit tests under Wine (docs/windows.md).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --tests
jobs=$(nproc)

cmake --preset dev
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$jobs"

cmake --preset asan
cmake --build --preset asan -j "$jobs" --target unit_url unit_platform unit_toolkit unit_app unit_shell unit_menus unit_commands unit_update fuzz_arguments fuzz_url_reference fuzz_file_name fuzz_release fuzz_page_calls
ctest --preset asan -j "$jobs"

cmake --preset windows
cmake --build --preset windows -j "$jobs"
ctest --preset windows -j "$jobs"
