// End to end: Save keywords through the real program's browser bridge in Debian's Chromium, on
// JPEGs and a TIFF named .NEF in a job that writes sidecars for raws: "keep" then "replace"
// keywords, the raw left byte for byte, a still that vanished after the scan diagnosed and then
// written on Retry, Restore all originals putting every file back as it was, and Delete backups
// leaving no "_original" behind; then the one frame without stars moved to the Trash from the
// palette and put back byte for byte; last, a day file's releases saved into the stills with the
// credits, beside the approved keywords.
//   node e2e/write.e2e.mjs <path to mavikord> <folder for screenshots>
// Exits 77 (skipped) when the program, Chromium, ffmpeg or exiftool is missing.
import { createHash } from "node:crypto";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  answerStartQuestions, check, finishRun, firstPage, launchChromium, openPage, requireTools, runFromPalette, serveProgram, sh, startRun,
  typePaths, waitFor,
  acceptQuestions,
} from "./harness.mjs";

requireTools(["ffmpeg", "exiftool"]);

const media = mkdtempSync(join(tmpdir(), "mavikord-e2e-write-"));
const run = startRun({
  limitMs: 300_000, homePrefix: "mavikord-e2e-write-home-", what: "the write run",
  beforeCleanUp: () => rmSync(media, { recursive: true, force: true }),
});
const { program, shotsDir, home, profile } = run;
const shoot = join(media, "shoot");
const jobDir = join(media, "job");
const before = join(media, "before");
const K1 = join(shoot, "K1.JPG");
const K2 = join(shoot, "K2.JPG");
const K3 = join(shoot, "K3.JPG");
const R1 = join(shoot, "R1.NEF");
// No tag record and no stars: the frame picking hands to the Trash.
const K4 = join(shoot, "K4.JPG");
const sha = (p) => createHash("sha256").update(readFileSync(p)).digest("hex");

/** The file's keywords as exiftool reads them. */
const subjects = (p) => {
  const [row] = JSON.parse(sh("exiftool", "-j", "-XMP-dc:Subject", p));
  return [row.Subject ?? []].flat().map(String);
};

function makeMedia() {
  mkdirSync(shoot, { recursive: true });
  mkdirSync(join(jobDir, "previews"), { recursive: true });
  mkdirSync(before);
  for (const [p, colour] of [[K1, "red"], [K2, "green"], [K3, "blue"], [K4, "yellow"]]) {
    sh("ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", `color=c=${colour}:s=64x48`, "-frames:v", "1", p);
  }
  // No camera raws here: a TIFF under a raw name stands for one.
  const tif = join(media, "r1.tif");
  sh("ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:s=64x48", "-frames:v", "1", tif);
  renameSync(tif, R1);
  sh("exiftool", "-q", "-overwrite_original", "-Make=Acme", "-Model=Acme A7", "-DateTimeOriginal=2026:10:02 09:00:00", "-OffsetTimeOriginal=+03:00", K1, K2, K3, R1);
  sh("exiftool", "-q", "-overwrite_original", "-GPSLatitude*=-1.28641", "-GPSLongitude*=36.81723", K3);
  sh("exiftool", "-q", "-overwrite_original", "-XMP-dc:Subject=sunset", "-XMP-dc:Subject=LR pick", K1);
  for (const p of [K1, K2, K3, K4]) copyFileSync(p, join(before, p.split("/").pop()));
  const tag = (keywords, caption) => ({ keywords, caption, approved: true, rating: 3 });
  writeFileSync(join(jobDir, "previews", "mavikord-keywords.json"), JSON.stringify({
    tags: { [K1]: tag(["Sunset", "beach"], "Waves at dawn."), [K2]: tag(["meadow"], ""), [K3]: tag(["weaver"], "A weaver at its nest."), [R1]: tag(["raw word"], "") },
    previews: {}, brief: "", prompt: "", promptFrom: "general", transcripts: {},
  }, null, 2));
  const jobFile = join(jobDir, "mavikord-job.json");
  writeFileSync(jobFile, JSON.stringify({
    version: 1, savedAt: "2026-10-02T12:00:00.000Z", folders: [shoot], outDir: join(jobDir, "previews"),
    exportDir: join(jobDir, "exports"), stillWrite: "sidecar", keywordMode: "keep", includeCaptions: true, step: 7,
    picks: { [K1]: 3, [K2]: 3, [K3]: 3, [R1]: 3 },
  }, null, 1));
  return jobFile;
}

async function main() {
  const jobFile = makeMedia();
  const rawSha = sha(R1);
  const { url } = await serveProgram(program, home, (c) => (run.child = c));
  run.browser = await launchChromium(profile, { width: 1320, height: 1000 });
  const { page, pageErrors } = await firstPage(run.browser);
  // The browser's stand-in for the program's question boxes: each one is agreed to.
  const questions = acceptQuestions(page);
  let shotNo = 0;
  const shot = (name) => page.screenshot({ path: join(shotsDir, `write-${String(++shotNo).padStart(2, "0")}-${name}.png`), fullPage: true });
  await openPage(page, url);
  const rail = page.getByRole("navigation", { name: "Mavikord" });
  await rail.waitFor();
  await answerStartQuestions(page);
  await page.getByRole("heading", { name: "What do you shoot?" }).waitFor({ state: "detached" });

  await page.keyboard.press("Control+o");
  await typePaths(page, [jobFile]);
  const saveButton = page.getByRole("button", { name: "Save to 4 files" });
  await saveButton.waitFor();
  await shot("opened");

  // A still that goes away after the scan: its folder is there, the file is not.
  renameSync(K2, join(media, "K2-away.JPG"));
  await saveButton.click();
  const failures = page.getByRole("region", { name: "Files the keywords couldn't be written to" });
  await failures.waitFor();
  const failureText = await failures.textContent();
  check(failureText.includes("Why: The file isn't where Mavikord last saw it.") && failureText.includes("Files & track"),
    `the vanished still gets the missing-file diagnosis (${failureText})`);
  await shot("missing");
  // The failure list comes before the run's last work (reading the stills again, protecting positions).
  await page.getByText("Writing keywords", { exact: false }).waitFor({ state: "detached" });
  const k1 = subjects(K1);
  check(JSON.stringify(k1) === JSON.stringify(["sunset", "LR pick", "beach"]), `"keep" adds only what is new and keeps the other app's words (${k1})`);
  check(sha(R1) === rawSha, "sidecar mode leaves the .NEF byte for byte (sha256)");
  const [gps] = JSON.parse(sh("exiftool", "-j", "-n", "-Composite:GPSLatitude", "-Composite:GPSLongitude", K3));
  check(gps.GPSLatitude === -1.3 && gps.GPSLongitude === 36.8,
    `a still whose saved caption mentions a nest keeps only a rounded position in the file (${JSON.stringify(gps)})`);
  const side = join(shoot, "R1.xmp");
  check(existsSync(side) && subjects(side).includes("raw word"), "the raw's keywords are in R1.xmp beside it");

  renameSync(join(media, "K2-away.JPG"), K2);
  await failures.getByRole("button", { name: "Retry this file" }).click();
  await failures.waitFor({ state: "detached" });
  check(subjects(K2).includes("meadow"), "Retry writes the still once it is back");
  await page.getByText("Everything approved is saved.").waitFor();
  await shot("saved");

  await page.getByRole("radio", { name: /^Replace them/ }).check();
  const again = page.getByRole("button", { name: "Save to 1 file" });
  await again.waitFor();
  await again.click();
  await page.getByText("Everything approved is saved.").waitFor();
  const replaced = subjects(K1);
  check(JSON.stringify(replaced) === JSON.stringify(["sunset", "beach"]), `"replace" takes out every keyword not approved (${replaced})`);
  await shot("replaced");

  await page.getByRole("button", { name: "Restore all originals" }).click();
  await page.getByRole("button", { name: "Save to 4 files" }).waitFor();
  check(questions.some((q) => q.startsWith("Put every raw file back as it was")), "Restore all originals asks first");
  for (const p of [K1, K2, K3]) {
    check(readFileSync(p).equals(readFileSync(join(before, p.split("/").pop()))), `${p.split("/").pop()} is byte for byte as before the first save`);
  }
  await shot("restored");

  await page.getByRole("button", { name: "Save to 4 files" }).click();
  await page.getByText("Everything approved is saved.").waitFor();
  check(readdirSync(shoot).some((n) => n.endsWith("_original")), "the save kept untouched copies again");
  await page.getByRole("button", { name: /^Delete \d+ backups?$/ }).click();
  await page.getByText("No backup copies yet.", { exact: false }).waitFor();
  const left = readdirSync(shoot).filter((n) => n.endsWith("_original"));
  check(left.length === 0, `Delete backups leaves no "_original" (${left.join(", ")})`);
  await shot("backups-deleted");

  // The Trash, from the palette: the frame without stars goes to the home Trash and comes back.
  await runFromPalette(page, "Move unrated");
  const trash = page.getByRole("dialog", { name: "Move 1 frame to the Trash?" });
  await trash.waitFor();
  await trash.getByText("that's 1 file", { exact: false }).waitFor();
  const trashText = await trash.textContent();
  // Sized as everywhere else on the page: a small file reads in bytes or KB, not as "1 MB".
  check(/1 frame has no stars and isn't discarded\. With nothing else, that's 1 file, [\d.]+ (bytes|KB), on this computer\./.test(trashText),
    `the dialog counts the one frame without stars, on this computer (${trashText})`);
  check(!trashText.includes("camera card"), "no card warning for files on this computer's disk");
  await shot("trash-asked");
  await trash.getByRole("button", { name: "Move to Trash" }).click();
  const banner = page.getByRole("status").filter({ hasText: "Moved 1 file to the Trash." });
  await banner.waitFor();
  const trashFiles = join(home, ".local/share/Trash/files");
  check(!existsSync(K4) && existsSync(join(trashFiles, "K4.JPG")), "K4.JPG is in the home Trash, no longer in the shoot");
  check(existsSync(join(home, ".local/share/Trash/info/K4.JPG.trashinfo")), "the Trash keeps where K4.JPG came from");
  check([K1, K2, K3, R1].every((p) => existsSync(p)), "starred frames stay where they are");
  await shot("trashed");
  await banner.getByRole("button", { name: "Put back" }).click();
  await banner.waitFor({ state: "detached" });
  check(existsSync(K4) && readFileSync(K4).equals(readFileSync(join(before, "K4.JPG"))), "Put back returns K4.JPG byte for byte");
  check(!existsSync(join(trashFiles, "K4.JPG")) && !existsSync(join(home, ".local/share/Trash/info/K4.JPG.trashinfo")),
    "nothing of K4.JPG is left in the Trash");
  await shot("put-back");

  // A day file from the companion app: a signed model release half an hour after the stills (shot
  // at 09:00 in UTC+3) and an unsigned property release from the evening, saved into the stills
  // with the credits while the keywords approved in the keywords file stay in them.
  const day = join(media, "ana-day.gpx");
  const release = (t, type, id, ref, extra) => `<wpt lat="-1.2864" lon="36.8172"><time>${t}</time><name>${ref}</name><type>mavikord-log:release-${type}</type>`
    + `<extensions><mk:id>${id}</mk:id><mk:ref>${ref}</mk:ref>${extra}</extensions></wpt>`;
  writeFileSync(day, '<?xml version="1.0"?><gpx version="1.1" creator="Mavikord Field" xmlns="http://www.topografix.com/GPX/1/1"'
    + ' xmlns:mk="https://example.invalid/field"><metadata><author><name>Ana Field</name></author></metadata>'
    + release("2026-10-02T06:30:00Z", "person", "rel-0001-aaaa", "MR-7", "<mk:person>Wanjiru K</mk:person><mk:signed>true</mk:signed>")
    + release("2026-10-02T20:00:00Z", "property", "rel-0002-bbbb", "PR-9", "<mk:subject>Lodge</mk:subject><mk:signed>false</mk:signed>")
    + '<trk><trkseg><trkpt lat="-1.2864" lon="36.8172"><time>2026-10-02T06:00:00Z</time></trkpt>'
    + '<trkpt lat="-1.2865" lon="36.8173"><time>2026-10-02T06:10:00Z</time></trkpt></trkseg></trk></gpx>');
  await rail.getByRole("button", { name: "Files & track" }).click();
  await page.getByRole("button", { name: "Add GPX files…" }).click();
  await typePaths(page, [day]);
  await rail.getByRole("button", { name: "Credits & places" }).click();
  const releases = page.getByRole("table", { name: "Releases" });
  await releases.waitFor();
  const releaseRows = await releases.locator("tbody tr").allTextContents();
  check(releaseRows.length === 2 && releaseRows[0].startsWith("MR-7") && releaseRows[1].includes("Not signed"),
    `the day file's releases are in the step (${releaseRows.join(" | ")})`);
  await page.getByRole("region", { name: "Credits", exact: true }).getByLabel("Photographer").fill("Ana Field");
  await shot("releases");
  await page.getByRole("button", { name: /^Save credits( and places)? to \d+ files$/ }).click();
  const plus = (p) => JSON.parse(sh("exiftool", "-j", "-G1", "-XMP-plus:all", "-XMP-dc:Creator", "-IFD0:Artist", p))[0];
  await waitFor(() => plus(K1)["IFD0:Artist"] === "Ana Field", "the credits in K1.JPG", 30_000);
  await page.getByText("Writing credits", { exact: false }).waitFor({ state: "detached" });
  for (const p of [K1, K2, K3]) {
    const t = plus(p);
    const ids = [t["XMP-plus:ModelReleaseID"]].flat();
    check(t["XMP-plus:ModelReleaseStatus"] === "Unlimited Model Releases" && ids.join() === "MR-7",
      `${p.split("/").pop()} carries the signed model release (${JSON.stringify(t)})`);
    check(t["XMP-plus:PropertyReleaseStatus"] === undefined && t["XMP-plus:PropertyReleaseID"] === undefined,
      `${p.split("/").pop()} gets no property release fields from a release that doesn't cover it`);
  }
  const untimed = plus(K4);
  check(untimed["XMP-plus:ModelReleaseStatus"] === undefined, "a still with no capture time gets no release fields, never \"None\"");
  const kept = subjects(K1);
  check(["sunset", "beach"].every((k) => kept.includes(k)), `the approved keywords stay in the file with the credits (${kept})`);
  check(subjects(K2).includes("meadow") && subjects(K3).includes("weaver"), "every still keeps its approved keywords");
  const [still] = JSON.parse(sh("exiftool", "-j", "-n", "-Composite:GPSLatitude", K3));
  check(still.GPSLatitude === -1.3, `the nest still's position stays rounded after the credits (${JSON.stringify(still)})`);
  const rawSide = plus(side);
  check(rawSide["XMP-plus:ModelReleaseStatus"] === "Unlimited Model Releases", "the raw's release fields go into its sidecar");
  await shot("releases-saved");
  check(sha(R1) === rawSha, "the .NEF is still byte for byte as it came (sha256) after every save, restore and trash");
  check(pageErrors.length === 0, `no unhandled page errors${pageErrors.length ? `: ${pageErrors.join("; ")}` : ""}`);
}



finishRun(run, main, `screenshots in ${shotsDir}`);
