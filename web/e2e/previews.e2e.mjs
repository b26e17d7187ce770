// End to end: previews of stills made unasked as soon as a job has folders and a previews
// folder, then "Make previews" from the palette giving a 10 s clip 3 frames and a 95 s clip 5,
// all through the real program's browser bridge in Debian's Chromium; the stills' previews stay
// byte for byte after the clips' frames are made.
//   node e2e/previews.e2e.mjs <path to mavikord> <folder for screenshots>
// Exits 77 (skipped) when the program, Chromium, ffmpeg or exiftool is missing.
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  answerStartQuestions, check, finishRun, firstPage, launchChromium, openPage, requireTools, runFromPalette, serveProgram, sh, startRun,
  typePaths, waitFor,
} from "./harness.mjs";

requireTools(["ffmpeg", "exiftool"]);

const run = startRun({ limitMs: 300_000, homePrefix: "mavikord-e2e-previews-home-", what: "the previews run" });
const { program, shotsDir, home, profile } = run;
// Inside the home folder, where the page may show pictures from.
const media = mkdtempSync(join(home, "media-"));
const shoot = join(media, "shoot");
const previews = join(media, "job", "previews");
const stills = ["P1", "P2", "P3"].map((n) => join(shoot, `${n}.JPG`));
const short = join(shoot, "C10.MP4");
const long = join(shoot, "C95.MP4");
const sha = (p) => createHash("sha256").update(readFileSync(p)).digest("hex");

function makeMedia() {
  mkdirSync(shoot, { recursive: true });
  mkdirSync(previews, { recursive: true });
  stills.forEach((p, i) => sh("ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", `color=c=${["red", "green", "blue"][i]}:s=320x240`, "-frames:v", "1", p));
  sh("exiftool", "-q", "-overwrite_original", "-Make=Acme", "-Model=Acme A7", "-DateTimeOriginal=2026:10:02 09:00:00", ...stills);
  for (const [p, sec] of [[short, 10], [long, 95]]) {
    sh("ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", `testsrc=size=160x120:rate=2`, "-t", String(sec), "-c:v", "libx264", "-pix_fmt", "yuv420p", p);
  }
  const jobFile = join(media, "job", "mavikord-job.json");
  writeFileSync(jobFile, JSON.stringify({
    version: 1, savedAt: "2026-10-02T12:00:00.000Z", folders: [shoot], outDir: previews, exportDir: join(media, "job", "exports"), step: 5,
  }, null, 1));
  return jobFile;
}

const keywordsFile = () => {
  const f = join(previews, "mavikord-keywords.json");
  return existsSync(f) ? JSON.parse(readFileSync(f, "utf8")) : { previews: {} };
};

async function main() {
  const jobFile = makeMedia();
  const { url } = await serveProgram(program, home, (c) => (run.child = c));
  run.browser = await launchChromium(profile, { width: 1320, height: 1000 });
  const { page, pageErrors } = await firstPage(run.browser);
  const shot = (name) => page.screenshot({ path: join(shotsDir, `previews-${name}.png`), fullPage: true });
  await openPage(page, url);
  await page.getByRole("navigation", { name: "Mavikord" }).waitFor();
  await answerStartQuestions(page);
  await page.keyboard.press("Control+o");
  await typePaths(page, [jobFile]);

  // Nobody asks: the background run makes the stills' previews.
  await waitFor(() => stills.every((p) => keywordsFile().previews[p]?.preview), "the stills' previews made in the background");
  const recorded = keywordsFile().previews;
  const made = stills.map((p) => recorded[p].preview);
  check(made.every((p) => p.startsWith(previews) && existsSync(p)), `each still's preview lies in the previews folder (${made})`);
  check(!recorded[short] && !recorded[long], "clips wait for the button");
  const before = made.map(sha);
  await shot("background");

  await runFromPalette(page, "Make previews");
  await waitFor(() => keywordsFile().previews[long]?.frames?.length > 0 && keywordsFile().previews[short]?.frames?.length > 0, "both clips' frames");
  const now = keywordsFile().previews;
  check(now[short].frames.length === 3, `a 10 s clip gets 3 frames (${now[short].frames.length})`);
  check(now[long].frames.length === 5, `a 95 s clip gets 5 frames (${now[long].frames.length})`);
  check(now[long].method === "frames" && now[long].perMin === 3 && now[long].preview === now[long].frames[0], "a clip's record names its frames and the setting they were made with");
  check(made.map(sha).join() === before.join(), "the stills' previews stay byte for byte (sha256)");
  await page.getByText(/All 5 previews are ready/).waitFor();
  const grid = page.getByRole("list", { name: "Pictures" }).locator("img");
  await waitFor(async () => (await grid.count()) === 5 && (await grid.evaluateAll((l) => l.every((i) => i.complete && i.naturalWidth > 0))), "the five pictures shown");
  await shot("made");
  check(!pageErrors.length, `no page errors (${pageErrors.join("; ")})`);
}

finishRun(run, main, `screenshots in ${shotsDir}`);
