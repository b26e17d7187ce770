#!/bin/bash
# Times finding and printing faces on large JPEGs against, in the same run, the libvips decode and
# shrink to 640 of each picture plus bare detector runs, and reports peak resident memory.
#   bench/sense/faces.sh [BUILD_DIR]      (a release build: cmake --preset release)
# The models (random weights, the real ones' shapes) and the JPEGs live in a temporary folder
# removed at the end.
set -euo pipefail
source "$(dirname "$0")/common.sh"
count=${PICTURES:-50}

/usr/bin/python3 "$root/bench/sense/make_face_models.py" "$work/models"
mkdir -p "$work/jpegs"
vips gaussnoise "$work/noise.v" 6000 4000 --sigma 50 --mean 128
vips cast "$work/noise.v" "$work/grey.v" uchar
rm -f "$work/noise.v"
vips bandjoin "$work/grey.v $work/grey.v $work/grey.v" "$work/jpegs/p1.jpg[Q=90]"
rm -f "$work/grey.v"
# One picture under many names: the decode is timed, not the disk.
for i in $(seq 2 "$count"); do ln "$work/jpegs/p1.jpg" "$work/jpegs/p$i.jpg"; done

echo "== libvips decode and shrink to 640: $count pictures"
"$probe" shrink "$work"/jpegs/*.jpg 2> "$work/shrink.txt"
cat "$work/shrink.txt"
echo "== ours: decode, detect, print"
"$probe" faces "$work/models" "$work"/jpegs/*.jpg 2> "$work/ours.txt" > "$work/faces.jsonl"
cat "$work/ours.txt"
echo "== bare detector runs through onnxruntime-node"
node "$root/bench/sense/bare_faces.mjs" "$work/models" "$count" | tee "$work/bare.json"
python3 - "$work" <<'PY'
import json, re, sys
work = sys.argv[1]
ours = open(f"{work}/ours.txt").read()
total = float(re.search(r"total ([\d.]+) ms", ours).group(1))
faces = int(re.search(r"(\d+) faces", ours).group(1))
peak = float(re.search(r"peak resident: ([\d.]+)", ours).group(1))
shrink = float(re.search(r"total ([\d.]+) ms", open(f"{work}/shrink.txt").read()).group(1))
bare = json.load(open(f"{work}/bare.json"))["detectorMs"]
print(f"faces found: {faces}")
print(f"ours {total:.0f} ms / (decode+shrink {shrink:.0f} + bare detector {bare:.0f}) = {total / (shrink + bare):.3f} (target <= 1.2)")
print(f"memory: peak {peak:.0f} MiB (target < 300)")
PY
