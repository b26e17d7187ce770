// The picker in Debian's Chromium against `mavikord --serve`, with its bounds measured in the same
// run on the same pictures:
//   node bench/page-picker/bench.mjs <path to mavikord> [frames] [big frames]
//   step:   60 DNGs (by default) holding a 24 MP embedded JPEG; each → is timed from the key to the
//           next frame's full-size picture painted, once the page has had time to decode it ahead,
//           against one `createImageBitmap` of that JPEG in the same page (target ≤ 0.25 ×);
//   memory: at 100 % through 100 MP frames (6 by default), the renderer's resident memory sampled
//           every 100 ms (target under 1.2 GiB: two full-size decodes at most).
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import {
  answerStartQuestions, finishRun, firstPage, launchChromium, openPage, requireTools, runFromPalette, serveProgram, startRun, typePaths, waitFor,
} from "../../web/e2e/harness.mjs";

requireTools(["ffmpeg", "python3"]);
const frames = Number(process.argv[3] ?? 60);
const bigFrames = Number(process.argv[4] ?? 6);
const run = startRun({ limitMs: 2_400_000, homePrefix: "mavikord-bench-picker-", what: "the picker bench", shots: false });
const { program, home, profile } = run;
const makeDng = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "tests", "support", "make_dng.py");
const shoot = join(home, "shoot");
const previews = join(home, "job", "previews");
const MiB = 1024 * 1024;

function sh(...a) {
  const r = spawnSync(a[0], a.slice(1), { encoding: "utf8", maxBuffer: 64 * MiB });
  if (r.status !== 0) throw new Error(`${a.join(" ")}: ${r.stderr}`);
  return r.stdout;
}

/** `n` DNGs named `prefix`000… each holding one JPEG of `size` (a different test picture per seed). */
function makeRaws(prefix, n, size, seeds) {
  const jpegs = Array.from({ length: seeds }, (_, i) => {
    const p = join(home, `${prefix}seed${i}.jpg`);
    sh("ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", `testsrc2=size=${size}:rate=1`, "-vf", `hue=h=${i * 47},noise=alls=12:allf=t`,
      "-frames:v", "1", "-q:v", "2", p);
    return p;
  });
  for (let i = 0; i < n; i++) {
    sh("python3", makeDng, join(shoot, `${prefix}${String(i).padStart(3, "0")}.dng`), "--cfa", "--size", "64x48",
      "--make", "Acme", "--model", "Acme R1", "--preview", jpegs[i % seeds]);
  }
  return statSync(jpegs[0]).size;
}

/** The resident memory of the page's renderers and of the GPU process, from the process tree under Chromium. */
function chromiumMemory() {
  const procs = new Map();
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const cmd = readFileSync(`/proc/${d}/cmdline`, "utf8");
      const ppid = Number(/PPid:\s+(\d+)/.exec(readFileSync(`/proc/${d}/status`, "utf8"))[1]);
      procs.set(Number(d), { cmd, ppid });
    } catch { /* gone */ }
  }
  const root = [...procs].find(([, p]) => p.cmd.includes(`--user-data-dir=${profile}`) && !p.cmd.includes("--type="));
  if (!root) return null;
  const mine = new Set([root[0]]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [pid, p] of procs) if (!mine.has(pid) && mine.has(p.ppid)) (mine.add(pid), (grew = true));
  }
  const rss = (pid) => {
    try {
      return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]) * 1024;
    } catch {
      return 0;
    }
  };
  let renderer = 0;
  let gpu = 0;
  for (const pid of mine) {
    const cmd = procs.get(pid).cmd;
    if (cmd.includes("--type=renderer")) renderer = Math.max(renderer, rss(pid));
    else if (cmd.includes("--type=gpu-process")) gpu += rss(pid);
  }
  return { renderer, gpu };
}

/**
 * Presses → in the page and times it to the next full-size picture painted (two frames after it
 * is complete): the <img> from the full-size file, or zoomed in the canvas drawn from its bitmap.
 */
const stepInPage = (page) => page.evaluate(async () => {
  const img = () => document.querySelector(".picker-frame.main img");
  const before = img()?.getAttribute("alt");
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const t0 = performance.now();
  window.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight" }));
  for (;;) {
    await frame();
    const i = img();
    const src = i?.getAttribute("src") ?? "";
    const zoomed = document.querySelector(".picker-frame.main canvas.picker-zoom");
    if (i?.getAttribute("alt") !== before && (zoomed || (decodeURIComponent(src).includes("pick-full") && i.complete && i.naturalWidth))) break;
    if (performance.now() - t0 > 60_000) throw new Error("the next frame never came");
  }
  await frame();
  return { ms: performance.now() - t0, src: img().getAttribute("src") };
});

/** One createImageBitmap of the picture at `src`, its bytes already fetched. */
const bitmapInPage = (page, src) => page.evaluate(async (u) => {
  const blob = await (await fetch(u)).blob();
  const t0 = performance.now();
  const bmp = await createImageBitmap(blob);
  const ms = performance.now() - t0;
  bmp.close();
  return ms;
}, src);

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function main() {
  mkdirSync(shoot, { recursive: true });
  mkdirSync(previews, { recursive: true });
  const t = performance.now();
  const smallBytes = makeRaws("A", frames, "6000x4000", 4);
  const bigBytes = bigFrames ? makeRaws("B", bigFrames, "12240x8160", 2) : 0;
  console.log(`made ${frames} DNGs with a 24 MP JPEG (${(smallBytes / MiB).toFixed(1)} MiB) and ${bigFrames} with a 100 MP one (${(bigBytes / MiB).toFixed(1)} MiB) in ${((performance.now() - t) / 1000).toFixed(0)} s`);
  const jobFile = join(home, "job", "mavikord-job.json");
  writeFileSync(jobFile, JSON.stringify({ version: 1, folders: [shoot], outDir: previews, exportDir: join(home, "job", "exports"), step: 5, pickFirst: true }));

  const { url } = await serveProgram(program, home, (c) => (run.child = c));
  run.browser = await launchChromium(profile, { width: 1320, height: 900 });
  const { page } = await firstPage(run.browser);
  page.on("dialog", (d) => void d.accept());
  await openPage(page, url);
  await answerStartQuestions(page);
  await page.keyboard.press("Control+o");
  await typePaths(page, [jobFile]);
  const keywordsFile = join(previews, "mavikord-keywords.json");
  const previewCount = () => (existsSync(keywordsFile) ? Object.values(JSON.parse(readFileSync(keywordsFile, "utf8")).previews ?? {}).filter((p) => p?.preview).length : 0);
  await waitFor(() => previewCount() >= frames + bigFrames, "every still's preview", 1_800_000);

  await runFromPalette(page, "Pick selects");
  const bar = page.getByRole("dialog", { name: "Pick selects" }).locator(".picker-bar");
  await waitFor(async () => (await bar.textContent()).includes(`1 of ${frames + bigFrames}`), "the picker opens on the first frame");
  await waitFor(async () => decodeURIComponent((await page.locator(".picker-frame.main img").getAttribute("src")) ?? "").includes("pick-full"), "the first frame's cut", 120_000);

  // Stepping: the page decodes the next frame ahead while the photographer looks at this one.
  const steps = [];
  const bitmaps = [];
  for (let i = 1; i < frames; i++) {
    await sleep(1500);
    const s = await stepInPage(page);
    steps.push(s.ms);
    if (i % Math.max(1, Math.floor(frames / 10)) === 0) bitmaps.push(await bitmapInPage(page, s.src));
  }
  const step = median(steps);
  const bound = median(bitmaps);
  const ratio = step / bound;
  console.log(`step to a frame decoded ahead: median ${step.toFixed(1)} ms (max ${Math.max(...steps).toFixed(1)} ms over ${steps.length}); ` +
    `one createImageBitmap of its 24 MP JPEG: median ${bound.toFixed(1)} ms over ${bitmaps.length}; ${ratio.toFixed(2)} × (target ≤ 0.25) ${ratio <= 0.25 ? "OK" : "OVER"}`);

  if (!bigFrames) return;
  // At 100 % through the 100 MP frames, memory sampled all along.
  let peak = { renderer: 0, gpu: 0 };
  const series = [];
  const sampler = setInterval(() => {
    const m = chromiumMemory();
    if (m) peak = { renderer: Math.max(peak.renderer, m.renderer), gpu: Math.max(peak.gpu, m.gpu) };
    if (m) series.push(Math.round(m.renderer / MiB));
  }, 100);
  await page.keyboard.press("z");
  const after = [];
  const zoomedSteps = [];
  for (let i = 0; i < bigFrames; i++) {
    await sleep(3000);
    series.push("→");
    zoomedSteps.push((await stepInPage(page)).ms);
    after.push(chromiumMemory()?.renderer ?? 0);
  }
  if (process.env.BENCH_VERBOSE) console.log(`renderer every 100 ms (→ a step): ${series.join(" ")} MiB`);
  if (process.env.BENCH_VERBOSE) console.log(`renderer after each step: ${after.map((b) => (b / MiB).toFixed(0)).join(", ")} MiB`);
  await sleep(3000);
  clearInterval(sampler);
  // BENCH_SHOT=<file.png>: what the last zoomed frame looked like.
  if (process.env.BENCH_SHOT) await page.screenshot({ path: process.env.BENCH_SHOT });
  const GiB = 1024 * MiB;
  console.log(`at 100 % through ${bigFrames} frames of 100 MP: renderer peak ${(peak.renderer / GiB).toFixed(2)} GiB (GPU process ${(peak.gpu / GiB).toFixed(2)} GiB); ` +
    `target under 1.2 GiB ${peak.renderer < 1.2 * GiB ? "OK" : "OVER"}; a step there took ${median(zoomedSteps).toFixed(0)} ms (median)`);
}

finishRun(run, main);
