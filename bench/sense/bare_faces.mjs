// Bare detector runs through onnxruntime-node (the same runtime library, one thread): the floor
// the face path is measured against, beside the picture decode and shrink.
//   node bare_faces.mjs MODELS_DIR RUNS
// Prints the milliseconds of the runs as JSON.
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, "..", "..", "tests", "support", "ort", "package.json"));
const ort = require("onnxruntime-node");

const [dir, runs] = process.argv.slice(2);
const options = { intraOpNumThreads: 1, interOpNumThreads: 1 };
const detector = await ort.InferenceSession.create(join(dir, "face-find.onnx"), options);
const pixels = new Float32Array(3 * 640 * 640).map(() => Math.random() * 255);
const t = performance.now();
for (let i = 0; i < Number(runs); i++) {
  await detector.run({ input: new ort.Tensor("float32", pixels, [1, 3, 640, 640]) });
}
console.log(JSON.stringify({ detectorRuns: Number(runs), detectorMs: performance.now() - t }));
