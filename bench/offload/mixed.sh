#!/usr/bin/env bash
# Offload of a mixed card to two drives, in interleaved rounds, beside the two ways a careful
# user does it by hand:
#   manual    xxh64sum of the card, cp to each drive, sync, drop the caches, xxh64sum -c of
#             each copy, one step after another;
#   pipeline  the hash and both cp at once, sync, drop the caches, both checks at once;
# and beside them the disk's direct-I/O pace for the bytes any verified offload moves:
#   fio       fio reading every byte of the card past the cache beside writing as many bytes
#             to each drive past the cache, flushed, then reading both back past the cache at
#             once: no per-file work, no hashing. The card's files go by block size (each
#             file's largest power of two dividing its size, at most 8 MiB), one job per block
#             size, so no file and no tail of one is skipped; the drives get one file per job
#             of the same bytes.
# The engine reads the card once, writes both drives, flushes every copy and reads each back
# past the cache before it counts it verified; the peers prove as much (their checks run on
# dropped caches). Each round runs the three in a new order; the caches are dropped before
# each run. Prints one JSON line per run, and after each round a table of each run's two
# phases beside its peers': the engine's copy phase beside the pipeline's hash + cp + sync
# (the manual offload's, fio's writing), its read-back beside their checks (fio's reading
# back), with the load before and after each run; at the end a summary of the ratios (target: the engine at
# least 1.5 times the manual offload and 1.1 times the pipeline, in 4 of 5 rounds), with the
# machine's load at each run: on a busy machine the figures move with it. Where the card and
# both drives share one disk, every way moves the same bytes through it: the engine's ratio
# to fio tells how near it comes to that disk's own pace.
#
#   bench/offload/mixed.sh [--rounds 5] [--card DIR] [--work DIR] [--drive DIR --drive DIR]
#                          [--card stills] [--scale 1] [--bin PATH] [--baseline-bin PATH] [--flood [DIR]]
#                          [--ways "engine manual pipeline fio"] [--keep]
# --flood keeps another program writing to the disk all along, as a user's other work does: a
# buffered dd loop of 2 GiB files into DIR (the work folder by default; give a folder on the
# disk behind the drives). The engine's lines then tell what its start and end cost under it:
# each engine run prints its named phases and the time outside them, before its first progress
# report and after its last verified byte (target: at most 1 s with the flood, 0.1 s calm).
# --baseline-bin runs a second bench_offload (say, built from the tree before a change) as its
# own way, "baseline", in the same interleaved rounds. --ways runs only the ways named (in each
# round's order): a series under the flood that looks at the engine's start and end alone
# needs no peer, whose runs take minutes there.
# --card stills makes instead a photographer's everyday card of 2.2 GB: 20,000 stills of
# 50 KiB, 400 of 500 KiB and 200 of 2 MiB, with 20 raws of 25 MiB, in camera folders of 1,000
# files each (--scale 0.25: a quarter of each). Its targets: the engine at least 1.1 times the
# pipeline and 1.5 times the manual offload in 4 of 5 rounds, its read-back within 1.5 times its
# own median in every round, the time outside at most 0.3 s calm, a peak memory under 200 MiB.
# Without --card, makes the mixed card of 4.2 GB in the work folder: 2 x 1 GiB, 40 x 25 MiB,
# 450 x 2 MiB, 300 x 200 KiB (--scale 0.25: each large file a quarter, in whole 8 MiB, a
# quarter of the others). A card given whose file sizes have small powers of two in them gets
# small fio blocks for those files, and so a slower fio. The copies go to two folders of the work folder, or into the two --drive folders
# (say, two drives mounted for the bench), emptied before each run. A drive that is an image
# file wants its loop device attached with `losetup --direct-io=on`: otherwise what it holds
# also stays in the cache of the image file, and every read past the drive's own cache is
# answered from memory. Drop caches needs root;
# without it the figures flatter the peers.
set -euo pipefail

rounds=5 card="" work="" bin="" baseline="" keep=0 scale=1 drives=() flood="" only=""
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --rounds) rounds="$2"; shift 2 ;;
    --card) card="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --bin) bin="$2"; shift 2 ;;
    --baseline-bin) baseline="$2"; shift 2 ;;
    --ways) only="$2"; shift 2 ;;
    --flood) if [[ $# -gt 1 && $2 != --* ]]; then flood="$2"; shift 2; else flood="-"; shift; fi ;;
    --drive) drives+=("$2"); shift 2 ;;
    --scale) scale="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
bin="${bin:-$root/build/release/bench/offload/bench_offload}"
[[ -x "$bin" ]] || { echo "build it first: cmake --build --preset release --target bench_offload" >&2; exit 2; }
for tool in xxh64sum python3 fio; do command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 2; }; done
if [[ -z "$work" ]]; then work="$(mktemp -d "${TMPDIR:-/var/tmp}/mavikord-mixed-XXXXXX")"; fi
mkdir -p "$work"
case ${#drives[@]} in
  0) drives=("$work/d0" "$work/d1") ;;
  2) ;;
  *) echo "give two --drive folders, or none" >&2; exit 2 ;;
esac
mkdir -p "${drives[@]}"
d0="${drives[0]}/mixed-copy" d1="${drives[1]}/mixed-copy"
flood_pid=""
stop_flood() {
  # The loop runs in a process group of its own: its dd goes with it.
  if [[ -n $flood_pid ]]; then kill -- "-$flood_pid" 2>/dev/null || true; wait "$flood_pid" 2>/dev/null || true; fi
  flood_pid=""
  [[ -z $flood ]] || rm -f "$flood_file"
}
given="$card"
[[ $card != stills ]] || given=""
cleanup() { stop_flood; rm -rf "$d0" "$d1"; [[ $keep == 1 || -n "$given" ]] || rm -rf "$work"; }
trap cleanup EXIT

kind=mixed
if [[ $card == stills ]]; then
  kind=stills
  card="$work/card"
  echo "making the stills card in $card ..." >&2
  # One process writes them all: a process per file takes longer than the copy of the card.
  python3 - "$card" "$scale" <<'PY'
import os, random, sys
card, scale = sys.argv[1], float(sys.argv[2])
sets = [("JPG", 20000, 50 << 10), ("JPG", 400, 500 << 10), ("HIF", 200, 2 << 20), ("CR3", 20, 25 << 20)]
files = []
for ext, count, size in sets:
    files += [(ext, size)] * max(1, round(count * scale))
# The kinds mixed through the folders as a camera writes them, a thousand files a folder; the
# same card every time.
random.Random(1).shuffle(files)
for n, (ext, size) in enumerate(files):
    folder = os.path.join(card, "DCIM", f"{100 + n // 1000}MVKRD")
    if n % 1000 == 0:
        os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"IMG_{n % 10000:04d}.{ext}"), "wb") as f:
        f.write(os.urandom(size))
PY
elif [[ -z "$card" ]]; then
  card="$work/card"
  echo "making the mixed card in $card ..." >&2
  make_set() {  # folder count KiB
    mkdir -p "$card/$1"
    for ((i = 0; i < $2; i++)); do head -c "$(($3 * 1024))" /dev/urandom > "$card/$1/$(printf 'F%05d.MOV' "$i")"; done
  }
  scaled() { python3 -c "import sys; print(max(1, round($1 * float(sys.argv[1]))))" "$scale"; }
  # The large files in whole 8 MiB, so fio moves them in its largest block as at full size.
  make_set large 2 "$(python3 -c "import sys; print(max(1, round(128 * float(sys.argv[1]))) * 8192)" "$scale")"
  make_set mid "$(scaled 40)" 25600
  make_set small "$(scaled 450)" 2048
  make_set tiny "$(scaled 300)" 200
fi
# Only what this bench wrote is flushed: the machine-wide sync waits on every other program's
# dirty data and on any FUSE drive anywhere that has stopped answering.
flush() { sync -f "$work" "$card" "${drives[@]}"; }
flush

drop_caches() { flush; echo 3 > /proc/sys/vm/drop_caches 2>/dev/null || true; }
now() { date +%s.%N; }
load() { cut -d' ' -f1 /proc/loadavg; }
fresh() { rm -rf "$d0" "$d1"; drop_caches; }

hash_card() { (cd "$card" && find . -type f -print0 | sort -z | xargs -0 xxh64sum) > "$work/sums"; }
check() { (cd "$1" && xxh64sum --quiet -c "$work/sums") || { echo "a copy in $1 doesn't match the card" >&2; exit 1; }; }

# Each run prints its seconds: in all, in its copying phase, in its checking phase. The
# engine's phases are its own ("copying" up to each batch's flush, "verifying" while it reads
# the batch back); the shell ways' copying ends with their sync, their checking starts once
# the caches are dropped.
run_with() {  # bench_offload binary
  local line
  line=$("$1" --source "$card" --dest "$d0" --dest "$d1" --algorithm xxh64 --journal-dir "$work")
  python3 -c 'import json,sys
e = json.loads(sys.argv[1]); p = e["phaseSeconds"]
print(e["seconds"], p.get("copying", 0), p.get("verifying", 0))' "$line"
  echo "$line" > "$work/engine.json"
}
run_engine() { run_with "$bin"; }
run_baseline() { run_with "$baseline"; }

run_manual() {
  local t0 t1 t2 t3
  t0=$(now)
  hash_card
  cp -r "$card" "$d0"
  cp -r "$card" "$d1"
  flush
  t1=$(now)
  drop_caches
  t2=$(now)
  check "$d0"
  check "$d1"
  t3=$(now)
  python3 -c "print($t3 - $t0, $t1 - $t0, $t3 - $t2)"
}

run_pipeline() {
  local t0 t1 t2 t3
  t0=$(now)
  hash_card & local h=$!
  cp -r "$card" "$d0" & local c0=$!
  cp -r "$card" "$d1" & local c1=$!
  # Each waited for alone: a wait on several answers only the last one's status.
  wait "$h" || exit 1
  wait "$c0" || exit 1
  wait "$c1" || exit 1
  flush
  t1=$(now)
  drop_caches
  t2=$(now)
  check "$d0" & local k0=$!
  check "$d1" & local k1=$!
  wait "$k0" || exit 1
  wait "$k1" || exit 1
  t3=$(now)
  python3 -c "print($t3 - $t0, $t1 - $t0, $t3 - $t2)"
}

# fio's own jobs at the queue depth a drive takes: the card read once beside both drives
# written and flushed, then both read back at once. A direct read or write moves whole blocks
# only, and fio leaves out what doesn't fill one: with one 8 MiB block it skipped every file
# under 8 MiB and read 3.15 of a 4.20 GB card. So the card's files go to jobs by the largest
# power of two that divides their size (at most 8 MiB): every byte is moved, in the largest
# blocks that fit. A block under 512 bytes can't go direct: such a job goes through the cache
# (on dropped caches, so its reads still come from the drive).
fio_jobs() {  # write|read -> a job file on stdout
  python3 - "$1" "$card" "$d0" "$d1" <<'PY'
import os, sys
phase, card, d0, d1 = sys.argv[1:5]
groups = {}
for d, _, names in os.walk(card):
    for n in sorted(names):
        p = os.path.join(d, n)
        size = os.path.getsize(p)
        if size == 0:
            continue
        bs = min(size & -size, 8 << 20)
        groups.setdefault(bs, []).append((p, size))
esc = lambda p: p.replace("\\", "\\\\").replace(":", "\\:")
print("[global]\nioengine=libaio\niodepth=4\nfile_service_type=sequential")
for bs, files in sorted(groups.items()):
    total = sum(s for _, s in files)
    common = f"bs={bs}\ndirect={1 if bs >= 512 else 0}\n"
    if phase == "write":
        # fio takes at most 4096 characters an option: a long list of files goes in parts.
        part, parts = [], []
        for p, _ in files:
            if part and len(":".join(part + [esc(p)])) > 4000:
                parts.append(part)
                part = []
            part.append(esc(p))
        parts.append(part)
        for k, names in enumerate(parts):
            print(f"[card-{bs}-{k}]\nrw=read\n{common}filename={':'.join(names)}")
    for i, dest in enumerate((d0, d1)):
        target = esc(os.path.join(dest, f"fio-{bs}"))
        if phase == "write":
            print(f"[d{i}-{bs}]\nrw=write\n{common}filename={target}\nsize={total}\nend_fsync=1")
        else:
            print(f"[r{i}-{bs}]\nrw=read\n{common}filename={target}\nsize={total}")
PY
}

run_fio() {
  local t0 t1 t2 t3
  mkdir -p "$d0" "$d1"
  fio_jobs write > "$work/fio-write.job"
  fio_jobs read > "$work/fio-read.job"
  t0=$(now)
  fio --output=/dev/null "$work/fio-write.job" || exit 1
  t1=$(now)
  drop_caches
  t2=$(now)
  fio --output=/dev/null --readonly "$work/fio-read.job" || exit 1
  t3=$(now)
  python3 -c "print($t3 - $t0, $t1 - $t0, $t3 - $t2)"
}

# A first untimed copy to each drive: a drive that is a fresh image file gets its blocks
# allocated once here, not in whichever run comes first.
fresh
cp -r "$card" "$d0"
cp -r "$card" "$d1"
flush

# The other program's writes, for the whole series: every way meets the same disk.
if [[ -n $flood ]]; then
  [[ $flood == - ]] && flood="$work"
  flood_file="$flood/mavikord-bench-flood"
  setsid bash -c 'while :; do dd if=/dev/zero of="$1" bs=1M count=2048 status=none conv=notrunc 2>/dev/null || sleep 1; done' \
    flood "$flood_file" &
  flood_pid=$!
  echo "flooding $flood with buffered writes (dd loop, pid $flood_pid)" >&2
fi

# The round's runs phase by phase, each beside its peers'.
round_table() {
  python3 - "$results" "$1" <<'PY'
import json, sys
runs = [x for x in map(json.loads, open(sys.argv[1])) if x["round"] == int(sys.argv[2])]
by = {x["who"]: x for x in runs}
names = {"engine": ("copy phase", "read-back"), "baseline": ("copy phase", "read-back"),
         "pipeline": ("hash+cp+sync", "checks"), "manual": ("hash,cp,cp,sync", "checks"),
         "fio": ("write+fsync", "read back")}
print(f"round {sys.argv[2]}: seconds in all, copying and checking; the load before and after each run")
for who in ("engine", "baseline", "pipeline", "manual", "fio"):
    x = by.get(who)
    if not x:
        continue
    c, k = names[who]
    print(f"  {who:9}{x['seconds']:8.2f}   {c:>15} {x['copySeconds']:7.2f}   {k:>9} {x['checkSeconds']:7.2f}"
          f"   load {x['loadBefore']:.1f}-{x['loadAfter']:.1f}")
    if "phaseSeconds" in x:
        phases = ", ".join(f"{n} {v:.3f}" for n, v in x["phaseSeconds"].items())
        print(f"  {'':9}outside copy and read-back {x['outsideSeconds']:.3f}: before the first progress "
              f"{x['beforeFirstProgressSeconds']:.3f}, after the last verified byte {x['afterLastVerifiedSeconds']:.3f}"
              f"; phases: {phases}; peak memory {x['vmHwmKiB'] / 1024:.0f} MiB"
              f"; read back {'beside the next batch' if x.get('overlapped') else 'after each batch'}")
if "engine" in by and "pipeline" in by:
    e, p = by["engine"], by["pipeline"]
    ratio = lambda a, b: f"{a / b:.2f}" if b else "-"
    print(f"  pipeline/engine: all {ratio(p['seconds'], e['seconds'])}, copying "
          f"{ratio(p['copySeconds'], e['copySeconds'])}, checking {ratio(p['checkSeconds'], e['checkSeconds'])}")
PY
}

results="$work/results.jsonl"
: > "$results"
orders=("engine manual pipeline fio" "manual pipeline fio engine" "pipeline fio engine manual"
        "fio engine manual pipeline")
for ((r = 1; r <= rounds; r++)); do
  ways=${orders[$(((r - 1) % 4))]}
  # The baseline runs right after the engine in odd rounds and right before it in even ones.
  if [[ -n $baseline ]]; then
    if ((r % 2)); then ways=${ways/engine/engine baseline}; else ways=${ways/engine/baseline engine}; fi
  fi
  if [[ -n $only ]]; then
    kept=""
    for w in $ways; do [[ " $only baseline " == *" $w "* ]] && kept+="$w "; done
    ways=$kept
  fi
  for who in $ways; do
    fresh
    before=$(load)
    out=$("run_$who")
    read -r secs copying checking <<< "$out"
    extra='{}'
    [[ $who == engine || $who == baseline ]] && extra=$(cat "$work/engine.json")
    python3 -c 'import json,sys
r, who, s, c, k, lb, la, extra = sys.argv[1:9]
e = json.loads(extra)
out = {"round": int(r), "who": who, "seconds": round(float(s), 3), "copySeconds": round(float(c), 3),
       "checkSeconds": round(float(k), 3), "loadBefore": float(lb), "loadAfter": float(la)}
if e: out.update({"phaseSeconds": {k: round(v, 3) for k, v in e["phaseSeconds"].items()}, "vmHwmKiB": e["vmHwmKiB"],
                  "verifiedCopies": e["verifiedCopies"], "cachedReadbacks": e["cachedReadbacks"],
                  "overlapped": e.get("overlapped", False)})
if e:
    # A bench_offload from before these figures existed gives them from its phases alone.
    ph = e["phaseSeconds"]
    outside = e.get("outsideSeconds", e["seconds"] - ph.get("copying", 0) - ph.get("verifying", 0))
    out.update({"beforeFirstProgressSeconds": round(e.get("beforeFirstProgressSeconds", -1), 3),
                "afterLastVerifiedSeconds": round(e.get("afterLastVerifiedSeconds", -1), 3),
                "outsideSeconds": round(outside, 3)})
print(json.dumps(out))' "$r" "$who" "$secs" "$copying" "$checking" "$before" "$(load)" "$extra" | tee -a "$results"
  done
  round_table "$r"
done

python3 - "$results" "$kind" <<'EOF'
import json, statistics, sys
runs = [json.loads(l) for l in open(sys.argv[1])]
kind = sys.argv[2]
by = {}
for x in runs: by.setdefault(x["round"], {})[x["who"]] = x["seconds"]
outside = {}
for x in runs:
    if "outsideSeconds" in x: outside.setdefault(x["who"], []).append(x["outsideSeconds"])
manual = [v["manual"] / v["engine"] for v in by.values() if "manual" in v and "engine" in v]
pipe = [v["pipeline"] / v["engine"] for v in by.values() if "pipeline" in v and "engine" in v]
need = max(1, (4 * len(by) + 4) // 5)
# The stills card's own targets: a read-back that takes the same time every round, the start
# and end of 20,000 files within 0.3 s, and the engine's memory.
extra = {}
if kind == "stills":
    engine = [x for x in runs if x["who"] == "engine"]
    back = [x["phaseSeconds"].get("verifying", 0) for x in engine]
    mid = statistics.median(back) if back else 0
    outs = [x["outsideSeconds"] for x in engine]
    peaks = [round(x["vmHwmKiB"] / 1024, 1) for x in engine]
    extra = {"readBackSeconds": back, "readBackMedian": round(mid, 3),
             "readBackOverMedian": [round(b / mid, 2) if mid else 0 for b in back], "readBackTarget": 1.5,
             "readBackRoundsMet": sum(b <= 1.5 * mid for b in back),
             "outsideTarget": 0.3, "outsideRoundsMet": sum(o <= 0.3 for o in outs),
             "peakMiB": peaks, "peakTargetMiB": 200, "peakRoundsMet": sum(p < 200 for p in peaks)}
    extra["stillsMet"] = (extra["readBackRoundsMet"] == len(back) and extra["outsideRoundsMet"] == len(outs)
                          and extra["peakRoundsMet"] == len(peaks))
print(json.dumps({"card": kind, "rounds": len(by),
                  "manualOverEngine": [round(x, 3) for x in manual], "target": 1.5,
                  "roundsMet": sum(x >= 1.5 for x in manual),
                  "pipelineOverEngine": [round(x, 3) for x in pipe], "pipelineTarget": 1.1,
                  "pipelineRoundsMet": sum(x >= 1.1 for x in pipe),
                  "engineOverFio": [round(v["engine"] / v["fio"], 3) for v in by.values() if "fio" in v and "engine" in v],
                  "pipelineOverFio": [round(v["pipeline"] / v["fio"], 3) for v in by.values() if "fio" in v and "pipeline" in v],
                  "met": sum(x >= 1.5 for x in manual) >= need and sum(x >= 1.1 for x in pipe) >= need,
                  "outsideSeconds": outside,
                  **extra,
                  "loads": [x["loadBefore"] for x in runs]}))
EOF
