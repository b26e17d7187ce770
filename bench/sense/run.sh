#!/bin/bash
# Times the picture engine and the first concept set against bare runs of the same models in the
# same run, and reports peak resident memory against the model files' size.
#   bench/sense/run.sh [BUILD_DIR]      (a release build: cmake --preset release)
# The ViT-B/32-shaped models (about 500 MB, random weights) and the JPEGs live in a temporary
# folder removed at the end.
set -euo pipefail
source "$(dirname "$0")/common.sh"
count=${PICTURES:-200}

/usr/bin/python3 "$root/tests/support/make_models.py" "$work/small" >/dev/null
/usr/bin/python3 "$root/bench/sense/make_vit.py" "$work/models" "$work/small/clip/clip-tokenizer.json"
mkdir -p "$work/jpegs"
vips gaussnoise "$work/noise.v" 2048 1365 --sigma 60 --mean 128
vips bandjoin "$work/noise.v $work/noise.v $work/noise.v" "$work/rgb.v"
vips cast "$work/rgb.v" "$work/rgb8.v" uchar
for i in $(seq 1 "$count"); do cp "$work/rgb8.v" "$work/tmp.v"; vips copy "$work/tmp.v" "$work/jpegs/p$i.jpg[Q=90]"; done
rm -f "$work"/*.v

# The prompts' ids, from the reference tokenizer, for the bare text runs.
"$probe" prompts > "$work/prompts.json"
node "$root/tests/support/tokenizer_oracle.mjs" "$work/models/clip-tokenizer.json" "$work/prompts.json" > "$work/ids.json"

echo "== ours: $count pictures"
"$probe" embed "$work/models" --picture "$work"/jpegs/*.jpg 2> "$work/ours.txt" >/dev/null
cat "$work/ours.txt"
echo "== ours: the first concept set"
"$probe" concepts "$work/models" 2> "$work/concepts.txt" >/dev/null
cat "$work/concepts.txt"
echo "== bare runs through onnxruntime-node"
node "$root/bench/sense/bare_runs.mjs" "$work/models" "$count" "$work/ids.json" | tee "$work/bare.json"
models_mib=$(du -m --apparent-size "$work/models/clip-vision.onnx" "$work/models/clip-text.onnx" | awk '{s+=$1} END {print s}')
python3 - "$work" "$models_mib" <<'PY'
import json, re, sys
work, models = sys.argv[1], float(sys.argv[2])
ours = open(f"{work}/ours.txt").read()
decode, embed, total = map(float, re.search(r"decode ([\d.]+) ms, embed ([\d.]+) ms, total ([\d.]+)", ours).groups())
peak = float(re.search(r"peak resident: ([\d.]+)", ours).group(1))
concepts = open(f"{work}/concepts.txt").read()
first = float(re.search(r"concept set of \d+ in ([\d.]+) ms", concepts).group(1))
bare = json.load(open(f"{work}/bare.json"))
print(f"pictures: ours {total:.0f} ms / (decode {decode:.0f} + bare {bare['pictureMs']:.0f}) = {total / (decode + bare['pictureMs']):.3f} (target <= 1.10)")
print(f"concepts: first set {first:.0f} ms / {bare['textRuns']} bare text runs {bare['textMs']:.0f} ms = {first / bare['textMs']:.3f} (target <= 1.10)")
print(f"memory: peak {peak:.0f} MiB vs model files {models:.0f} MiB + 250 = {models + 250:.0f} MiB")
PY
