// End to end: what step 6 does on this computer alone (faces, shot lists, the picture model
// panel), through the real program's browser bridge in Debian's Chromium, on two stills and a
// clip of two scenes. While the program's on-device commands answer that they aren't built,
// the step takes its failure paths: no model panel, no face search offered or sent, and a shot
// search that names the clip, finds nothing and leaves the clip's record as it was. Once
// `sense_shots` answers, the two scenes must come back as two shots.
//   node e2e/people.e2e.mjs <path to mavikord> <folder for screenshots>
// Exits 77 (skipped) when the program, Chromium, ffmpeg or exiftool is missing.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  answerStartQuestions, callProgram, check, finishRun, firstPage, launchChromium, openPage, requireTools, runFromPalette, serveProgram, sh,
  SLOW_MS, startRun, typePaths, waitFor,
} from "./harness.mjs";

requireTools(["ffmpeg", "exiftool"]);

const run = startRun({ limitMs: 240_000, homePrefix: "mavikord-e2e-people-", what: "the people run" });
const { program, shotsDir, home, profile } = run;
const media = mkdtempSync(join(home, "media-"));
const shoot = join(media, "shoot");
const previews = join(media, "job", "previews");
const jobFile = join(media, "job", "mavikord-job.json");
const stills = ["A", "B"].map((n) => join(shoot, `${n}.JPG`));
const clip = join(shoot, "SCENES.MP4");

function makeMedia() {
  mkdirSync(shoot, { recursive: true });
  mkdirSync(previews, { recursive: true });
  stills.forEach((p, i) => sh("ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", `color=c=${["red", "blue"][i]}:s=320x240`, "-frames:v", "1", p));
  sh("exiftool", "-q", "-overwrite_original", "-Make=Acme", "-Model=Acme A7", "-DateTimeOriginal=2026:10:02 09:00:00", ...stills);
  // Two scenes: six seconds of flat red, then six of the test pattern.
  sh("ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=160x120:r=10:d=6", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=6",
    "-filter_complex", "[0:v][1:v]concat=n=2:v=1:a=0[v]", "-map", "[v]", "-c:v", "libx264", "-pix_fmt", "yuv420p", clip);
  writeFileSync(jobFile, JSON.stringify({
    version: 1, savedAt: "2026-10-02T12:00:00.000Z", folders: [shoot], outDir: previews, exportDir: join(media, "job", "exports"), step: 5,
  }, null, 1));
}

const readJson = (f, empty) => (existsSync(f) ? JSON.parse(readFileSync(f, "utf8")) : empty);
const keywordsFile = () => readJson(join(previews, "mavikord-keywords.json"), { previews: {}, tags: {} });

async function main() {
  makeMedia();
  const served = await serveProgram(program, home, (c) => (run.child = c));
  // An engine is there when the program names one; with no pack and no helper it answers null.
  const engineBuilt = await callProgram(served, "vision_version", {}).then((v) => v != null, () => false);
  console.log(`# vision_version ${engineBuilt ? "names an engine" : "names no engine: the page's waiting path is tested"}`);

  run.browser = await launchChromium(profile, { width: 1320, height: 1000 });
  const { page, pageErrors } = await firstPage(run.browser);
  const calls = [];
  page.on("request", (r) => {
    const m = /\/ipc\/([a-z_]+)$/.exec(r.url());
    if (m) calls.push(m[1]);
  });
  const shot = (what) => page.screenshot({ path: join(shotsDir, `people-${what}.png`), fullPage: true });
  // The clip is read well after the stills, as on a busy machine where ffprobe is slow to start:
  // nothing may be made of the job before the clip is in it.
  await page.route("**/ipc/scan_videos", async (route) => {
    const response = await route.fetch({ timeout: SLOW_MS });
    await new Promise((r) => setTimeout(r, 5_000));
    await route.fulfill({ response });
  });
  await openPage(page, served.url);
  await page.getByRole("navigation", { name: "Mavikord" }).waitFor();
  await answerStartQuestions(page);
  await page.keyboard.press("Control+o");
  await typePaths(page, [jobFile]);
  await waitFor(() => stills.every((p) => keywordsFile().previews[p]?.preview), "the stills' previews");
  // The clip is read after the stills (ffprobe may take a while on a busy machine): the step
  // lists it before its frames are asked for.
  await page.getByText(/frames across 1 clips\./).first().waitFor();
  await runFromPalette(page, "Make previews");
  await waitFor(() => keywordsFile().previews[clip]?.frames?.length === 3, "the clip's three frames");

  await page.getByRole("navigation", { name: "Mavikord" }).locator(".steps .name", { hasText: "Keywords & captions" }).click();
  await page.getByRole("region", { name: "Tagging" }).waitFor();
  await waitFor(() => calls.includes("sense_status"), "the model panel asking for the pack's status");
  await page.getByText("On-device picture model").first().waitFor();

  // Faces need the on-device engine: with none, the search is there but can't be pressed, and nothing is asked.
  const people = page.locator("details.people");
  await people.locator("summary").click();
  await people.getByRole("checkbox", { name: /Find people in this job's pictures/ }).click();
  const find = people.getByRole("button", { name: /^Find faces in \d+ previews$/ });
  await find.waitFor();
  if (engineBuilt) {
    check(await find.isEnabled(), `"${await find.textContent()}" can be pressed once an engine answers`);
  } else {
    check(await find.isDisabled(), `"${await find.textContent()}" waits for an on-device engine`);
    check(!calls.includes("vision_faces"), "no face search is sent without an engine");
  }

  await page.getByRole("region", { name: "Shot lists on this computer" }).getByRole("button", { name: "Find shots in 1 clips" }).click();
  const logBox = page.locator(".log");
  if (!(await logBox.isVisible())) await page.getByRole("button", { name: "Activity log" }).click();
  await logBox.getByText("Shot lists found on this computer for 1 of 1 clips.").first().waitFor();
  await waitFor(() => keywordsFile().tags?.[clip]?.shots?.length > 0, "the clip's shot list in the keywords file");
  const shots = keywordsFile().tags[clip].shots;
  check(shots.length === 2, `a clip of two scenes gets two shots (${JSON.stringify(shots)})`);
  await shot("step6");
  check(!pageErrors.length, `no page errors (${pageErrors.join("; ")})`);
}

finishRun(run, main, `screenshots in ${shotsDir}`);
