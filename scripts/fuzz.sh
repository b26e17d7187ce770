#!/usr/bin/env bash
# Runs the frame-folder reader under libFuzzer (clang, address and undefined-behaviour checks)
# for a while, on request: scripts/fuzz.sh [seconds=60]. New inputs go to a scratch corpus, never
# into the source tree's. The sound-file reader's target needs std::expected, which Debian 12's
# clang 14 lacks; the test suite replays both targets' corpora under g++.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
command -v clang++-14 >/dev/null || { echo "fuzzing needs clang-14 and libclang-rt-14-dev (apt)"; exit 1; }
work=$(mktemp -d /tmp/mavikord-fuzz-XXXXXX)
trap 'rm -rf "$work"' EXIT
clang++-14 -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -I"$here/src" -I"$here" \
  "$here/tests/fuzz/frame_folder_fuzz.cpp" "$here/src/clips/frame_folders.cpp" -o "$work/frame_folder_fuzz"
mkdir -p "$work/corpus"
cp "$here"/tests/fuzz/corpus/dng/* "$work/corpus/"
TMPDIR="$work" "$work/frame_folder_fuzz" -max_total_time="$seconds" "$work/corpus"
