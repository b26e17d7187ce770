#!/bin/bash
# The model pack's two long steps against the plain tools, same files, same run:
#  - the check of present files (pack_items_to_fetch) over a 270 MB pack against sha256sum:
#    target at most 1.10 x;
#  - a 300 MB item from a loopback server through sense_install against curl -o and sha256sum:
#    target at most 1.20 x, peak resident memory under 64 MiB.
#   bench/sense/pack.sh [BUILD_DIR]      (a release build: cmake --preset release)
# The files live in a folder under /dev/shm (set WORK_ROOT to move it), removed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
bench=$build/bench/sense/pack_bench
work=$(mktemp -d "${WORK_ROOT:-/dev/shm}/pack-bench.XXXXXX")
server=
trap '[ -n "$server" ] && kill "$server"; rm -rf "$work"' EXIT

mkdir -p "$work/models"
for s in 89117001 64504507 2224119 232589 38696353 75000000; do head -c "$s" /dev/urandom > "$work/models/f$s"; done
cat "$work"/models/* > /dev/null  # both sides read from the page cache
best() { sort -n | head -1; }
ours=$(for i in 1 2 3; do "$bench" fetch "$work/models" | awk '{print $4}'; done | best)
theirs=$(for i in 1 2 3; do /usr/bin/time -f %e sha256sum "$work"/models/* 2>&1 >/dev/null | tail -1; done | best)
echo "pack_items_to_fetch ${ours}s  sha256sum ${theirs}s  ratio $(echo "scale=3; $ours / $theirs" | bc)"
rm -rf "$work/models"

mkdir -p "$work/site" "$work/app"
head -c 314572800 /dev/urandom > "$work/site/big.onnx"
sha=$(sha256sum "$work/site/big.onnx" | cut -c1-64)
port=$((20000 + RANDOM % 20000))
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/site" >/dev/null 2>&1 &
server=$!
sleep 1
url=http://127.0.0.1:$port/big.onnx
ours=$(for i in 1 2 3; do rm -rf "$work/app/models"; "$bench" install "$work/app" "$url" 314572800 "$sha" | tee "$work/last" | awk '{print $3}'; done | best)
peak=$(awk '{print $6}' "$work/last")
theirs=$(for i in 1 2 3; do rm -f "$work/curl.out"; /usr/bin/time -f %e sh -c "curl -s -o '$work/curl.out' '$url' && sha256sum '$work/curl.out' >/dev/null" 2>&1 | tail -1; done | best)
echo "sense_install ${ours}s  curl+sha256sum ${theirs}s  ratio $(echo "scale=3; $ours / $theirs" | bc)  peak ${peak} KiB"
