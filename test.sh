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
log=$(mktemp /tmp/mavikord-ctest-XXXXXX.log)
trap 'rm -f "$log"' EXIT
set +e
scripts/with-facilities.sh ctest --preset "$preset" -j "$jobs" --no-tests=error 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
# CTest lists skipped and failed tests after its summary; end with the summary itself.
summary=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1)
[[ -n "$summary" ]] && echo "$summary"
exit "$status"
