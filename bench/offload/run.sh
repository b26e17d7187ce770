#!/usr/bin/env bash
# Offload benchmark: makes a card folder of a few large files and of many small ones,
# offloads each set to two destination folders (xxh64, every copy read back past the cache)
# with the engine, measures the disk with fio, and prints the engine's time beside the disk
# bound and a cp + xxhsum baseline. A last run with three destinations reports peak memory.
#
#   bench/offload/run.sh [--large-count 4] [--large-mib 1024] [--mid-count 40] [--mid-mib 25]
#                        [--small-count 2000] [--small-mib 2] [--fio-mib 1024] [--work DIR]
#                        [--bin PATH] [--keep]
# The large set is also offloaded with MD5 to two destinations, against the larger of the
# disk bound and two passes of one core's MD5 rate (measured here on bytes in memory, before
# and after that run). Every ratio is printed beside its target and whether it was met.
# (--fio-mib must not exceed --large-mib: the read rate is measured on the first large file)
#
# Card and destinations share one disk here, so the bound is every byte read over the disk's
# read rate plus every byte written over its write rate.
set -euo pipefail

large_count=4 large_mib=1024 mid_count=40 mid_mib=25 small_count=2000 small_mib=2 fio_mib=1024 keep=0
work="" bin=""
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --large-count) large_count="$2"; shift 2 ;;
    --large-mib) large_mib="$2"; shift 2 ;;
    --mid-count) mid_count="$2"; shift 2 ;;
    --mid-mib) mid_mib="$2"; shift 2 ;;
    --small-count) small_count="$2"; shift 2 ;;
    --small-mib) small_mib="$2"; shift 2 ;;
    --fio-mib) fio_mib="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --bin) bin="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
bin="${bin:-$root/build/release/bench/offload/bench_offload}"
if [[ ! -x "$bin" ]]; then
  echo "build it first: cmake --preset release && cmake --build build/release --target bench_offload" >&2
  exit 2
fi
for tool in fio xxh64sum python3 dd; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 2; }
done
if [[ -z "$work" ]]; then work="$(mktemp -d "${TMPDIR:-/var/tmp}/mavikord-bench-XXXXXX")"; fi
mkdir -p "$work"
cleanup() { [[ $keep == 1 ]] || rm -rf "$work"; }
trap cleanup EXIT

# Only what this bench wrote is flushed: the machine-wide sync waits on every other program's
# dirty data and on any FUSE drive anywhere that has stopped answering.
flush() { sync -f "$work"; }
drop_caches() { flush; echo 3 > /proc/sys/vm/drop_caches 2>/dev/null || true; }

make_set() {  # name count mib
  local dir="$work/card/$1"
  mkdir -p "$dir"
  for ((i = 0; i < $2; i++)); do
    head -c "$(($3 * 1048576))" /dev/urandom > "$dir/$(printf 'F%05d.MOV' "$i")"
  done
}

fio_rate() {  # rw file -> bytes per second
  local extra=()
  if [[ $1 == write ]]; then extra=(--end_fsync=1); else extra=(--readonly); fi
  timeout 600 fio --name=mk --filename="$2" --rw="$1" --bs=8M --direct=1 "${extra[@]}" \
    --size="${fio_mib}M" --ioengine=psync --output-format=json 2>/dev/null |
    python3 -c 'import json,sys; j=json.load(sys.stdin)["jobs"][0]; print(j[sys.argv[1]]["bw_bytes"])' \
      "$([[ $1 == write ]] && echo write || echo read)"
}

now() { python3 -c 'import time; print(time.monotonic())'; }

baseline() {  # set -> seconds: cp to each destination, then each copy hashed with the cache dropped
  local src="$work/card/$1" t0 t1 sums="$work/$1.xxh64"
  rm -rf "$work/base0" "$work/base1"
  drop_caches
  t0=$(now)
  (cd "$src" && xxh64sum -- *) > "$sums"
  for b in base0 base1; do cp -r "$src" "$work/$b"; done
  flush
  for b in base0 base1; do
    while read -r hash name; do
      got=$(dd if="$work/$b/$name" iflag=direct bs=8M status=none | xxh64sum | cut -d' ' -f1)
      [[ $got == "$hash" ]] || { echo "baseline mismatch: $b/$name" >&2; exit 1; }
    done < "$sums"
  done
  t1=$(now)
  rm -rf "$work/base0" "$work/base1"
  python3 -c "print($t1 - $t0)"
}

engine() {  # set algorithm dests... -> the engine's JSON line
  local set="$1" alg="$2"; shift 2
  local args=()
  for d in "$@"; do rm -rf "$work/$d"; args+=(--dest "$work/$d"); done
  drop_caches
  timeout 3600 "$bin" --source "$work/card/$set" "${args[@]}" --algorithm "$alg" --journal-dir "$work"
}

echo "making the card in $work ..." >&2
make_set large "$large_count" "$large_mib"
make_set mid "$mid_count" "$mid_mib"
make_set small "$small_count" "$small_mib"
flush  # the card's own writes must not drain into the measurements

echo "measuring the disk with fio ..." >&2
# Reads are measured on a card file written before the write test, so the disk's own cache
# (or the host's, on a virtual disk) doesn't flatter them.
write_bps=$(fio_rate write "$work/fio.dat")
rm -f "$work/fio.dat"
read_bps=$(fio_rate read "$work/card/large/F00000.MOV")

for set in large mid small; do
  echo "offloading the $set files ..." >&2
  line=$(engine "$set" xxh64 d0 d1)
  base=$(baseline "$set")
  python3 - "$set" "$line" "$base" "$read_bps" "$write_bps" <<'EOF'
import json, sys
name, line, base, rbps, wbps = sys.argv[1], json.loads(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
b, n = line["bytes"], line["dests"]
reads = b * (1 + n + (1 if line["fullVerify"] else 0))   # card once, every copy back
writes = b * n
bound = reads / rbps + writes / wbps
target = {"large": 0.90, "mid": 0.85, "small": 0.70}[name]
ratio = bound / line["seconds"]
print(json.dumps({
    "set": name, "files": line["files"], "bytes": b, "dests": n,
    "engineSeconds": round(line["seconds"], 3), "boundSeconds": round(bound, 3),
    "boundOverEngine": round(ratio, 3), "target": target, "met": ratio >= target,
    "baselineSeconds": round(base, 3), "engineBeatsBaseline": line["seconds"] < base,
    "diskReadMBs": round(rbps / 1e6, 1), "diskWriteMBs": round(wbps / 1e6, 1),
    "cachedReadbacks": line["cachedReadbacks"], "overlapped": line["overlapped"],
    "phaseSeconds": {k: round(v, 3) for k, v in line["phaseSeconds"].items()},
    "vmHwmKiB": line["vmHwmKiB"]}))
EOF
done

echo "offloading the large files with MD5 ..." >&2
# One core's MD5 rate, with the library the engine hashes with (OpenSSL), on bytes in memory;
# measured just before and just after the engine's run, and the faster of the two kept: on a
# busy machine that is the stricter limit.
md5_rate() {
  python3 -c 'import hashlib,os,time
b=os.urandom(64<<20); h=hashlib.md5(); t=time.monotonic()
for _ in range(4): h.update(b)
print(4*len(b)/(time.monotonic()-t))'
}
md5_before=$(md5_rate)
line=$(engine large md5 d0 d1)
md5_after=$(md5_rate)
python3 - "$line" "$read_bps" "$write_bps" "$md5_before" "$md5_after" <<'EOF'
import json, sys
line, rbps, wbps = json.loads(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
md5 = max(float(sys.argv[4]), float(sys.argv[5]))
b, n = line["bytes"], line["dests"]
bound = (b * (1 + n)) / rbps + (b * n) / wbps
# What must be hashed one byte after another: the card once while it is read (one core), then
# each copy as it is read back, the copies on cores of their own at the same time. A copy is
# read back only once its batch is written and flushed, so the two passes follow each other:
# two passes of one core's MD5 at the least. The target is 0.85 of the slower of the disk
# and those two passes, as a time: engine <= max(bound, md5 floor) / 0.85.
md5_floor = 2 * b / md5
limit = max(bound, md5_floor)
ratio = limit / line["seconds"]
print(json.dumps({"set": "large", "algorithm": "md5", "dests": n, "engineSeconds": round(line["seconds"], 3),
                  "boundSeconds": round(bound, 3), "md5CoreMBs": round(md5 / 1e6, 1),
                  "md5CoreMBsBeforeAfter": [round(float(sys.argv[4]) / 1e6, 1), round(float(sys.argv[5]) / 1e6, 1)],
                  "md5FloorSeconds": round(md5_floor, 3), "md5FloorOverEngine": round(md5_floor / line["seconds"], 3),
                  "limitOverEngine": round(ratio, 3),
                  "target": 0.85, "met": ratio >= 0.85,
                  "phaseSeconds": {k: round(v, 3) for k, v in line["phaseSeconds"].items()}}))
EOF

echo "peak memory with three destinations ..." >&2
line=$(engine large xxh64 d0 d1 d2)
python3 -c 'import json,sys; j=json.loads(sys.argv[1]); m=j["vmHwmKiB"] / 1024; print(json.dumps({"set": "large", "dests": j["dests"], "engineSeconds": round(j["seconds"], 3), "vmHwmKiB": j["vmHwmKiB"], "vmHwmMiB": round(m, 1), "targetMiBBelow": 200, "met": m < 200}))' "$line"
rm -rf "$work/d0" "$work/d1" "$work/d2"
