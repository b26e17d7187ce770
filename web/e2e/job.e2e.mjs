// End to end: a job made from real files through the real program's browser bridge in Debian's
// Chromium: the first-start question, folders and a track added, the job file on disk, copies
// and twins, the folder watch, reopening, merging and a foreign file.
//   node e2e/job.e2e.mjs <path to mavikord> <folder for screenshots>
// Exits 77 (skipped) when the program, Chromium, python3, ffmpeg or exiftool is missing.
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { check, finishRun, firstPage, launchChromium, openPage, reloadPage, requireTools, serveProgram, startRun, typePaths, waitFor, waitIdle, acceptQuestions } from "./harness.mjs";

requireTools(["python3", "ffmpeg", "exiftool"]);

const media = mkdtempSync(join(tmpdir(), "mavikord-e2e-job-"));
const run = startRun({
  limitMs: 330_000, homePrefix: "mavikord-e2e-job-home-", what: "the job run",
  beforeCleanUp: () => rmSync(media, { recursive: true, force: true }),
});
const { program, shotsDir, home, profile } = run;
const here = dirname(fileURLToPath(import.meta.url));
const card = join(media, "card");
const copies = join(media, "copies");
const extra = join(media, "extra");
const jobFile = join(home, "Pictures", "Mavikord", "card", "mavikord-job.json");
const sha = (p) => createHash("sha256").update(readFileSync(p)).digest("hex");
const NOT_A_JOB = "That isn't a Mavikord job file. A saved job is the mavikord-job.json inside Pictures › Mavikord › the job's folder.";

async function main() {
  const made = spawnSync("python3", [join(here, "fixtures", "make-job-media.py"), media], { encoding: "utf8" });
  if (made.status !== 0) throw new Error(`the media script failed: ${made.stderr}`);
  const { url } = await serveProgram(program, home, (c) => (run.child = c));
  run.browser = await launchChromium(profile, { width: 1320, height: 1000 });
  const { page, pageErrors } = await firstPage(run.browser);
  // The browser's stand-in for the program's question boxes: the camera-card question is agreed to.
  const questions = acceptQuestions(page);
  // This machine has no removable card; the program is told the card folder is one.
  await page.route("**/ipc/is_camera_card", async (route) => {
    const body = JSON.parse(route.request().postData() ?? "{}");
    await route.fulfill({ contentType: "application/json", body: JSON.stringify({ ok: body.path === card }) });
  });
  let shotNo = 0;
  const shot = (name) => page.screenshot({ path: join(shotsDir, `job-${String(++shotNo).padStart(2, "0")}-${name}.png`), fullPage: true });
  await page.clock.install();
  await openPage(page, url);
  const rail = page.getByRole("navigation", { name: "Mavikord" });
  await rail.waitFor();

  // The first-start question, saved as it was answered ("auto" is stored as "both").
  await page.getByRole("heading", { name: "What do you shoot?" }).waitFor();
  await shot("first-start");
  await page.getByRole("radio", { name: /^Stills/ }).check();
  await page.getByRole("region", { name: "What do you shoot?" }).getByRole("button", { name: "Save", exact: true }).click();
  await page.getByRole("heading", { name: "What do you shoot?" }).waitFor({ state: "detached" });
  const prefsPath = join(home, ".local/share/com.querbalt.mavikord/prefs.json");
  await waitFor(() => existsSync(prefsPath), "prefs.json");
  const prefs = JSON.parse(readFileSync(prefsPath, "utf8"));
  check(prefs.asked === true && prefs.media === "stills", `the first-start answer is saved (${JSON.stringify(prefs)})`);
  await page.getByRole("radio", { name: /^Stills/ }).waitFor({ state: "detached" });

  // How cards are copied: asked on the start screen until answered.
  const copyQuestion = page.getByRole("region", { name: "How are your cards copied?" });
  await copyQuestion.getByRole("radio", { name: /^Mavikord's offload/ }).check();
  await copyQuestion.getByRole("button", { name: "Save", exact: true }).click();
  await copyQuestion.waitFor({ state: "detached" });
  const setupPath = join(home, ".local/share/com.querbalt.mavikord/offload-setup.json");
  await waitFor(() => existsSync(setupPath), "offload-setup.json");
  check(JSON.parse(readFileSync(setupPath, "utf8")).choice === "mavikord", "the copy-tool answer is saved");

  // The card, after its question; then the other folders without one.
  await page.getByRole("button", { name: "Add folders of photos and clips…" }).click();
  await typePaths(page, [card]);
  await page.getByRole("heading", { name: "card" }).waitFor();
  check(questions.length === 1 && questions[0].includes("card looks like a camera card"), "the card is added after the camera-card question");
  await shot("overview");

  // The set-up form of a new job: the photographer is kept for the next job, the crew in the job.
  const setup = page.getByRole("region", { name: "Set up this job" });
  await setup.getByLabel("Main photographer").fill("Ana Field");
  await setup.getByRole("button", { name: "Add someone" }).click();
  await setup.getByRole("textbox", { name: "Name" }).fill("Ben");
  check((await setup.textContent()).includes("4. Where the stills' metadata goes") && (await setup.textContent()).includes("5. What to tag"),
    "a stills job with keywords shows every section of the set-up");
  await page.clock.runFor(700);
  const creditsPath = join(home, ".local/share/com.querbalt.mavikord/credits.json");
  await waitFor(() => JSON.parse(readFileSync(creditsPath, "utf8")).creator === "Ana Field", "credits.json");
  check(true, "the main photographer is saved to credits.json");
  await setup.getByRole("button", { name: "Done" }).click();
  await setup.waitFor({ state: "detached" });
  const credit = page.getByRole("region", { name: "Credits & places" });
  check((await credit.textContent()).includes("Credit: Ana Field"), "the Credits card names the photographer");
  const deliver = page.getByRole("region", { name: "Deliver" });
  check(await deliver.getByRole("button", { name: "Backups and Capture One" }).isVisible(), "the Deliver card offers Backups and Capture One");
  check((await deliver.textContent()).includes("Stills: nothing saved into the files yet"), "the Deliver card says nothing is saved yet");
  await waitIdle(page);
  await deliver.locator("button:enabled", { hasText: "Shoot report" }).waitFor();
  check(true, "the shoot report is offered once there are files");
  await shot("set-up-done");
  await page.clock.runFor(1100);
  await waitFor(() => existsSync(jobFile), "the job file");
  const keys = Object.keys(JSON.parse(readFileSync(jobFile, "utf8")));
  check(keys[0] === "version" && keys[1] === "savedAt" && keys.at(-2) === "step" && keys.length === 59,
    `the job file stands at ${jobFile} with its keys in order (${keys.length})`);
  await waitFor(() => JSON.parse(readFileSync(jobFile, "utf8")).setupDone === true, "the closed set-up in the job file");
  const saved = JSON.parse(readFileSync(jobFile, "utf8"));
  check(saved.setupDone === true && saved.crew[0]?.name === "Ben" && saved.crew[0]?.role === "Photographer",
    `the set-up is closed and the crew saved in the job file (${JSON.stringify(saved.crew)})`);

  await rail.getByRole("button", { name: "Files & track" }).click();
  await page.getByRole("button", { name: "Add folder…" }).click();
  await typePaths(page, [copies, extra]);
  await waitIdle(page);
  check(questions.length === 1, "folders that aren't cards are added without a question");
  const table = page.getByRole("table", { name: "Cameras" });
  await table.waitFor();
  const cameraRows = await table.locator("tbody tr").allTextContents();
  check(cameraRows.some((r) => r.includes("Acme A7 (body SN4242)")), `the camera table shows the body (${cameraRows.join(" | ")})`);
  const dupes = page.getByRole("note", { name: "Duplicate shots" });
  check((await dupes.textContent()).startsWith("3 shots are here twice"), "the duplicate shots are counted once per group");
  const twinsNote = page.getByRole("note", { name: "JPEG twins" });
  check((await twinsNote.textContent()).startsWith("1 JPEG sits beside a raw"), "the JPEG twin shows");
  await page.getByText("It is shown as one card with its raw (RAW+JPG)").waitFor();
  check(true, "the photo pairing's pair is counted in the twins callout");
  await shot("files");
  await dupes.getByRole("button", { name: "Leave the extra copies out" }).click();
  await page.clock.runFor(1100);
  await waitFor(() => JSON.parse(readFileSync(jobFile, "utf8")).excluded.length === 3, "excluded in the job file");
  const excluded = JSON.parse(readFileSync(jobFile, "utf8")).excluded;
  check(excluded.every((p) => p.startsWith(copies)), `"Leave the extra copies out" writes the copies to excluded`);

  // The track.
  await page.getByRole("button", { name: "Add GPX files…" }).click();
  await typePaths(page, [join(media, "track.gpx")]);
  const trackLine = page.getByText(/^track\.gpx 24 points/);
  await trackLine.waitFor();
  check((await trackLine.textContent()).includes("2026-05-01 08:00:00 UTC to 2026-05-01 11:50:00 UTC"), "the track shows its points and UTC times");
  await shot("track");

  // A crew member's day file: whose it is comes from its author and is asked about; its release,
  // take and handover go into the job.
  await page.getByRole("button", { name: "Add a crew member's track…" }).click();
  await typePaths(page, [join(media, "crew-day.gpx")]);
  const whose = page.getByRole("note", { name: "Whose track is this?" });
  await whose.waitFor();
  check((await whose.locator("input").inputValue()) === "Ben & Co", "the crew track's carrier comes from its author");
  await shot("whose-track");
  await whose.getByRole("button", { name: "Done" }).click();
  await page.clock.runFor(1100);
  await waitFor(() => JSON.parse(readFileSync(jobFile, "utf8")).tracks.length === 2, "the crew track in the job file");
  const withCrew = JSON.parse(readFileSync(jobFile, "utf8"));
  check(withCrew.tracks[1].carriedBy === "Ben & Co", "the job file says who carried the crew track");
  check(withCrew.fieldReleases.length === 1 && withCrew.fieldReleases[0].name === "Ana Dee" && withCrew.fieldTakes[0]?.name === "C001",
    "the day file's release and take are in the job file");
  const kit = Object.values(withCrew.kitNotes)[0] ?? [];
  check(kit.length === 1 && kit[0].kit === "Acme A7" && kit[0].to === "Ben", `the handover is a kit note (${JSON.stringify(kit)})`);

  // The copy tool's set-up panel: its choice is saved at once.
  await page.getByRole("button", { name: "Set up OffShoot…" }).click();
  const offshoot = page.getByRole("region", { name: "Hand-off from OffShoot" });
  await offshoot.getByLabel("Add OffShoot copies to the open job without asking").check();
  const offshootPath = join(home, ".local/share/com.querbalt.mavikord/offshoot.json");
  await waitFor(() => JSON.parse(readFileSync(offshootPath, "utf8")).autoAdd === true, "offshoot.json");
  check(true, "the OffShoot choice is saved to offshoot.json");
  await shot("offshoot");
  await offshoot.getByLabel("Add OffShoot copies to the open job without asking").uncheck();

  // The watch: copies arriving over two checks raise no notice until a check sees them settled.
  await page.getByLabel("Watch for new cards").check();
  await page.waitForTimeout(800);
  const notice = page.getByText(/arrived in the job's folders/);
  copyFileSync(join(extra, "B001.JPG"), join(extra, "B101.JPG"));
  await page.clock.runFor(120_000);
  await page.waitForTimeout(800);
  copyFileSync(join(extra, "B002.JPG"), join(extra, "B102.JPG"));
  await page.clock.runFor(120_000);
  await page.waitForTimeout(800);
  check((await notice.count()) === 0, "no notice while the copies are still arriving");
  await page.clock.runFor(120_000);
  await notice.waitFor();
  check((await notice.textContent()) === "2 new files have arrived in the job's folders.", "the notice comes at the next stable check");
  await shot("watch");
  await page.getByRole("button", { name: "Later" }).click();
  await rail.getByRole("button", { name: "Camera clocks" }).click();
  await page.clock.runFor(1100);
  await waitFor(() => JSON.parse(readFileSync(jobFile, "utf8")).step === 1, "the open step in the job file");

  // Reload: the job is among the recent ones and opens as it was.
  await reloadPage(page);
  await rail.waitFor();
  const recent = page.getByRole("region", { name: "Recent jobs" });
  await recent.waitFor();
  check((await recent.textContent()).includes("card"), "Recent jobs lists the job after a reload");
  await shot("recent");
  await recent.getByRole("button", { name: "Open" }).click();
  await page.getByText(/^Step 2 of 9/).waitFor();
  check(true, "Open goes back to the step that was open");
  await rail.getByRole("button", { name: "Files & track" }).click();
  await page.getByRole("button", { name: "Add folder…" }).waitFor();
  await waitIdle(page);
  const folders = await page.locator(".folders li span").allTextContents();
  check(JSON.stringify(folders) === JSON.stringify([card, copies, extra]), `Open restores the folders (${folders.join(", ")})`);
  check((await page.getByRole("note", { name: "Duplicate shots" }).count()) === 0, "Open restores excluded: the copies stay out");
  await shot("reopened");

  // Merging another job leaves its file as it was.
  const otherDir = join(media, "other-job");
  spawnSync("mkdir", ["-p", otherDir]);
  const otherFile = join(otherDir, "mavikord-job.json");
  writeFileSync(otherFile, JSON.stringify({ version: 1, savedAt: "2026-05-03T10:00:00.000Z", folders: [extra, join(media, "elsewhere")],
    pins: [{ id: "p1", name: "Camp", lat: -1.3, lon: 36.8, paths: [] }] }, null, 1));
  const before = sha(otherFile);
  await page.getByRole("button", { name: "Merge a job…" }).click();
  await typePaths(page, [otherFile]);
  await page.getByText(/Merged "other-job" into this job\./).waitFor();
  await page.clock.runFor(1100);
  await page.waitForTimeout(500);
  check(sha(otherFile) === before, "merging leaves the other job's file unchanged (sha256)");
  await shot("merged");

  // A JSON file that isn't a job is refused with its sentence.
  const foreign = join(media, "foreign.json");
  writeFileSync(foreign, JSON.stringify({ hello: "world" }));
  // Ctrl+O waits while files are read: the merged folders are read first.
  await waitIdle(page);
  await page.keyboard.press("Control+o");
  await typePaths(page, [foreign]);
  await page.getByText(NOT_A_JOB).first().waitFor();
  check(true, "a foreign JSON gives the refusal sentence");
  await shot("foreign");

  check(pageErrors.length === 0, `no unhandled page errors${pageErrors.length ? `: ${pageErrors.join("; ")}` : ""}`);
}

finishRun(run, main, `screenshots in ${shotsDir}`);
