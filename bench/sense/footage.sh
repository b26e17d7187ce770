#!/bin/bash
# Times one ten-minute clip's shot list against the floor: the same ffmpeg runs, replayed one
# after another from what the recording ffmpeg saw, in the same run. Then again with a
# ViT-B/32-shaped picture model (random weights) against the floor plus bare runs of that model
# for the same number of pictures.
#   bench/sense/footage.sh [BUILD_DIR]      (a release build: cmake --preset release, then
#                                            cmake --build --preset release --target sense_probe)
# SKIP_MODEL=1 leaves out the second half (its models take about 500 MB of disk).
# The clip, the models and the frames live in a temporary folder removed at the end.
set -euo pipefail
source "$(dirname "$0")/common.sh"

echo "== making the clip"
/usr/bin/python3 "$root/bench/sense/make_footage_bench.py" "$work/clip.mp4" "$work/make"
rm -rf "$work/make"
mkdir -p "$work/res/ffmpeg"
ln -s "$root/tests/fakes/ffmpeg-recorder" "$work/res/ffmpeg/ffmpeg"
ln -s /usr/bin/ffprobe "$work/res/ffmpeg/ffprobe"
export MAVIKORD_RESOURCE_DIR=$work/res
# The analysis' work folder, and the frames the replay writes again, stay inside $work.
mkdir -p "$work/tmp"
export TMPDIR=$work/tmp

# The floor: every ffmpeg run the analysis made, and its one ffprobe run, one after another.
replay() {
  python3 - "$1" "$work/clip.mp4" <<'PY'
import os, subprocess, sys, time
runs, run = [], []
for line in open(sys.argv[1]).read().split("\n"):
    if line == "--":
        runs.append(run)
        run = []
    elif line or run:
        run.append(line)
start = time.monotonic()
for args in runs:
    if args[-1].endswith(".jpg"):
        os.makedirs(os.path.dirname(args[-1]), exist_ok=True)
    subprocess.run(["/usr/bin/ffmpeg", *args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
subprocess.run(["/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=r_frame_rate",
                "-of", "default=noprint_wrappers=1:nokey=1", sys.argv[2]], stdout=subprocess.DEVNULL)
print(f"{(time.monotonic() - start) * 1000:.0f} {len(runs)}")
PY
}

# Ours and the floor in turn, the faster of two runs of each, so a change of load on a shared
# machine falls on both.
best_of_two() {
  local args=("$@") first second
  export FAKE_FFMPEG_LOG=$work/run1.log
  rm -f "$work/run1.log" "$work/run2.log"
  first=$("$probe" footage "$work/clip.mp4" 600 "${args[@]}")
  read -r floor1 runs < <(replay "$work/run1.log")
  export FAKE_FFMPEG_LOG=$work/run2.log
  second=$("$probe" footage "$work/clip.mp4" 600 "${args[@]}")
  read -r floor2 runs < <(replay "$work/run2.log")
  python3 - "$first" "$second" "$floor1" "$floor2" "$runs" <<'PY'
import json, sys
a, b = json.loads(sys.argv[1]), json.loads(sys.argv[2])
best = a if a["totalMs"] <= b["totalMs"] else b
best["floorMs"] = min(float(sys.argv[3]), float(sys.argv[4]))
best["floorRuns"] = int(sys.argv[5])
print(json.dumps(best))
PY
}

echo "== without the picture model"
ours=$(best_of_two)
echo "$ours"
floor=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["floorMs"])' "$ours")
echo "floor: the same ffmpeg runs and one ffprobe run, $floor ms"

if [ -n "${SKIP_MODEL:-}" ]; then
  python3 - "$ours" "$floor" <<'PY'
import json, sys
ours, floor = json.loads(sys.argv[1]), float(sys.argv[2])
print(f"without the model: {ours['totalMs']:.0f} ms / floor {floor:.0f} ms = {ours['totalMs'] / floor:.3f} (target <= 1.10)")
print(f"peak resident: {ours['peakMiB']:.0f} MiB (target < 200 MiB)")
PY
  exit 0
fi

echo "== with a ViT-B/32-shaped picture model"
/usr/bin/python3 "$root/tests/support/make_models.py" "$work/small" >/dev/null
/usr/bin/python3 "$root/bench/sense/make_vit.py" "$work/models" "$work/small/clip/clip-tokenizer.json"
with=$(best_of_two --models "$work/models")
echo "$with"
floor2=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["floorMs"])' "$with")
embeds=$(python3 -c 'import json,sys; print(int(json.loads(sys.argv[1])["embeds"]))' "$with")
echo "[]" > "$work/ids.json"
bare=$(node "$root/bench/sense/bare_runs.mjs" "$work/models" "$embeds" "$work/ids.json")
echo "bare model runs: $bare"

python3 - "$ours" "$floor" "$with" "$floor2" "$bare" <<'PY'
import json, sys
ours, floor, with_model, floor2, bare = json.loads(sys.argv[1]), float(sys.argv[2]), json.loads(sys.argv[3]), float(sys.argv[4]), json.loads(sys.argv[5])
print(f"without the model: {ours['totalMs']:.0f} ms / floor {floor:.0f} ms = {ours['totalMs'] / floor:.3f} (target <= 1.10)")
limit = floor2 + 1.1 * bare["pictureMs"]
print(f"with the model: {with_model['totalMs']:.0f} ms vs floor {floor2:.0f} + 1.1 x {bare['pictureMs']:.0f} ms = {limit:.0f} ms"
      f" ({with_model['totalMs'] / limit:.3f}, target <= 1.00)")
print(f"peak resident: {ours['peakMiB']:.0f} MiB without, {with_model['peakMiB']:.0f} MiB with the model (target < 200 MiB)")
PY
