// The shoot report's own work against peers in the same run.
//   node --expose-gc bench/page-report/bench.mjs
// A: composing the page of a 1,500-file job over three days with 20 KB thumbnails, against one
//    join of the thumbnails' base64 texts (the page must hold them): within 2x; the heap's peak
//    growth while composing under 3x the page's size.
// B: tideReport for 30 days at one gauge against @neaps/tide-predictor's getExtremesPrediction
//    for the same constants and days: within 2x.
// C: lightLine for 365 days against astronomy-engine's rise and set searches and illumination
//    for the same days: within 2x.
import { build } from "../../web/node_modules/esbuild/lib/main.js";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const webDir = join(here, "../../web");
const web = join(webDir, "src/delivery");
const out = mkdtempSync(join(tmpdir(), "mavikord-bench-"));
await build({
  stdin: {
    contents: `export * from "./report/page"; export * from "./light"; export * from "./tides/model"; export * from "./zone";`,
    resolveDir: web, loader: "ts",
  },
  bundle: true, format: "esm", platform: "node", outfile: join(out, "report.mjs"), logLevel: "error",
});
const R = await import(pathToFileURL(join(out, "report.mjs")).href);
rmSync(out, { recursive: true, force: true });
const A = await import(pathToFileURL(join(webDir, "node_modules/astronomy-engine/esm/astronomy.js")).href);
const { createTidePredictor } = await import(pathToFileURL(join(webDir, "node_modules/@neaps/tide-predictor/dist/index.js")).href);
const { acceptedGauges, buildTable } = await import(pathToFileURL(join(webDir, "scripts/build-tides.mjs")).href);

const best = (n, f) => {
  let t = Infinity, v;
  for (let k = 0; k < n; k++) {
    const s = performance.now();
    v = f();
    t = Math.min(t, performance.now() - s);
  }
  return [t, v];
};
const verdict = (name, ours, peer, limit) => {
  const ratio = ours / peer;
  console.log(`${name}: ours ${ours.toFixed(1)} ms, peer ${peer.toFixed(1)} ms, ${ratio.toFixed(2)}x (target < ${limit}x) ${ratio < limit ? "OK" : "MISSED"}`);
  return ratio < limit;
};
let ok = true;

// A. The page.
const thumb = (k) => Buffer.alloc(20 * 1024, k % 251).toString("base64");
const days = ["2026-07-01", "2026-07-02", "2026-07-03"].map((day, d) => ({
  day, light: "Sunrise 05:01 (52° NE) · Sunset 21:20 (308° NW) (GMT+1)", spot: "Harbour", tides: "High 06:12 1.3 m (Tide gauge, 2 km away; heights relative to mean sea level)",
  files: Array.from({ length: 500 }, (_, k) => ({
    fileName: `IMG_${d}${String(k).padStart(4, "0")}.JPG`, camera: k % 3 ? "Canon EOS R5" : "Sony FX3", time: "10:00",
    kind: k % 5 ? "still" : "clip", length: "0:42", seconds: 42, caption: "Boats & <nets> at dawn", keywords: ["boat", "harbour"],
    rating: k % 6, approved: k % 2 === 0, place: "Harbour", by: k % 2 ? "Ana" : "Ben", card: `CARD${k % 4}`, offloaded: true,
    tech: "TC 10:00:00:00 · 3840×2160 · 25 fps", thumb: thumb(d * 500 + k),
  })),
}));
const input = { title: "Coast", client: "Client", credit: "Ana", generated: "now", days, perDay: 1500, roles: { Ana: "Photographer" } };
const thumbs = days.flatMap((d) => d.files.map((f) => f.thumb));
const [peerJoin] = best(5, () => thumbs.join(""));
const [oursPage] = best(5, () => R.composeReport(input));
// The heap's growth over one composition from a collected heap: the page and what composing left.
globalThis.gc?.();
const before = process.memoryUsage().heapUsed;
const html = R.composeReport(input);
const peak = process.memoryUsage().heapUsed;
ok = verdict("A compose the page", oursPage, peerJoin, 2) && ok;
const growth = (peak - before) / html.length;
console.log(`A heap growth: ${(growth).toFixed(2)}x the page's ${(html.length / 1e6).toFixed(1)} MB (target < 3x) ${growth < 3 ? "OK" : "MISSED"}`);
ok = growth < 3 && ok;

// B. Tides.
const gauges = R.readGaugeTable(buildTable(acceptedGauges()));
const names = ["2N2", "2Q1", "EP2", "J1", "K1", "K2", "L2", "LAMBDA2", "M1", "M2", "M3", "M4", "M6", "M8", "MA2", "MB2", "MF", "MU2",
  "MKS2", "MM", "MN4", "MS4", "MSF", "MSQM", "MTM", "N2", "N4", "NU2", "O1", "OO1", "P1", "Q1", "R2", "S1", "S2", "S3", "S4", "SA", "SSA", "T2"];
const g = gauges[100];
const start = Date.UTC(2026, 6, 1);
const [oursTide] = best(5, () => R.tideReport(g, 1, g.lat, g.lon, start, 30));
const peer = createTidePredictor(g.constants.map(([i, a, p]) => ({ name: names[i], amplitude: a, phase: p })));
const [peerTide] = best(5, () => peer.getExtremesPrediction({ start: new Date(start), end: new Date(start + 30 * 86400000) }));
ok = verdict("B tides for 30 days", oursTide, peerTide, 2) && ok;

// C. Light.
const yearDays = Array.from({ length: 365 }, (_, k) => new Date(Date.UTC(2026, 0, 1 + k)).toISOString().slice(0, 10));
const [oursLight] = best(2, () => yearDays.map((d) => R.lightLine(d, 51.5, -0.12, "Europe/London")));
const obs = new A.Observer(51.5, -0.12, 0);
const [peerLight] = best(2, () => yearDays.map((d) => {
  const { start: s0 } = R.localDaySpan(d, "Europe/London");
  const t = new Date(s0);
  return [A.SearchRiseSet(A.Body.Sun, obs, 1, t, 1), A.SearchRiseSet(A.Body.Sun, obs, -1, t, 1), A.SearchAltitude(A.Body.Sun, obs, 1, t, 1, -4),
    A.SearchAltitude(A.Body.Sun, obs, 1, t, 1, 6), A.SearchAltitude(A.Body.Sun, obs, -1, t, 1, 6), A.SearchAltitude(A.Body.Sun, obs, -1, t, 1, -4),
    A.SearchRiseSet(A.Body.Moon, obs, 1, t, 1), A.SearchRiseSet(A.Body.Moon, obs, -1, t, 1), A.Illumination(A.Body.Moon, new Date(s0 + 43200000))];
}));
ok = verdict("C light for 365 days", oursLight, peerLight, 2) && ok;
process.exit(ok ? 0 : 1);
