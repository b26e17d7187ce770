// End to end: a .gpx file the program is started with reaches the job, through the real
// program's browser bridge in Debian's Chromium. With no job open the track waits (the log
// says so); the job made next takes it in, and its saved job file lists it. A later start of the
// bridge with another track hands it to the program already serving, prints that one's address
// and ends; the track joins the open job.
//   node e2e/opened-tracks.e2e.mjs <path to mavikord> <folder for screenshots>
// Exits 77 (skipped) when the program, Chromium or ffmpeg is missing.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  answerStartQuestions, check, finishRun, firstPage, launchChromium, openPage, programEnv, requireTools, serveProgram, sh, SLOW_MS, startRun,
  typePaths, waitFor,
} from "./harness.mjs";

requireTools(["ffmpeg"]);

const run = startRun({ limitMs: 180_000, homePrefix: "mavikord-e2e-opened-", what: "the opened-tracks run" });
const { program, shotsDir, home, profile } = run;
const media = mkdtempSync(join(home, "media-"));
const shoot = join(media, "shoot");
const track = join(media, "day 1.gpx");
const track2 = join(media, "day 2.gpx");
const jobFile = join(home, "Pictures", "Mavikord", "shoot", "mavikord-job.json");

function makeMedia() {
  mkdirSync(shoot, { recursive: true });
  sh("ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=green:s=320x240", "-frames:v", "1", join(shoot, "A.JPG"));
  const points = [0, 1, 2].map((k) => `<trkpt lat="${-1.28 + k / 1000}" lon="${36.82 + k / 1000}"><time>2026-10-02T09:0${k}:00Z</time></trkpt>`);
  // The second day's track is another walk, so the job never takes it for a copy of the first.
  for (const [t, ps] of [[track, points], [track2, points.map((p) => p.replace("T09:", "T10:"))]]) {
    writeFileSync(t, `<?xml version="1.0" encoding="UTF-8"?>\n<gpx version="1.1" creator="e2e"><trk><trkseg>${ps.join("")}</trkseg></trk></gpx>\n`);
  }
}

async function main() {
  makeMedia();
  const served = await serveProgram(program, home, (c) => (run.child = c), {}, [track]);
  run.browser = await launchChromium(profile, { width: 1320, height: 1000 });
  const { page, pageErrors } = await firstPage(run.browser);
  await openPage(page, served.url);
  await page.getByRole("navigation", { name: "Mavikord" }).waitFor();
  await answerStartQuestions(page);

  const logBox = page.locator(".log");
  if (!(await logBox.isVisible())) await page.getByRole("button", { name: "Activity log" }).click();
  await logBox.getByText("1 track file is waiting until a job is open.").first().waitFor();
  check(true, "with no job open the track waits, and the log says so");

  await page.getByRole("button", { name: "Add folders of photos and clips…" }).click();
  await typePaths(page, [shoot]);
  await page.getByText("Added 1 track file to this job.").first().waitFor();
  check(true, 'the job made next takes the track in ("Added 1 track file to this job.")');
  await waitFor(() => existsSync(jobFile) && JSON.parse(readFileSync(jobFile, "utf8")).tracks?.some((t) => t.path === track), "the track in the saved job file");
  check(true, "the saved job file lists the track");

  const later = spawnSync(program, ["--serve", "--port", "0", track2], { env: programEnv(home), encoding: "utf8", timeout: SLOW_MS });
  check(later.status === 0, `a later start ends by itself (${later.status}; ${later.stderr})`);
  check(later.stdout.trim() === `Mavikord is serving at ${served.url}`, `a later start prints the running program's address (${later.stdout.trim()})`);
  const tracksSaved = () => JSON.parse(readFileSync(jobFile, "utf8")).tracks?.map((t) => t.path) ?? [];
  await waitFor(() => tracksSaved().includes(track2), "the later start's track in the saved job file");
  check(true, "the later start's track joins the open job in the page");
  await page.screenshot({ path: join(shotsDir, "opened-tracks.png"), fullPage: true });
  check(!pageErrors.length, `no page errors (${pageErrors.join("; ")})`);
}

finishRun(run, main, `screenshots in ${shotsDir}`);
