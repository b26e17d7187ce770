// End to end: a .gpx file the program is started with reaches the job, through the real
// program's browser bridge in Debian's Chromium. With no job open the track waits (the log
// says so); the job made next takes it in, and its saved job file lists it.
//   node e2e/opened-tracks.e2e.mjs <path to mavikord> <folder for screenshots>
// Exits 77 (skipped) when the program, Chromium or ffmpeg is missing.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { answerStartQuestions, check, finishRun, firstPage, launchChromium, openPage, requireTools, serveProgram, sh, startRun, typePaths, waitFor } from "./harness.mjs";

requireTools(["ffmpeg"]);

const run = startRun({ limitMs: 180_000, homePrefix: "mavikord-e2e-opened-", what: "the opened-tracks run" });
const { program, shotsDir, home, profile } = run;
const media = mkdtempSync(join(home, "media-"));
const shoot = join(media, "shoot");
const track = join(media, "day 1.gpx");
const jobFile = join(home, "Pictures", "Mavikord", "shoot", "mavikord-job.json");

function makeMedia() {
  mkdirSync(shoot, { recursive: true });
  sh("ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=green:s=320x240", "-frames:v", "1", join(shoot, "A.JPG"));
  const points = [0, 1, 2].map((k) => `<trkpt lat="${-1.28 + k / 1000}" lon="${36.82 + k / 1000}"><time>2026-10-02T09:0${k}:00Z</time></trkpt>`);
  writeFileSync(track, `<?xml version="1.0" encoding="UTF-8"?>\n<gpx version="1.1" creator="e2e"><trk><trkseg>${points.join("")}</trkseg></trk></gpx>\n`);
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
  await page.screenshot({ path: join(shotsDir, "opened-tracks.png"), fullPage: true });
  check(!pageErrors.length, `no page errors (${pageErrors.join("; ")})`);
}

finishRun(run, main, `screenshots in ${shotsDir}`);
