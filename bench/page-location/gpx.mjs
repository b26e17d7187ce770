// The Location step's reading and matching against plain work on the same data.
//   node bench/page-location/gpx.mjs [trackPoints] [files] [gpxPoints]
// (bench.mjs times the whole positions rule; part A here is its bare time match alone)
// Builds (by default) 100,000 track points, 50,000 files of 8 cameras and a GPX text of
// 200,000 points, then times, in the same run:
//   peer A: the file times sorted and each binary-searched in a Float64Array of track times;
//   ours A: every file's UTC time from its camera clock and offset, and its trackMatch;
//   peer B: the same XML parser's parse of the GPX text plus one pass over its trkpt elements;
//   ours B: readGpxTrack of the text.
// Part B runs in headless Chromium (the page's own XML parser); part A in node.
// Targets: ours A within 3x peer A, ours B within 2x peer B.
import { build } from "../../web/node_modules/esbuild/lib/main.js";
import { launchChromium } from "../../web/e2e/harness.mjs";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, "../../web/src");
const out = mkdtempSync(join(tmpdir(), "mavikord-bench-"));
await build({
  stdin: {
    contents: `export * from "./job/location/track"; export * from "./job/location/time";`,
    resolveDir: web, loader: "ts",
  },
  bundle: true, format: "esm", platform: "node", outfile: join(out, "location.mjs"), logLevel: "error",
});
const gpxBundle = await build({
  stdin: { contents: `export { readGpxTrack } from "./delivery/readers/gpx";`, resolveDir: web, loader: "ts" },
  bundle: true, format: "iife", globalName: "G", platform: "browser", write: false, logLevel: "error",
});
const L = await import(pathToFileURL(join(out, "location.mjs")).href);

const nTrack = Number(process.argv[2] ?? 100_000);
const nFiles = Number(process.argv[3] ?? 50_000);
const nGpx = Number(process.argv[4] ?? 200_000);
const pad = (n, w = 2) => String(n).padStart(w, "0");
const t0 = Date.UTC(2026, 4, 1, 5, 0, 0) / 1000;

// A track point every 3 s over about 3.5 days, walking north-east from Nairobi.
const track = [];
for (let i = 0; i < nTrack; i++) track.push({ t: t0 + 3 * i, lat: -1.29 + i * 1e-6, lon: 36.82 + i * 2e-6 });
const trackTimes = Float64Array.from(track, (p) => p.t);

// Eight cameras, each with its own clock offset; the camera times are local (+03:00) plus drift.
const offsets = [-10800, -10920, -10795, -10800, -7200, -10860, -10740, -10800];
const files = [];
for (let i = 0; i < nFiles; i++) {
  const cam = i % 8;
  const utc = t0 + Math.floor((i * 5.3) % (3 * nTrack));
  const local = new Date((utc - offsets[cam]) * 1000);
  const captured = `${local.getUTCFullYear()}:${pad(local.getUTCMonth() + 1)}:${pad(local.getUTCDate())} `
    + `${pad(local.getUTCHours())}:${pad(local.getUTCMinutes())}:${pad(local.getUTCSeconds())}`;
  files.push({ path: `/media/cam${cam}/IMG_${pad(i, 5)}.JPG`, captured, camera: cam });
}

function peerA() {
  const times = Float64Array.from(files, (f) => Date.parse(f.captured.replace(/^(\d+):(\d+):/, "$1-$2-").replace(" ", "T") + "Z") / 1000 + offsets[f.camera]);
  times.sort();
  let found = 0;
  for (const t of times) {
    let lo = 0;
    let hi = trackTimes.length - 1;
    while (hi - lo > 1) {
      const mid = (lo + hi) >> 1;
      if (trackTimes[mid] <= t) lo = mid;
      else hi = mid;
    }
    if (Math.abs(trackTimes[lo] - t) <= 1800) found++;
  }
  return found;
}

function oursA() {
  let placed = 0;
  for (const f of files) {
    const t = L.fileUtc(f, offsets[f.camera]);
    if (t !== null && L.trackMatch(track, t, 1800)) placed++;
  }
  return placed;
}

const gpxText = '<?xml version="1.0" encoding="UTF-8"?>\n<gpx version="1.1" creator="bench" xmlns="http://www.topografix.com/GPX/1/1"><trk><trkseg>\n'
  + Array.from({ length: nGpx }, (_, i) =>
    `<trkpt lat="${(-1.29 + i * 1e-6).toFixed(7)}" lon="${(36.82 + i * 2e-6).toFixed(7)}"><ele>1650.0</ele>`
    + `<time>${new Date((t0 + i) * 1000).toISOString()}</time></trkpt>`).join("\n")
  + "\n</trkseg></trk></gpx>\n";

// The two sides alternate round by round, so a busy machine slows both alike.
function timePair(peer, ours, rounds) {
  peer();
  ours();
  const tp = [];
  const to = [];
  const once = (fn, into) => {
    const s = process.hrtime.bigint();
    fn();
    into.push(Number(process.hrtime.bigint() - s) / 1e6);
  };
  for (let i = 0; i < rounds; i++) {
    once(peer, tp);
    once(ours, to);
  }
  const median = (t) => t.sort((a, b) => a - b)[Math.floor(t.length / 2)];
  return [median(tp), median(to)];
}

const [pa, oa] = timePair(peerA, oursA, 9);

// Part B inside the browser: the text is handed over once, and both sides time themselves there.
const browser = await launchChromium(join(out, "profile"));
const page = browser.pages()[0] ?? (await browser.newPage());
await page.addScriptTag({ content: gpxBundle.outputFiles[0].text });
const [pb, ob, nRead] = await page.evaluate(({ text, rounds }) => {
  const peer = () => {
    const doc = new DOMParser().parseFromString(text, "application/xml");
    let n = 0;
    for (const el of doc.getElementsByTagName("trkpt")) {
      const lat = Number(el.getAttribute("lat"));
      const time = el.getElementsByTagName("time")[0]?.textContent;
      if (Number.isFinite(lat) && time) n++;
    }
    return n;
  };
  const ours = () => G.readGpxTrack(text).points.length;
  peer();
  const n = ours();
  const tp = [];
  const to = [];
  for (let i = 0; i < rounds; i++) {
    let s = performance.now();
    peer();
    tp.push(performance.now() - s);
    s = performance.now();
    ours();
    to.push(performance.now() - s);
  }
  const median = (t) => t.sort((a, b) => a - b)[Math.floor(t.length / 2)];
  return [median(tp), median(to), n];
}, { text: gpxText, rounds: 5 });
await browser.close();
rmSync(out, { recursive: true, force: true });
console.log(`positions: ${nFiles} files of 8 cameras on ${nTrack} track points`);
console.log(`fileUtc + trackMatch: ${oa.toFixed(1)} ms; sort + binary search of a Float64Array: ${pa.toFixed(1)} ms; ratio ${(oa / pa).toFixed(2)} (target at most 3)`);
console.log(`readGpxTrack of ${nGpx} points: ${ob.toFixed(1)} ms; parse + one pass over trkpt: ${pb.toFixed(1)} ms; ratio ${(ob / pb).toFixed(2)} (target at most 2)`);
console.log(`result check: ${oursA()} placed, ${peerA()} near a point, ${nRead} points read`);
process.exitCode = oa / pa <= 3 && ob / pb <= 2 ? 0 : 1;
