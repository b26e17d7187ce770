// The delivery exports against plain JSON of the same records, and the log reader and matcher
// against papaparse and one Map lookup per row, all in the same run.
//   node --expose-gc bench/page-exports/bench.mjs [clips] [stills] [rows]
// Builds 5,000 clips (mixed rates and timecodes, 20 keywords, shots) and 50,000 stills (by
// default), then times, best of five taken in turns with the peer:
//   each export text (shot log, Resolve, ALE, FCPXML, xmeml) and the manifests of every file,
//   against JSON.stringify of the same records; heap growth of each against the text written;
//   readLogTable over a 100,000-row CSV (quotes in 10% of cells) against papaparse;
//   matchLog over the clips against one Map of clip keys with one lookup a row.
// Targets: exports and manifests within 3x JSON.stringify, heap growth under 4x the text,
// readLogTable within 1.5x papaparse, matchLog within 2x the Map.
import { build } from "../../web/node_modules/esbuild/lib/main.js";
import { mkdtempSync, rmSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import Papa from "../../web/node_modules/papaparse/papaparse.js";

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, "../../web/src/delivery");
const out = mkdtempSync(join(tmpdir(), "mavikord-bench-"));
await build({
  stdin: {
    contents: `export * from "./layouts"; export * from "./xml"; export * from "./manifest"; export * from "./logImport"; export * from "./exportClip";`,
    resolveDir: web, loader: "ts",
  },
  bundle: true, format: "esm", platform: "node", outfile: join(out, "d.mjs"), logLevel: "error",
});
const D = await import(pathToFileURL(join(out, "d.mjs")).href);
rmSync(out, { recursive: true, force: true });

const nClips = Number(process.argv[2] ?? 5_000);
const nStills = Number(process.argv[3] ?? 50_000);
const nRows = Number(process.argv[4] ?? 100_000);
const pad = (n, w) => String(n).padStart(w, "0");
const RATES = [[30000, 1001, ";"], [24000, 1001, ":"], [25, 1, ":"], [50, 1, ":"], [60000, 1001, ";"]];
const words = Array.from({ length: 200 }, (_, i) => `keyword ${i}${i % 13 === 0 ? ", with comma" : ""}`);

const clips = [];
for (let i = 0; i < nClips; i++) {
  const [fpsNum, fpsDen, sep] = RATES[i % RATES.length];
  const path = `/media/shoot/card${i % 9}/CLIPS/A${pad(i % 999, 3)}C${pad(i, 5)}.MOV`;
  clips.push({
    path, fileName: path.split("/").pop(), camera: "Sony FX6 (body 1234)", captured: `2026:05:0${1 + (i % 5)} 10:${pad(i % 60, 2)}:00`,
    timecode: `${pad(1 + (i % 20), 2)}:${pad(i % 60, 2)}:${pad((i * 7) % 60, 2)}${sep}${pad(i % 24, 2)}`, frames: 250 + (i % 5000),
    fpsNum, fpsDen, width: i % 4 ? 1920 : 3840, height: i % 4 ? 1080 : 2160, hasAudio: true, audioChannels: 2 + (i % 8), audioRate: 48000,
    lat: -1.2 + i * 1e-5, lon: 36.8, country: "Kenya", countryCode: "KE", region: "Kiambu", area: "Ruiru", location: `Estate ${i % 40}`,
    keywords: Array.from({ length: 20 }, (_, k) => words[(i + k * 7) % words.length]),
    description: `Pickers "sorting" cherry at estate ${i % 40}, morning light.`, creator: "Ann", copyright: "© 2026 Ann", credit: "Ann / Agency",
    job: "Kenya coffee", rating: i % 6, notes: i % 3 ? "" : "boom in shot | good take", utc: "2026-05-01 07:00:00 UTC", transcript: "",
    speechSummary: "", headline: "", audioOnly: false, reel: `A${pad(i % 999, 3)}`, scene: `${i % 50}`, take: `${i % 9}`,
    shots: [{ start: 1, end: 4, text: "wide" }, { start: 5, end: 9, text: "close-up of hands" }],
  });
}
const files = [
  ...clips.map((c) => ({ ...c, kind: "clip", sensitive: false })),
  ...Array.from({ length: nStills }, (_, i) => ({
    path: `/media/shoot/card${i % 9}/DCIM/100NIKON/DSC_${pad(i, 5)}.NEF`, fileName: `DSC_${pad(i, 5)}.NEF`, kind: "still", camera: "Nikon Z 8",
    captured: `2026:05:0${1 + (i % 5)} 10:${pad(i % 60, 2)}:00`, lat: -1.2 + i * 1e-6, lon: 36.8, country: "Kenya", location: `Estate ${i % 40}`,
    keywords: Array.from({ length: 12 }, (_, k) => words[(i + k * 3) % words.length]), description: `Frame ${i} of the harvest.`, rating: i % 6,
    creator: "Ann", sensitive: i % 50 === 0,
  })),
];

/** Best of `rounds` for ours and the peer, taken in turns so a busy machine slows both alike. */
function pair(ours, peer, rounds = 5) {
  let a = Infinity;
  let b = Infinity;
  for (let r = 0; r < rounds; r++) {
    globalThis.gc?.();
    let s = performance.now();
    ours();
    a = Math.min(a, performance.now() - s);
    globalThis.gc?.();
    s = performance.now();
    peer();
    b = Math.min(b, performance.now() - s);
  }
  return [a, b];
}

function heapGrowth(f) {
  globalThis.gc?.();
  const before = process.memoryUsage().heapUsed;
  const text = f();
  const grown = process.memoryUsage().heapUsed - before;
  return { grown, size: typeof text === "string" ? text.length * 2 : text };
}

const rows = [];
const report = (name, ours, peer, target) => {
  const ratio = ours / peer;
  rows.push({ name, ours: ours.toFixed(1), peer: peer.toFixed(1), ratio: ratio.toFixed(2), target, ok: ratio <= target });
};

const meta = { app: "bench", now: new Date(), job: { job: "Kenya", client: "", creator: "Ann", copyright: "", credit: "", usageTerms: "", email: "", website: "" } };
const peerClips = () => JSON.stringify(clips);
const exportsToTime = [
  ["shot log", () => D.shotLogCsv(clips)],
  ["Resolve", () => D.resolveCsv(clips)],
  ["ALE", () => D.aleFiles(clips).map((f) => f.text).join("")],
  ["FCPXML", () => D.fcpxml(clips, "Kenya")],
  ["xmeml", () => D.xmeml(clips, "Kenya")],
];
const heap = [];
for (const [name, f] of exportsToTime) {
  report(name, ...pair(f, peerClips), 3);
  const h = heapGrowth(f);
  heap.push({ name, grownMB: (h.grown / 1e6).toFixed(1), textMB: (h.size / 1e6).toFixed(1), ok: h.grown < 4 * h.size });
}
const manifestText = () => D.manifestDocument("/media/shoot", files.map(D.manifestFile), meta);
report("manifests", ...pair(manifestText, () => JSON.stringify(files, null, 2)), 3);
{
  const h = heapGrowth(manifestText);
  heap.push({ name: "manifests", grownMB: (h.grown / 1e6).toFixed(1), textMB: (h.size / 1e6).toFixed(1), ok: h.grown < 4 * h.size });
}

// A 100,000-row CSV with quotes in 10% of cells.
const csvLines = ["Clip,Scene,Take,Circled,Notes,Keywords"];
for (let i = 0; i < nRows; i++) {
  const cells = [i % 20 ? `A${pad((i % nClips) % 999, 3)}C${pad(i % nClips, 5)}` : `X${i}`, `${i % 50}`, `${i % 9}`, i % 4 ? "" : "Y", `note ${i}`, `birds; wind ${i % 7}`];
  for (let k = 0; k < cells.length; k++) if ((i * 6 + k) % 10 === 0) cells[k] = `"${cells[k]}, with ""quote"""`;
  csvLines.push(cells.join(","));
}
const csv = csvLines.join("\r\n") + "\r\n";
report("readLogTable", ...pair(() => D.readLogTable(csv, "bench.csv"), () => Papa.parse(csv).data), 1.5);

const table = D.readLogTable(csv, "bench.csv");
const mapping = D.BUILT_IN_MAPPINGS[1];
const logClips = clips.map((c) => ({ path: c.path, fileName: c.fileName, reel: c.reel, timecode: c.timecode, fps: c.fpsNum / c.fpsDen }));
report("matchLog", ...pair(() => D.matchLog(table, mapping, logClips), () => {
  const m = new Map(logClips.map((c) => [D.clipKey(c.fileName), c]));
  let hits = 0;
  for (const r of table.rows) if (m.get(D.clipKey(r[0]))) hits++;
  return hits;
}), 2);

console.log(`clips ${nClips}, stills ${nStills}, rows ${nRows}; ${cpus().length} cores, load ${loadavg()[0].toFixed(1)}; gc ${globalThis.gc ? "on" : "off (run with --expose-gc)"}`);
console.table(rows);
console.table(heap);
process.exitCode = rows.every((r) => r.ok) && heap.every((h) => h.ok) ? 0 : 1;
