// End to end: Pick selects on DNGs and JPEGs through the real program's browser bridge in
// Debian's Chromium. A DNG whose embedded JPEG is 400,000 bytes is shown from the cut JPEG, one of
// 120,000 bytes from a full-size preview made into "<previews>/full"; stars, discard, accept and
// undo through the keys; Escape with unsaved stars asks; Save stars writes XMP:Rating that
// exiftool reads back; Copy selects copies the starred stills' previews byte for byte.
//   node e2e/picking.e2e.mjs <path to mavikord> <folder for screenshots>
// Exits 77 (skipped) when the program, Chromium, ffmpeg, exiftool or python3 is missing.
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import {
  answerStartQuestions, check, finishRun, firstPage, launchChromium, openPage, requireTools, runFromPalette, serveProgram, sh, startRun,
  typePaths, waitFor,
} from "./harness.mjs";

requireTools(["ffmpeg", "exiftool", "python3"]);

const run = startRun({ limitMs: 300_000, homePrefix: "mavikord-e2e-picking-home-", what: "the picking run" });
const { program, shotsDir, home, profile } = run;
const makeDng = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "tests", "support", "make_dng.py");
const media = mkdtempSync(join(home, "media-"));
const shoot = join(media, "shoot");
const previews = join(media, "job", "previews");
const exportsDir = join(media, "job", "exports");
const big = join(shoot, "A_big.dng");
const small = join(shoot, "B_small.dng");
const jpegC = join(shoot, "C.JPG");
const jpegD = join(shoot, "D.JPG");
// Starred while picking, then its tagging failed: the failed record keeps its stars.
const jpegE = join(shoot, "E.JPG");
const sha = (p) => createHash("sha256").update(readFileSync(p)).digest("hex");

function makeMedia() {
  mkdirSync(shoot, { recursive: true });
  mkdirSync(previews, { recursive: true });
  mkdirSync(exportsDir, { recursive: true });
  const embedded = join(media, "embedded.jpg");
  sh("ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x480", "-frames:v", "1", embedded);
  sh("python3", makeDng, big, "--cfa", "--size", "64x48", "--make", "Acme", "--model", "Acme R1", "--preview", `${embedded}:400000`);
  sh("python3", makeDng, small, "--cfa", "--size", "64x48", "--make", "Acme", "--model", "Acme R1", "--preview", `${embedded}:120000`);
  [jpegC, jpegD, jpegE].forEach((p, i) => sh("ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", `color=c=${["red", "blue", "green"][i]}:s=320x240`, "-frames:v", "1", p));
  [[big, "09:00:00"], [small, "09:00:10"], [jpegC, "09:00:20"], [jpegD, "09:00:30"], [jpegE, "09:00:40"]].forEach(([p, t]) =>
    sh("exiftool", "-q", "-overwrite_original", "-Make=Acme", "-Model=Acme R1", `-DateTimeOriginal=2026:10:02 ${t}`, p));
  writeFileSync(join(previews, "mavikord-keywords.json"), JSON.stringify({
    tags: { [jpegE]: { keywords: [], caption: "", approved: false, written: false, rating: 2, error: "Gemini didn't answer in time." } },
    previews: {}, brief: "", prompt: "", promptFrom: "general", transcripts: {},
  }, null, 2));
  const jobFile = join(media, "job", "mavikord-job.json");
  writeFileSync(jobFile, JSON.stringify({
    version: 1, savedAt: "2026-10-02T12:00:00.000Z", folders: [shoot], outDir: previews, exportDir: exportsDir, step: 5, pickFirst: true, rawWriteOk: true,
    picks: { [jpegE]: 2 },
  }, null, 1));
  return jobFile;
}

const keywordsFile = () => {
  const f = join(previews, "mavikord-keywords.json");
  return existsSync(f) ? JSON.parse(readFileSync(f, "utf8")) : { previews: {} };
};
const rating = (p) => sh("exiftool", "-s3", "-n", "-XMP:Rating", p).trim();

async function main() {
  const jobFile = makeMedia();
  const { url } = await serveProgram(program, home, (c) => (run.child = c));
  run.browser = await launchChromium(profile, { width: 1320, height: 1000 });
  const { page, pageErrors } = await firstPage(run.browser);
  // The browser's stand-in for the program's question boxes: each one is agreed to.
  page.on("dialog", (d) => void d.accept());
  const shot = (name) => page.screenshot({ path: join(shotsDir, `picking-${name}.png`) });
  await openPage(page, url);
  await page.getByRole("navigation", { name: "Mavikord" }).waitFor();
  await answerStartQuestions(page);
  await page.keyboard.press("Control+o");
  await typePaths(page, [jobFile]);
  const all = [big, small, jpegC, jpegD, jpegE];
  await waitFor(() => all.every((p) => keywordsFile().previews[p]?.preview), "every still's preview");

  await runFromPalette(page, "Pick selects");
  const picker = page.getByRole("dialog", { name: "Pick selects" });
  await picker.waitFor();
  const bar = picker.locator(".picker-bar");
  const mainImg = picker.locator(".picker-frame.main img");
  await waitFor(async () => (await bar.textContent()).includes("1 of 5"), "the picker opens on the first frame");
  // The 400,000-byte embedded JPEG is cut out of the raw and shown itself.
  await waitFor(async () => decodeURIComponent((await mainImg.getAttribute("src")) ?? "").includes("pick-full"), "the large embedded JPEG shown from its cut");
  await shot("cut");
  await page.keyboard.press("3");
  await waitFor(async () => (await bar.textContent()).includes("2 of 5"), "three stars, then the next frame");
  // The 120,000-byte one is too small to judge focus: a full-size preview is made instead.
  await waitFor(async () => decodeURIComponent((await mainImg.getAttribute("src")) ?? "").includes(join(previews, "full")), "the small one shown from a full-size preview");
  const made = readdirSync(join(previews, "full"));
  check(made.length === 1, `one full-size preview made in <previews>/full (${made})`);
  await page.keyboard.press("5");
  await waitFor(async () => (await bar.textContent()).includes("3 of 5"), "five stars, then the next frame");
  await page.keyboard.press("x");
  await waitFor(async () => (await bar.textContent()).includes("1 rejected"), "x discards");
  await page.keyboard.press("p");
  await waitFor(async () => (await bar.textContent()).includes("4 starred · 1 rejected · 0 unrated"), "p accepts with one star");
  await page.keyboard.press("Control+z");
  await waitFor(async () => (await bar.textContent()).includes("3 starred · 1 rejected · 1 unrated"), "Ctrl+Z undoes the accept");
  await shot("marked");

  await page.keyboard.press("Escape");
  const ask = page.getByRole("dialog", { name: "Save the stars into the files?" });
  await ask.waitFor();
  check((await ask.textContent()).includes("3 frames have stars that are only in this job so far."), "Escape with unsaved stars asks");
  await ask.getByRole("button", { name: "Keep picking" }).click();
  await picker.getByRole("button", { name: "Save stars to 3 files" }).click();
  await waitFor(async () => (await bar.textContent()).includes("Stars saved"), "the stars saved").catch(async (e) => {
    await shot("not-saved");
    throw e;
  });
  check(rating(big) === "3" && rating(small) === "5", `exiftool reads the stars back (${rating(big)}, ${rating(small)})`);
  check(rating(jpegD) === "", "an unrated frame gets no rating");
  check(rating(jpegE) === "2", "the stars of a still whose tagging failed are saved too");

  // The unrated frame goes to the Trash; the one starred before its tagging failed stays.
  await picker.getByRole("button", { name: "Move unrated to Trash…" }).click();
  const trash = page.getByRole("dialog", { name: "Move 1 frame to the Trash?" });
  await trash.waitFor();
  await trash.getByRole("button", { name: "Move to Trash" }).click();
  const trashed = join(home, ".local", "share", "Trash", "files", "D.JPG");
  await waitFor(() => existsSync(trashed) && !existsSync(jpegD), "the unrated frame in the Trash");
  check(existsSync(jpegE) && existsSync(jpegC), "the starred and the discarded frames stay where they are");
  await shot("trashed");
  await picker.getByRole("button", { name: "Done" }).click();
  await picker.waitFor({ state: "detached" });
  await page.getByRole("status").getByRole("button", { name: "Put back" }).click();
  await waitFor(() => existsSync(jpegD) && !existsSync(trashed), "Put back returns the frame");

  // Copy selects: the stills with three stars and up, byte for byte their previews.
  await runFromPalette(page, "Deliver stills");
  await page.getByRole("combobox", { name: "Selects" }).selectOption("3");
  await page.getByRole("button", { name: "Copy 2 preview JPEGs" }).click();
  const folder = join(exportsDir, "Selects 3★+");
  await waitFor(() => existsSync(folder) && readdirSync(folder).length === 2, "two selects copied");
  const rec = keywordsFile().previews;
  const want = [rec[big].preview, rec[small].preview].map(sha).sort();
  const got = readdirSync(folder).map((f) => sha(join(folder, f))).sort();
  check(JSON.stringify(got) === JSON.stringify(want), "the selects are their previews byte for byte");
  await shot("selects");
  check(!pageErrors.length, `no page errors (${pageErrors.join("; ")})`);
}

finishRun(run, main, `screenshots in ${shotsDir}`);
