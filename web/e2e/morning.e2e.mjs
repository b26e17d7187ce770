// End to end: small things of a field day's morning through the real program's browser bridge in
// Debian's Chromium. The companion app's folder found in its usual place offers no "Forget it",
// one chosen by hand does, and forgetting it goes back to the usual one; in Browse a plain click
// and then a Ctrl-click select both pictures, and key 3 stars both.
//   node e2e/morning.e2e.mjs <path to mavikord> <folder for screenshots>
// Exits 77 (skipped) when the program, Chromium, ffmpeg or exiftool is missing.
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { answerStartQuestions, check, finishRun, firstPage, launchChromium, openPage, requireTools, serveProgram, sh, startRun, typePaths, waitFor } from "./harness.mjs";

requireTools(["ffmpeg", "exiftool"]);

const media = mkdtempSync(join(tmpdir(), "mavikord-e2e-morning-"));
const run = startRun({
  limitMs: 150_000, homePrefix: "mavikord-e2e-morning-home-", what: "the morning run",
  beforeCleanUp: () => rmSync(media, { recursive: true, force: true }),
});
const { program, shotsDir, home, profile } = run;

function makeStill(folder, name, taken) {
  const path = join(folder, name);
  sh("ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=green:s=64x48", "-frames:v", "1", path);
  sh("exiftool", "-q", "-overwrite_original", "-Make=Nikon", "-Model=Z 8", `-DateTimeOriginal=${taken}`, path);
  return path;
}

async function main() {
  const card = join(media, "card");
  mkdirSync(card, { recursive: true });
  makeStill(card, "DSC_0001.JPG", "2026:05:01 10:00:00");
  makeStill(card, "DSC_0002.JPG", "2026:05:01 10:00:05");
  // The companion app's folder where its cloud drive puts it, and another chosen by hand.
  const usual = join(home, "iCloudDrive", "iCloud~com~querbalt~mavikord~field", "Documents");
  mkdirSync(join(usual, "Days"), { recursive: true });
  const chosen = join(media, "Field sync");
  mkdirSync(join(chosen, "Days"), { recursive: true });

  const served = await serveProgram(program, home, (c) => (run.child = c));
  run.browser = await launchChromium(profile, { width: 1320, height: 1000 });
  const { page, pageErrors } = await firstPage(run.browser);
  page.on("dialog", (d) => void d.accept());
  let shotNo = 0;
  const shot = (name) => page.screenshot({ path: join(shotsDir, `morning-${String(++shotNo).padStart(2, "0")}-${name}.png`), fullPage: true });
  await openPage(page, served.url);
  await answerStartQuestions(page);
  await page.getByRole("button", { name: "Add folders of photos and clips…" }).click();
  await typePaths(page, [card]);
  await page.getByRole("heading", { name: "card" }).waitFor();

  // The usual folder: read, but nothing was chosen, so there is nothing to forget.
  const rail = page.getByRole("navigation", { name: "Mavikord" });
  await rail.getByRole("button", { name: "Files & track" }).click();
  const note = page.locator(".field-note");
  await note.getByText(`Mavikord Field: days are read from ${usual}.`).waitFor();
  check(await note.getByRole("button", { name: "Forget it" }).count() === 0, "the folder found in its usual place offers no \"Forget it\"");
  await shot("usual-folder");
  await note.getByRole("button", { name: "Choose another folder…" }).click();
  await typePaths(page, [chosen]);
  await note.getByText(`Mavikord Field: days are read from ${chosen}.`).waitFor();
  await note.getByRole("button", { name: "Forget it" }).click();
  await note.getByText(`Mavikord Field: days are read from ${usual}.`).waitFor();
  await note.getByRole("button", { name: "Forget it" }).waitFor({ state: "detached" });
  check(true, "a folder chosen by hand offers \"Forget it\", which goes back to the usual folder");
  await shot("forgotten");

  // Browse: a plain click, a Ctrl-click, then 3 stars for both.
  await rail.getByRole("button", { name: "Browse & map" }).click();
  await page.getByRole("heading", { name: "Browse the job" }).waitFor();
  const cells = page.getByRole("group", { name: "Pictures" }).getByRole("button");
  await cells.filter({ hasText: "DSC_0001.JPG" }).click();
  await cells.filter({ hasText: "DSC_0002.JPG" }).click({ modifiers: ["Control"] });
  await page.getByText("2 selected", { exact: false }).waitFor();
  await page.keyboard.press("3");
  const jobFile = join(home, "Pictures", "Mavikord", "card", "mavikord-job.json");
  const picks = () => {
    try {
      return JSON.parse(readFileSync(jobFile, "utf8")).picks ?? {};
    } catch {
      return {};
    }
  };
  await waitFor(() => Object.keys(picks()).length === 2, "both pictures' stars in the job file");
  const got = picks();
  check(Object.values(got).every((n) => n === 3), `a plain click then a Ctrl-click: both pictures get the stars (${JSON.stringify(got)})`);
  await shot("starred");
  check(pageErrors.length === 0, `no page errors (${pageErrors.join(" | ")})`);
}

finishRun(run, main, `screenshots in ${shotsDir}`);
