#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the native ones and the page's
# (both registered with CTest), with the facilities they need started for the run.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh
# Compiler caching that works across clones: paths inside this folder count as relative.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=1
preset=${MAVIKORD_TEST_PRESET:-debug}
jobs=${MAVIKORD_JOBS:-$(nproc)}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
log=$(mktemp /tmp/mavikord-ctest-XXXXXX.log)
trap 'rm -f "$log"' EXIT
set +e
# Where a network namespace can be made (root), every test runs in one of its own with only
# loopback: nothing a test starts (the program, Chromium, a helper) can reach past this computer.
netns=()
if command -v unshare >/dev/null && command -v ip >/dev/null && unshare -n true 2>/dev/null; then
  netns=(unshare -n sh -c 'ip link set lo up && exec "$@"' sh)
else
  echo "test.sh: no network namespace can be made here (not root); the tests run on this computer's network"
fi
# Picture and clip work runs in the idle class, which a machine busy at normal priority on every
# core leaves without time: the tests of what that work answers keep normal priority (a test
# build reads this), and the tests of the priority itself run without it.
export MAVIKORD_TEST_BACKGROUND_PRIORITY=kept
"${netns[@]}" scripts/with-facilities.sh ctest --preset "$preset" -j "$jobs" --no-tests=error 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
# Say why each skipped test was skipped (a missing facility or reference file), from the
# tests' own words in CTest's log.
last_log="build/$preset/Testing/Temporary/LastTest.log"
if [[ -f "$last_log" ]] && grep -q ': Skipped$' "$last_log"; then
  echo "Skipped, and why:"
  awk '/^[0-9]+\/[0-9]+ Testing: /{name=$3} /: Skipped$/{getline why; print "  " name ": " why}' "$last_log"
fi
# And where each failed test first went wrong: GoogleTest's first failure and its message, or
# else the first line that names an error, or else the last thing it said.
if [[ -f "$last_log" ]] && grep -q '^Test Failed' "$last_log"; then
  echo "Failed, first at:"
  awk '
    /^[0-9]+\/[0-9]+ Testing: / { name = $3; out = 0; first = ""; next_line = 0; said = ""; last = "" }
    /^Output:$/ { out = 1; next }
    /^<end of output>$/ { out = 0; next }
    out && /^-+$/ { next }
    out {
      if (next_line && $0 != "") { first = first " " $0; next_line = 0 }
      if (first == "" && $0 ~ /: Failure$/) { first = $0; next_line = 1 }
      else if (said == "" && $0 ~ /(FAIL|[Ff]ailed|[Ee]rror|not ok|Assertion|Timeout)/) said = $0
      if ($0 != "") last = $0
    }
    /^Test Failed/ {
      why = first != "" ? first : (said != "" ? said : last)
      gsub(/[[:space:]]+/, " ", why)
      print "  " name ": " substr(why, 1, 300)
    }' "$last_log"
fi
# CTest lists skipped and failed tests after its summary; end with the summary itself.
summary=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1)
[[ -n "$summary" ]] && echo "$summary"
exit "$status"
