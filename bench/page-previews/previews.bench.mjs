// The background preview run in the page against the same batches sent back to back by
// `mavikord --call extract_previews`: 2,000 stills, target ≤ 1.1 × the direct calls. The page's
// time runs from its first batch sent to its last answered (the scan before it isn't the
// background run's); the direct calls' time holds a program start per batch, measured apart.
//   node bench/page-previews/previews.bench.mjs <path to mavikord> [stills]
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, linkSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { answerStartQuestions, finishRun, firstPage, launchChromium, openPage, serveProgram, startRun, typePaths, waitFor } from "../../web/e2e/harness.mjs";

const count = Number(process.argv[3] ?? 2000);
const run = startRun({ limitMs: 1_800_000, homePrefix: "mavikord-bench-previews-", what: "the previews bench", shots: false });
const { program, home, profile } = run;
const shoot = join(home, "shoot");
const sh = (...a) => {
  const r = spawnSync(a[0], a.slice(1), { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`${a.join(" ")}: ${r.stderr}`);
};

function makeStills() {
  mkdirSync(shoot, { recursive: true });
  const seed = join(home, "seed.jpg");
  sh("ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=3000x2000", "-frames:v", "1", "-q:v", "3", seed);
  sh("exiftool", "-q", "-overwrite_original", "-Make=Acme", "-Model=A7", "-DateTimeOriginal=2026:10:02 09:00:00", seed);
  // One picture under many names: the program reads each name as its own file, and the disk
  // holds the bytes once.
  for (let i = 0; i < count; i++) linkSync(seed, join(shoot, `P${String(i).padStart(5, "0")}.JPG`));
  return readdirSync(shoot).map((f) => join(shoot, f)).sort();
}

async function main() {
  const stills = makeStills();
  // The bound: the same batches of 25, back to back, straight to the program.
  const direct = join(home, "direct");
  const t0 = performance.now();
  for (let i = 0; i < stills.length; i += 25) {
    execFileSync(program, ["--call", "extract_previews", JSON.stringify({ raws: stills.slice(i, i + 25), outDir: direct, maxPx: 2048 })],
      { env: { PATH: process.env.PATH, HOME: home }, stdio: ["ignore", "ignore", "inherit"] });
  }
  const bound = performance.now() - t0;
  rmSync(direct, { recursive: true, force: true });
  const s0 = performance.now();
  const batches = Math.ceil(stills.length / 25);
  for (let i = 0; i < batches; i++) {
    execFileSync(program, ["--call", "file_exists", JSON.stringify({ path: stills[0] })], { env: { PATH: process.env.PATH, HOME: home }, stdio: ["ignore", "ignore", "inherit"] });
  }
  const starts = performance.now() - s0;

  const previews = join(home, "previews");
  mkdirSync(previews, { recursive: true });
  const { url } = await serveProgram(program, home, (c) => (run.child = c));
  run.browser = await launchChromium(profile, { width: 1320, height: 900 });
  const { page } = await firstPage(run.browser);
  let first = Infinity;
  let last = 0;
  let answered = 0;
  // The page's own share: the time from one batch's answer to the next batch's request.
  let between = 0;
  page.on("request", (r) => {
    if (!r.url().endsWith("/ipc/extract_previews")) return;
    const now = performance.now();
    if (answered) between += now - last;
    first = Math.min(first, now);
  });
  page.on("requestfinished", (r) => {
    if (r.url().endsWith("/ipc/extract_previews")) {
      last = performance.now();
      answered++;
    }
  });
  await openPage(page, url);
  await answerStartQuestions(page);
  const jobFile = join(home, "mavikord-job.json");
  writeFileSync(jobFile, JSON.stringify({ version: 1, folders: [shoot], outDir: previews, exportDir: join(home, "exports") }));
  await page.keyboard.press("Control+o");
  await typePaths(page, [jobFile]);
  const keywords = join(previews, "mavikord-keywords.json");
  await waitFor(() => existsSync(keywords) && Object.keys(JSON.parse(readFileSync(keywords, "utf8")).previews).length >= stills.length,
    "every preview recorded", 1_500_000);
  const pageMs = last - first;
  const ratio = pageMs / bound;
  const sec = (ms) => `${(ms / 1000).toFixed(1)} s`;
  console.log(`${stills.length} stills in ${answered} batches: --call back to back ${sec(bound)} (of which ${batches} program starts ${sec(starts)}); ` +
    `the page's background run ${sec(pageMs)}; ${ratio.toFixed(2)} × (target ≤ 1.1 ×) ${ratio <= 1.1 ? "OK" : "OVER"}; ` +
    `against the direct calls without their starts ${(pageMs / Math.max(1, bound - starts)).toFixed(2)} ×; ` +
    `the page between batches ${sec(between)} (${(between / Math.max(1, answered - 1)).toFixed(0)} ms a batch), inside the program's answers ${sec(pageMs - between)}`);
}

finishRun(run, main);
