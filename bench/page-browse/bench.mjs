// Browse & map's and Every file's model on a big job against plain peers, in the same run.
//   node bench/page-browse/bench.mjs [stills] [clips]
// Builds 50,000 stills and 2,000 clips (by default) and times:
//   scale:  Browse's items and Every file's rows for the whole job, against the same for 500 files
//           (target: the big job within 2 × the small one per file, so opening grows with the job only);
//   search: one search keystroke over the items (every word in the joined texts), against one
//           `filter` over the items' texts joined beforehand (target ≤ 3 ×);
//   csv:    Every file's CSV of all rows, against JSON.stringify of the same rows (target ≤ 3 ×);
//   key:    in Debian's Chromium, Browse & map drawn from the built sources over the same job, each →
//           timed from the key to the frame that shows the next cell current, against the frame
//           budget requestAnimationFrame measures in the same page while nothing happens (target:
//           within one 60 Hz frame), and each step's own work, the key to its render laid out
//           (target: 95th percentile within 16.7 ms). Skipped with a note where Chromium is not installed.
import { build } from "../../web/node_modules/esbuild/lib/main.js";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, "../../web/src/areas");
const out = mkdtempSync(join(tmpdir(), "mavikord-bench-"));
await build({
  stdin: { contents: `export * from "./browse/items"; export * from "./files/rows";`, resolveDir: web, loader: "ts" },
  bundle: true, format: "esm", platform: "node", outfile: join(out, "browse.mjs"), logLevel: "error",
});
const B = await import(pathToFileURL(join(out, "browse.mjs")).href);
rmSync(out, { recursive: true, force: true });

const nStills = Number(process.argv[2] ?? 50_000);
const nClips = Number(process.argv[3] ?? 2_000);
const pad = (n, w) => String(n).padStart(w, "0");
const WORDS = ["heron", "coffee", "estate", "drying beds", "picker", "sunrise", "factory", "cupping", "nursery", "rhino"];

function makeJob(stills, clips) {
  const all = [];
  const tags = {};
  const previews = {};
  for (let i = 0; i < stills + clips; i++) {
    const clip = i >= stills;
    const path = `/media/shoot/card${i % 7}/DCIM/${clip ? "C" : "DSC"}_${pad(i, 6)}.${clip ? "MP4" : "NEF"}`;
    const f = {
      path, fileName: path.split("/").pop(), make: "Nikon", model: "Z 8", serial: "1",
      captured: `2026:05:${pad(1 + (i % 5), 2)} ${pad(6 + (i % 12), 2)}:${pad(i % 60, 2)}:00`, tzOffset: null,
      lat: i % 4 === 0 ? -1.28 + i * 1e-6 : null, lon: i % 4 === 0 ? 36.8 : null, keywords: [], caption: null, hasBackup: false,
    };
    if (clip) f.kind = "video";
    all.push(f);
    previews[path] = { preview: `/pv/${f.fileName}.jpg` };
    if (i % 3 === 0) tags[path] = { keywords: [WORDS[i % 10], WORDS[(i * 3) % 10]], caption: `A ${WORDS[i % 10]} at the estate`, approved: i % 2 === 0, written: false };
  }
  const groups = { key: "g", label: "Z 8", colour: "#f00" };
  const browseJob = {
    all, excluded: new Set(), groupOf: () => groups, positionOf: (f) => (f.lat === null ? null : { lat: f.lat, lon: f.lon, where: "file" }),
    tags, previews, picks: {}, touchUps: {}, transcripts: {}, namedPlaces: [], groupPlace: () => undefined,
  };
  const filesJob = {
    all, excluded: new Set(), gpsSaved: new Set(), groupOf: () => groups, positionOf: browseJob.positionOf, pinOf: () => undefined,
    tags, picks: {}, namedPlaces: [], groupPlace: () => undefined,
  };
  return { browseJob, filesJob };
}

const time = (fn, runs = 5) => {
  let best = Infinity;
  let v;
  for (let i = 0; i < runs; i++) {
    const t = performance.now();
    v = fn();
    best = Math.min(best, performance.now() - t);
  }
  return { ms: best, v };
};

const small = makeJob(480, 20);
const big = makeJob(nStills, nClips);
const open = (j) => {
  const items = B.browseItems(j.browseJob);
  const rows = B.fileRows(j.filesJob);
  B.filterCounts(rows, { search: "", camera: "", day: "" });
  return items;
};
const s = time(() => open(small));
const b = time(() => open(big), 3);
const perSmall = s.ms / 500;
const perBig = b.ms / (nStills + nClips);
console.log(`open: ${nStills + nClips} files ${b.ms.toFixed(1)} ms (${(perBig * 1000).toFixed(2)} µs a file), 500 files ${s.ms.toFixed(2)} ms (${(perSmall * 1000).toFixed(2)} µs a file): ${(perBig / perSmall).toFixed(2)} × per file (target ≤ 2)`);

const items = b.v;
const joined = items.map((i) => [i.fileName, i.keywords.join(" "), i.caption, i.headline, i.place, i.camera, i.transcript].join(" ").toLowerCase());
const peer = time(() => joined.filter((t) => t.includes("heron") && t.includes("estate")).length);
const ours = time(() => B.shownItems(items, { filter: "all", search: "heron estate", day: "", camera: "" }).length);
console.log(`search keystroke: ${ours.ms.toFixed(1)} ms, one filter over joined texts ${peer.ms.toFixed(1)} ms: ${(ours.ms / peer.ms).toFixed(2)} × (target ≤ 3); ${ours.v} shown`);

const rows = B.fileRows(big.filesJob);
const world = { utcOf: () => null, exportPosition: (f) => (f.lat === null ? null : { lat: f.lat, lon: f.lon }), groupPlace: () => undefined, summaryOf: () => "" };
const csv = time(() => B.filesCsv(rows, world).length, 3);
const plain = rows.map((r) => ({ name: r.fileName, folder: r.folder, camera: r.camera, taken: r.taken, position: r.positionText, place: r.place, keywords: r.tag?.keywords ?? [], caption: r.tag?.caption ?? "", status: r.status }));
const json = time(() => JSON.stringify(plain).length, 3);
console.log(`CSV of ${rows.length} rows: ${csv.ms.toFixed(1)} ms, JSON.stringify ${json.ms.toFixed(1)} ms: ${(csv.ms / json.ms).toFixed(2)} × (target ≤ 3)`);


// → in Chromium. The view is bundled from the sources with a detached transport (no program
// behind it) and fills the store with the job `makeJob` describes, built in the page.
const CHROMIUM = "/usr/bin/chromium";
if (!existsSync(CHROMIUM)) {
  console.log(`key: skipped, ${CHROMIUM} is not installed`);
} else {
  const { launchChromium, firstPage } = await import("../../web/e2e/harness.mjs");
  const dir = mkdtempSync(join(tmpdir(), "mavikord-bench-browse-"));
  const profile = mkdtempSync(join(tmpdir(), "mavikord-bench-chromium-"));
  let browser;
  try {
    await build({
      stdin: {
        contents: `
import { h, render } from "preact";
import { detachedTransport, useTransport } from "./client/transport";
import { newJobState } from "./job/jobFile";
import { emptyKeywords } from "./job/folders";
import { clipOf } from "./job/lists";
import { clips, keywords, photos, state } from "./job/store";
import { BrowseView } from "./areas/browse/BrowseView";
import "./styles.css";
const WORDS = ${JSON.stringify(WORDS)};
const pad = (n, w) => String(n).padStart(w, "0");
window.openBrowse = (stills, clipCount) => {
  useTransport(detachedTransport({ platform: "linux", separator: "/" }));
  const still = [], clip = [], tags = {}, previews = {};
  for (let i = 0; i < stills + clipCount; i++) {
    const isClip = i >= stills;
    const path = "/media/shoot/card" + (i % 7) + "/DCIM/" + (isClip ? "C" : "DSC") + "_" + pad(i, 6) + (isClip ? ".MP4" : ".NEF");
    const f = {
      path, fileName: path.split("/").pop(), make: "Nikon", model: "Z 8", serial: "1",
      captured: "2026:05:" + pad(1 + (i % 5), 2) + " " + pad(6 + (i % 12), 2) + ":" + pad(i % 60, 2) + ":00", tzOffset: null,
      lat: i % 4 === 0 ? -1.28 + i * 1e-6 : null, lon: i % 4 === 0 ? 36.8 : null, keywords: [], caption: null, hasBackup: false,
    };
    if (isClip) clip.push(clipOf(f)); else still.push(f);
    previews[path] = { preview: "/pv/" + f.fileName + ".jpg" };
    if (i % 3 === 0) tags[path] = { keywords: [WORDS[i % 10], WORDS[(i * 3) % 10]], caption: "A " + WORDS[i % 10] + " at the estate", approved: i % 2 === 0, written: false };
  }
  state.value = { ...newJobState(), folders: ["/media/shoot"] };
  photos.value = still;
  clips.value = clip;
  keywords.value = { ...emptyKeywords(), tags, previews };
  const t0 = performance.now();
  render(h(BrowseView, {}), document.getElementById("root"));
  return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0))));
};
`,
        resolveDir: join(here, "../../web/src"), loader: "ts",
      },
      bundle: true, format: "iife", platform: "browser", outdir: dir, entryNames: "browse", logLevel: "error",
      jsx: "automatic", jsxImportSource: "preact", loader: { ".png": "dataurl", ".svg": "dataurl" },
    });
    writeFileSync(join(dir, "index.html"), `<!doctype html><html><head><meta charset="utf-8">
<script>window.__MAVIKORD__ = { platform: "linux", sep: "/", map: { tilesMap: "http://127.0.0.1:9/", tilesSatellite: "http://127.0.0.1:9/" } };</script>
${existsSync(join(dir, "browse.css")) ? '<link rel="stylesheet" href="browse.css">' : ""}
</head><body><div id="root"></div><script src="browse.js"></script></body></html>`);
    browser = await launchChromium(profile, { width: 1320, height: 900 });
    const { page, pageErrors } = await firstPage(browser);
    await page.goto(pathToFileURL(join(dir, "index.html")).href);
    const opened = await page.evaluate(([n, c]) => window.openBrowse(n, c), [nStills, nClips]);
    // BENCH_PROFILE=1 prints where the steps' time goes: the functions with the most self time.
    const cdp = process.env.BENCH_PROFILE ? await page.context().newCDPSession(page) : null;
    if (cdp) (await cdp.send("Profiler.enable"), await cdp.send("Profiler.start"));
    const k = await page.evaluate(async (steps) => {
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
      for (let i = 0; i < 10; i++) await frame();
      // The peer: the page's own frame interval while nothing changes.
      const idle = [];
      let last = await frame();
      for (let i = 0; i < 120; i++) {
        const t = await frame();
        idle.push(t - last);
        last = t;
      }
      const budget = median(idle);
      const currentName = () => document.querySelector(".browse-cell.current .name")?.textContent ?? null;
      const took = [];
      const late = [];
      const work = [];
      const rendered = [];
      const laidOut = [];
      for (let i = 0; i < steps; i++) {
        // The key lands at the start of a frame, as a key the user presses is handled before it;
        // the time runs to the next frame that starts with the moved cell drawn.
        await frame();
        const before = currentName();
        const t0 = performance.now();
        window.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true }));
        // The step's own work: the key, the render it queued (a microtask ahead of this one) and the
        // page's style and layout after it; what the frame adds beyond is the machine's to give.
        await null;
        const t1 = performance.now();
        document.body.getBoundingClientRect();
        const t2 = performance.now();
        work.push(t2 - t0);
        rendered.push(t1 - t0);
        laidOut.push(t2 - t1);
        for (let n = 0; ; n++) {
          await frame();
          if (currentName() !== before) break;
          if (n > 600) throw new Error("→ never moved the current cell");
        }
        const ms = performance.now() - t0;
        took.push(ms);
        late.push(Math.round(ms / budget) - 1);
        await frame();
      }
      const sorted = [...took].sort((a, b) => a - b);
      const worked = [...work].sort((a, b) => a - b);
      const p95 = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length * 0.95)];
      return { took, late, budget, median: median(took), p95: sorted[Math.floor(sorted.length * 0.95)], max: sorted[sorted.length - 1], lateSteps: late.filter((n) => n > 0).length, steps, current: currentName(),
        workMedian: median(work), workP95: worked[Math.floor(worked.length * 0.95)], workMax: worked[worked.length - 1],
        renderMedian: median(rendered), renderP95: p95(rendered), layoutMedian: median(laidOut), layoutP95: p95(laidOut) };
    }, 60);
    if (process.env.BENCH_VERBOSE) console.log(`each →: ${k.took.map((t, i) => `${t.toFixed(0)}${k.late[i] ? "*" : ""}`).join(" ")} ms (* a frame late or more)`);
    if (cdp) {
      const { profile: prof } = await cdp.send("Profiler.stop");
      const self = new Map();
      const dt = prof.timeDeltas;
      const byId = new Map(prof.nodes.map((n) => [n.id, n]));
      prof.samples.forEach((id, i) => {
        const f = byId.get(id).callFrame;
        const key = `${f.functionName || "(anonymous)"} ${f.url.split("/").pop()}:${f.lineNumber}`;
        self.set(key, (self.get(key) ?? 0) + (dt[i] ?? 0) / 1000);
      });
      for (const [key, ms] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 25)) console.log(`  ${ms.toFixed(0).padStart(6)} ms  ${key}`);
    }
    if (pageErrors.length) throw new Error(`the page failed: ${pageErrors.join("; ")}`);
    const within = k.lateSteps === 0;
    // The figure runs from the key at one frame's start to the next frame that shows the move, so
    // a step on time takes one frame interval; the 95th-percentile step is within one frame when
    // it is shown by the very next frame.
    const p95Late = [...k.late].sort((a, b) => a - b)[Math.floor(k.late.length * 0.95)];
    console.log(`key (load ${loadavg()[0].toFixed(1)} on ${cpus().length} cores): 95th-percentile → ${p95Late === 0 ? "shown in the next frame: OK" : `${p95Late} frame(s) late: OVER`} (target: within one 60 Hz frame)`);
    console.log(`key: Browse & map with ${nStills + nClips} files drawn in ${opened.toFixed(0)} ms; → to the frame showing the next cell: median ${k.median.toFixed(1)} ms, ` +
      `95th ${k.p95.toFixed(1)} ms, max ${k.max.toFixed(1)} ms over ${k.steps} (${k.lateSteps} a frame late or more, on ${k.current}); frame budget ${k.budget.toFixed(1)} ms: ` +
      `${within ? "OK" : "OVER"} (target within one 60 Hz frame)`);
    console.log(`  each →'s own work (the key, its render, style and layout): median ${k.workMedian.toFixed(1)} ms, 95th ${k.workP95.toFixed(1)} ms, max ${k.workMax.toFixed(1)} ms: ` +
      `${k.workP95 <= 16.7 ? "OK" : "OVER"} (target: 95th within one 60 Hz frame, 16.7 ms); of it the key and its render median ` +
      `${k.renderMedian.toFixed(1)} ms, 95th ${k.renderP95.toFixed(1)} ms, style and layout median ${k.layoutMedian.toFixed(1)} ms, 95th ${k.layoutP95.toFixed(1)} ms`);
  } finally {
    await browser?.close().catch(() => {});
    rmSync(dir, { recursive: true, force: true });
    rmSync(profile, { recursive: true, force: true });
  }
}
