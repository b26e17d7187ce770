#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the native ones and the page's
# (both registered with CTest), with the facilities they need started for the run.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh
preset=${MAVIKORD_TEST_PRESET:-debug}
jobs=$(nproc)
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
exec scripts/with-facilities.sh ctest --preset "$preset" -j "$jobs" --no-tests=error
