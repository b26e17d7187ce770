// End to end: the Deliver step's video exports through the real program's browser bridge in
// Debian's Chromium. Clips made by ffmpeg with timecodes (29.97 drop-frame, 23.976, 25 fps UHD)
// and a 6-channel WAV in two folders become a job in the Files step; a CSV log is imported and
// applied; "Export 4 clips" writes every file into the chosen folder, the XMP sidecars beside
// the clips and one manifest per folder, each checked by its own reader.
//   node e2e/deliver.e2e.mjs <path to mavikord> <folder for screenshots>
// Exits 77 (skipped) when the program, Chromium, ffmpeg, exiftool, xmllint, jq or python3 is missing.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { check, finishRun, firstPage, launchChromium, openPage, requireTools, serveProgram, sh, SLOW_MS, startRun, typePaths, waitFor, waitIdle } from "./harness.mjs";

requireTools(["ffmpeg", "exiftool", "xmllint", "jq", "python3"]);

const media = mkdtempSync(join(tmpdir(), "mavikord-e2e-deliver-"));
const run = startRun({
  limitMs: 330_000, homePrefix: "mavikord-e2e-deliver-home-", what: "the deliver run",
  beforeCleanUp: () => rmSync(media, { recursive: true, force: true }),
});
const { program, shotsDir, home, profile } = run;
const cardA = join(media, "Shoot Día 1");
const cardB = join(media, "card B");
const out = join(media, "exports");
const logCsv = join(media, "slate.csv");

const video = (path, rate, size, tc, extra = []) =>
  sh("ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", `testsrc=size=${size}:rate=${rate}:duration=1`,
    "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-shortest", "-c:v", "mpeg4", "-q:v", "10", "-c:a", "aac",
    "-timecode", tc, ...extra, path);

function makeMedia() {
  mkdirSync(cardA, { recursive: true });
  mkdirSync(cardB, { recursive: true });
  mkdirSync(out);
  video(join(cardA, "A001C007.MOV"), "30000/1001", "320x180", "01:00:00;00");
  video(join(cardA, "B001C002.MOV"), "24000/1001", "320x180", "10:00:00:00");
  video(join(cardB, "C0001.MOV"), "25", "3840x2160", "00:00:10:00");
  sh("ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=220:duration=1", "-ac", "6", "-c:a", "pcm_s24le", join(cardB, "ZOOM0001.WAV"));
  sh("exiftool", "-q", "-overwrite_original", "-api", "QuickTimeUTC", "-CreateDate=2026:10:02 09:00:00", "-Make=Sony", "-Model=FX6", join(cardA, "A001C007.MOV"), join(cardA, "B001C002.MOV"), join(cardB, "C0001.MOV"));
  writeFileSync(logCsv, '\uFEFFClip,Scene,Shot,Take,Circled,Notes\r\na001c007,12,b,3,Y,"Boom in, ""twice"""\r\nZ999,1,,1,,\r\n');
}

/** The cells of a CSV as Python's csv module reads them. */
const pythonCells = (path) =>
  JSON.parse(sh("python3", "-c", "import csv,json,sys; print(json.dumps(list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8-sig')))))", path));

async function main() {
  makeMedia();
  const { url } = await serveProgram(program, home, (c) => (run.child = c));
  run.browser = await launchChromium(profile, { width: 1320, height: 1100 });
  const { page, pageErrors } = await firstPage(run.browser);
  page.on("dialog", (d) => void d.accept());
  let shotNo = 0;
  const shot = (name) => page.screenshot({ path: join(shotsDir, `deliver-${String(++shotNo).padStart(2, "0")}-${name}.png`), fullPage: true });
  await openPage(page, url);
  await page.getByRole("navigation", { name: "Mavikord" }).waitFor();

  await page.getByRole("heading", { name: "What do you shoot?" }).waitFor();
  await page.getByRole("radio", { name: /^Video/ }).check();
  await page.getByRole("region", { name: "What do you shoot?" }).getByRole("button", { name: "Save", exact: true }).click();
  const copyQuestion = page.getByRole("region", { name: "How are your cards copied?" });
  await copyQuestion.getByRole("radio", { name: /^Mavikord's offload/ }).check();
  await copyQuestion.getByRole("button", { name: "Save", exact: true }).click();
  await copyQuestion.waitFor({ state: "detached" });

  await page.getByRole("button", { name: "Add folders of photos and clips…" }).click();
  await typePaths(page, [cardA, cardB]);
  await waitIdle(page);
  await shot("job");

  await page.getByRole("navigation", { name: "Mavikord" }).locator(".steps .name", { hasText: "Deliver" }).click();
  const videoPart = page.getByRole("region", { name: "Video" });
  await videoPart.waitFor();
  await videoPart.getByText(/^4 clips\./).waitFor({ timeout: SLOW_MS });
  await shot("deliver");

  await videoPart.getByRole("button", { name: "Change…" }).click();
  await typePaths(page, [out]);
  await videoPart.getByText(out, { exact: true }).waitFor();

  const logs = videoPart.getByRole("region", { name: "On-set and sound logs" });
  await logs.getByRole("button", { name: "Import a log…" }).click();
  await typePaths(page, [logCsv]);
  await logs.getByText("slate.csv: 2 rows, columns Clip, Scene, Shot, Take, Circled, Notes.").waitFor();
  // The built-in camera report mapping fits this log; its Shot column is chosen by hand.
  await logs.locator("label.field", { hasText: /^Shot/ }).locator("select").selectOption("Shot");
  await logs.getByRole("button", { name: "Apply to the clips" }).click();
  await logs.getByText("1 rows didn't match a clip in this job.").waitFor();
  const logBox = page.locator(".log");
  if (!(await logBox.isVisible())) await page.getByRole("button", { name: "Activity log" }).click();
  await logBox.getByText("slate.csv: 1 clip matched, 1 rows not matched.").first().waitFor();
  await shot("log-applied");

  await videoPart.getByRole("checkbox", { name: /^XMP sidecars/ }).check();
  await videoPart.getByRole("checkbox", { name: /^Library manifest \(JSON\)/ }).check();
  await videoPart.getByRole("button", { name: "Export 4 clips" }).click();
  await logBox.getByText("Exported 4 clips.").first().waitFor({ timeout: SLOW_MS });
  await shot("exported");

  const written = readdirSync(out).sort();
  // The job is named after its first folder, "Shoot Día 1": the base keeps ASCII letters and digits.
  const base = "Shoot_Da_1";
  const names = written.map((n) => (n.startsWith(`${base}_`) ? n.slice(base.length + 1) : n));
  check(["shot-log.csv", "resolve-metadata.csv", "finalcut.fcpxml", "premiere.xml", "avid_29_97fps.ale", "avid_23_976fps.ale", "avid_25fps.ale"].every((n) => names.includes(n)),
    `every format is in the chosen folder (${written.join(", ")})`);
  const file = (n) => join(out, `${base}_${n}`);
  for (const x of ["finalcut.fcpxml", "premiere.xml"]) {
    const r = spawnSync("xmllint", ["--noout", file(x)], { encoding: "utf8" });
    check(r.status === 0 && r.stderr === "", `${x} is well-formed XML (${r.stderr.trim()})`);
  }
  const fcp = readFileSync(file("finalcut.fcpxml"), "utf8");
  check(fcp.includes('tcFormat="DF"') && fcp.includes("107999892/30000s"), "the 29.97 clip starts at 01:00:00;00 drop-frame in FCPXML");
  const rows = pythonCells(file("shot-log.csv"));
  const head = rows[0];
  const row = rows.slice(1).find((r) => r[0] === "A001C007.MOV");
  check(!!row && row[head.indexOf("Start TC")] === "01:00:00;00", `the shot log has the clip's start (${row && row[head.indexOf("Start TC")]})`);
  check(row[head.indexOf("Scene")] === "12B" && row[head.indexOf("Take")] === "3" && row[head.indexOf("Rating")] === "4",
    `the log's scene, take and circle reach the shot log (${row[head.indexOf("Scene")]}, ${row[head.indexOf("Take")]}, ${row[head.indexOf("Rating")]})`);
  check(row[head.indexOf("Field notes")] === 'Boom in, "twice"', "the log's note reads back whole through Python's csv");
  const ale = readFileSync(file("avid_25fps.ale"), "utf8");
  check(ale.includes("VIDEO_FORMAT\tCUSTOM") && ale.endsWith("\r\n"), "the UHD clip's ALE says CUSTOM and ends in CR LF");

  await waitFor(() => existsSync(join(cardA, "A001C007.xmp")), "the sidecar beside A001C007.MOV");
  const [side] = JSON.parse(sh("exiftool", "-j", "-G1", "-n", join(cardA, "A001C007.xmp")));
  check(side["XMP-xmp:Rating"] === 4, `the circled take's sidecar has 4 stars (${side["XMP-xmp:Rating"]})`);
  for (const folder of [cardA, cardB]) {
    const m = join(folder, "mavikord-manifest.json");
    check(existsSync(m), `a manifest beside the files in ${folder}`);
    const keys = sh("jq", "-c", "keys_unsorted", m).trim();
    check(keys === '["mavikord","folder","job","files"]', `the manifest's keys are in order (${keys})`);
    const f = sh("jq", "-r", ".folder", m).trim();
    check(f === folder, "each manifest names its own folder");
  }
  // A file that names no camera (the sound recorder's WAV) has no camera in the manifest and an
  // empty Camera cell in its ALE; a clip that names one keeps it.
  const entries = [cardA, cardB].flatMap((folder) => JSON.parse(readFileSync(join(folder, "mavikord-manifest.json"), "utf8")).files);
  const entry = (n) => entries.find((e) => e.fileName === n);
  check(entry("ZOOM0001.WAV") && !("camera" in entry("ZOOM0001.WAV")), `the WAV has no camera in the manifest (${JSON.stringify(entry("ZOOM0001.WAV"))})`);
  check(entry("C0001.MOV")?.camera === "Sony FX6", `a clip keeps its camera in the manifest (${entry("C0001.MOV")?.camera})`);
  const aleCells = written.filter((n) => n.endsWith(".ale")).flatMap((n) => {
    const lines = readFileSync(join(out, n), "utf8").split("\r\n");
    const columns = lines[lines.indexOf("Column") + 1].split("\t");
    return lines.slice(lines.indexOf("Data") + 1).filter(Boolean).map((l) => {
      const cells = l.split("\t");
      return [cells[0], cells[columns.indexOf("Camera")]];
    });
  });
  const cameraCell = new Map(aleCells);
  check(cameraCell.get("ZOOM0001.WAV") === "" && cameraCell.get("C0001.MOV") === "Sony FX6",
    `the ALE's Camera column: empty for the WAV, the camera for a clip (${JSON.stringify(aleCells)})`);
  await shot("files");
  check(pageErrors.length === 0, `no page errors (${pageErrors.join("; ")})`);
}

finishRun(run, main, `screenshots in ${shotsDir}`);
