// End to end: pictures on a drive of the user's choosing, and a page that knows when the
// program behind it is gone. A job whose folders lie outside the home folder and the usual
// mount folders shows its pictures in the picker; then the program is killed outright
// (kill -9) under the page: the page says "Mavikord isn't running. Start it again, then reload
// this page.", the rail's foot says "Not saved" and never "Autosaved", and a star pressed
// since is taken by nothing.
//   node e2e/program-gone.e2e.mjs <path to mavikord> <folder for screenshots>
// Exits 77 (skipped) when the program, Chromium or ffmpeg is missing.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  answerStartQuestions, check, finishRun, firstPage, launchChromium, openPage, requireTools, runFromPalette, serveProgram, sh, startRun,
  typePaths, waitFor,
} from "./harness.mjs";

requireTools(["ffmpeg"]);

const GONE = "Mavikord isn't running. Start it again, then reload this page.";
// A drive mounted where the user chose, beside the run's home folder rather than in it.
const run = startRun({
  limitMs: 180_000, homePrefix: "mavikord-e2e-gone-home-", what: "the program-gone run",
  beforeCleanUp: () => rmSync(drive, { recursive: true, force: true }),
});
const drive = mkdtempSync(join(tmpdir(), "mavikord-e2e-drive-"));
const { program, shotsDir, home, profile } = run;
const shoot = join(drive, "shoot");
const jpegs = ["A.JPG", "B.JPG"].map((n) => join(shoot, n));

function makeMedia() {
  mkdirSync(shoot, { recursive: true });
  mkdirSync(join(drive, "job", "previews"), { recursive: true });
  jpegs.forEach((p, i) => sh("ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", `color=c=${["red", "blue"][i]}:s=320x240`, "-frames:v", "1", p));
  const jobFile = join(drive, "job", "mavikord-job.json");
  writeFileSync(jobFile, JSON.stringify({
    version: 1, savedAt: "2026-10-02T12:00:00.000Z", folders: [shoot], outDir: join(drive, "job", "previews"),
    exportDir: join(drive, "job", "exports"), step: 5, pickFirst: true,
  }, null, 1));
  return jobFile;
}

async function main() {
  check(!drive.startsWith(home), `the drive ${drive} lies outside the home folder ${home}`);
  const jobFile = makeMedia();
  const served = await serveProgram(program, home, (c) => (run.child = c));
  run.browser = await launchChromium(profile, { width: 1320, height: 1000 });
  const { page, pageErrors } = await firstPage(run.browser);
  const shot = (name) => page.screenshot({ path: join(shotsDir, `program-gone-${name}.png`) });
  await openPage(page, served.url);
  await page.getByRole("navigation", { name: "Mavikord" }).waitFor();
  await answerStartQuestions(page);
  await page.keyboard.press("Control+o");
  await typePaths(page, [jobFile]);
  const foot = page.locator(".rail-foot");
  await foot.getByText("Autosaved").waitFor();
  // The picker opens once the stills are read and their previews made, in the job's folder on that drive.
  const keywords = join(drive, "job", "previews", "mavikord-keywords.json");
  await waitFor(() => existsSync(keywords) && jpegs.every((p) => JSON.parse(readFileSync(keywords, "utf8")).previews?.[p]?.preview), "every still's preview");

  await runFromPalette(page, "Pick selects");
  const picker = page.getByRole("dialog", { name: "Pick selects" });
  await picker.waitFor();
  const bar = picker.locator(".picker-bar");
  await waitFor(async () => (await bar.textContent()).includes("1 of 2"), "the picker opens on the first frame");
  const mainImg = picker.locator(".picker-frame.main img");
  await waitFor(async () => decodeURIComponent((await mainImg.getAttribute("src")) ?? "").includes(jpegs[0]), "the first frame shown from its file");
  await waitFor(() => mainImg.evaluate((img) => img.complete && img.naturalWidth === 320), "the frame on the chosen drive loads (not refused)");
  check((await bar.textContent()).includes("0 starred"), "nothing starred yet");
  check(true, "the picker's large picture comes from the drive outside the home folder");
  await shot("1-picking");

  process.kill(run.child.pid, "SIGKILL");
  await new Promise((done) => (run.child.exitCode !== null || run.child.signalCode !== null ? done() : run.child.once("exit", done)));
  await page.getByRole("alert").filter({ hasText: GONE }).waitFor();
  check(true, `the page says "${GONE}"`);
  await waitFor(async () => (await foot.textContent()).includes("Not saved"), 'the rail\'s foot says "Not saved"');
  check(!(await foot.textContent()).includes("Autosaved"), `the rail's foot no longer says "Autosaved" (${(await foot.textContent()).trim()})`);

  // Four stars by the key, as a user goes on picking: nothing takes it, so nothing is claimed.
  await page.keyboard.press("4");
  // A key the picker takes shows in the next frame it draws: two frames on, it would be there.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const after = await bar.textContent();
  check(after.includes("1 of 2") && after.includes("0 starred"), `the star is not taken (${after.slice(0, 60).trim()})`);
  check((await page.getByText("Something went wrong").count()) === 0, "no \"Something went wrong\" for the program being gone");
  await shot("2-gone");
  check(!pageErrors.length, `no page errors (${pageErrors.join("; ")})`);
}

finishRun(run, main, `screenshots in ${shotsDir}`);
