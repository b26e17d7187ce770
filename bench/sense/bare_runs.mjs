// Bare runs of the same models through onnxruntime-node (the same runtime library, one thread):
// the floor the engine is measured against.
//   node bare_runs.mjs MODELS_DIR PICTURE_RUNS IDS.json
// IDS.json holds the id lists of the text runs. Prints the milliseconds of each kind.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, "..", "..", "tests", "support", "ort", "package.json"));
const ort = require("onnxruntime-node");

const [dir, pictureRuns, idsPath] = process.argv.slice(2);
const options = { intraOpNumThreads: 1, interOpNumThreads: 1 };
const vision = await ort.InferenceSession.create(join(dir, "clip-vision.onnx"), options);
const text = await ort.InferenceSession.create(join(dir, "clip-text.onnx"), options);

const pixels = new Float32Array(3 * 224 * 224).map(() => Math.random() * 4 - 2);
let t = performance.now();
for (let i = 0; i < Number(pictureRuns); i++) {
  await vision.run({ pixel_values: new ort.Tensor("float32", pixels, [1, 3, 224, 224]) });
}
const pictureMs = performance.now() - t;

const lists = JSON.parse(readFileSync(idsPath, "utf8"));
t = performance.now();
for (const ids of lists) {
  await text.run({ input_ids: new ort.Tensor("int64", BigInt64Array.from(ids.map(BigInt)), [1, ids.length]) });
}
const textMs = performance.now() - t;
console.log(JSON.stringify({ pictureRuns: Number(pictureRuns), pictureMs, textRuns: lists.length, textMs }));
