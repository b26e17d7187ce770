// The Location step's positions against the bare cost of matching times on a track.
//   node bench/page-location/bench.mjs [files] [track points]
// Builds 50,000 files of 8 cameras whose photographers carry 3 tracks (a split crew), 100,000
// track points and 5,000 camera-recorded positions (by default), then times, in the same run:
//   peer: the file times sorted, each binary-searched in a Float64Array of the track's times;
//   ours: every file's position (offsets, the photo track, whose file it is, the person rule,
//         trackMatch), the GPS gaps and the unplaced groups with their reasons.
// Target: ours within 3x the peer. A clock change only runs ours again: no track is re-read.
import { build } from "../../web/node_modules/esbuild/lib/main.js";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, "../../web/src/job/location");
const out = mkdtempSync(join(tmpdir(), "mavikord-bench-"));
await build({
  stdin: { contents: `export * from "./model"; export * from "./unplaced";`, resolveDir: web, loader: "ts" },
  bundle: true, format: "esm", platform: "node", outfile: join(out, "location.mjs"), logLevel: "error",
});
const L = await import(pathToFileURL(join(out, "location.mjs")).href);
rmSync(out, { recursive: true, force: true });

const nFiles = Number(process.argv[2] ?? 50_000);
const nPoints = Number(process.argv[3] ?? 100_000);
const T0 = Date.UTC(2026, 9, 1, 4) / 1000;
const span = 5 * 86400;
const pad = (n) => String(n).padStart(2, "0");
const camText = (t) => {
  const d = new Date(t * 1000);
  return `${d.getUTCFullYear()}:${pad(d.getUTCMonth() + 1)}:${pad(d.getUTCDate())} ${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}`;
};
const people = ["Ana", "Ben", "Cai"];
const trackPoints = new Map();
const tracks = [];
for (let p = 0; p < 3; p++) {
  const pts = [];
  for (let i = 0; i < nPoints / 3; i++) {
    const t = T0 + (i * span) / (nPoints / 3) + (i % 97 === 0 ? 900 : 0);
    pts.push({ t, lat: -1.3 + p * 0.1 + i * 1e-6, lon: 36.8 + i * 1e-6 });
  }
  pts.sort((a, b) => a.t - b.t);
  trackPoints.set(`/tracks/${people[p]}.gpx`, pts);
  tracks.push({ path: `/tracks/${people[p]}.gpx`, carriedBy: people[p] });
}
const groups = [];
const clocks = {};
const cameraCredit = {};
const nativeGps = [];
for (let c = 0; c < 8; c++) {
  const key = `Sony ILCE-${c} #${c}`;
  clocks[key] = { mode: "zone", cameraZone: "+03:00" };
  cameraCredit[key] = people[c % 3];
  groups.push({ key, label: `Sony ILCE-${c} (body ${c})`, colour: "#000", files: [] });
}
for (let i = 0; i < nFiles; i++) {
  const g = groups[i % 8];
  const t = T0 + 3 * 3600 + ((i * 7919) % span) - (i % 50 === 0 ? 4 * 86400 : 0);
  const f = { path: `/shoot/c${i % 8}/IMG_${i}.ARW`, fileName: `IMG_${i}.ARW`, make: "Sony", model: `ILCE-${i % 8}`, serial: String(i % 8),
    captured: camText(t), tzOffset: null, lat: null, lon: null, keywords: [], caption: null, hasBackup: false };
  if (i % 10 === 0 && nativeGps.length < 5000) nativeGps.push([f.path, { lat: -1.2, lon: 36.9 + i * 1e-7 }]);
  g.files.push(f);
}
const input = { groups, clocks, tracks, trackPoints, usePhotoTrack: true, nativeGps, maxGapMin: 30, fills: [], kitNotes: {},
  cardCredit: {}, cameraCredit, photographer: "" };

function peer() {
  const all = [...trackPoints.values()].flat().sort((a, b) => a.t - b.t);
  const times = Float64Array.from(all, (p) => p.t);
  const fileTimes = groups.flatMap((g) => g.files.map((f) => Date.parse(`${f.captured.slice(0, 10).replace(/:/g, "-")}T${f.captured.slice(11)}Z`) / 1000 - 10800));
  fileTimes.sort((a, b) => a - b);
  let hits = 0;
  for (const t of fileTimes) {
    let lo = 0;
    let hi = times.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (times[mid] < t) lo = mid + 1;
      else hi = mid;
    }
    if (lo < times.length && times[lo] - t <= 1800) hits++;
  }
  return hits;
}

function ours() {
  const located = L.locate(input);
  const unplaced = L.unplacedGroups(groups, located, new Set());
  return located.match.size + unplaced.length + located.gaps.length;
}

const best = (fn) => {
  let b = Infinity;
  for (let r = 0; r < 5; r++) {
    const s = performance.now();
    fn();
    b = Math.min(b, performance.now() - s);
  }
  return b;
};
peer();
ours();
const p = best(peer);
const o = best(ours);
console.log(`files ${nFiles}, track points ${nPoints}, camera positions ${nativeGps.length}`);
console.log(`peer (sort + binary search): ${p.toFixed(1)} ms`);
console.log(`ours (positions, gaps, unplaced): ${o.toFixed(1)} ms  (${(o / p).toFixed(2)}x; target within 3x)`);
