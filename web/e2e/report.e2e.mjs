// End to end: the shoot report of a job made from real stills, a clip and a GPX track near a tide
// gauge, through the real program's browser bridge in Debian's Chromium: both days with light and
// tides, a thumbnail for every file, the file beside the job, opened through the program's opener,
// "Save as PDF…" reaching the print command, and the written page itself in screen and print media.
//   node e2e/report.e2e.mjs <path to mavikord> <folder for screenshots>
// Exits 77 (skipped) when the program, Chromium, ImageMagick, ffmpeg, exiftool or jq is missing.
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { acceptedGauges } from "../scripts/build-tides.mjs";
import {
  answerStartQuestions, check, finishRun, firstPage, launchChromium, openPage, requireTools, runFromPalette, serveOrSkip,
  sh, SLOW_MS, startRun, typePaths, waitFor, waitIdle,
} from "./harness.mjs";

requireTools(["convert", "ffmpeg", "exiftool", "jq"]);

const media = mkdtempSync(join(tmpdir(), "mavikord-e2e-report-"));
const run = startRun({
  limitMs: 300_000, homePrefix: "mavikord-e2e-report-home-", what: "the shoot report run",
  beforeCleanUp: () => rmSync(media, { recursive: true, force: true }),
});
const { shotsDir, home, profile } = run;
const card = join(media, "coast");
const dcim = join(card, "DCIM", "100CANON");
const opened = join(media, "opened.log");

function makeMedia(lat, lon) {
  mkdirSync(dcim, { recursive: true });
  const stills = [
    ["IMG_0001.JPG", "2026:07:01 09:10:00", "skyblue"],
    ["IMG_0002.JPG", "2026:07:01 12:30:00", "sandybrown"],
    ["IMG_0003.JPG", "2026:07:02 08:45:00", "seagreen"],
    ["IMG_0004.JPG", null, "grey"],
  ];
  for (const [name, time, colour] of stills) {
    const path = join(dcim, name);
    sh("convert", "-size", "640x426", `xc:${colour}`, "-fill", "white", "-draw", "circle 320,213 320,300", path);
    const tags = ["-overwrite_original", "-Make=Canon", "-Model=Canon EOS R5", "-SerialNumber=012345"];
    if (time) tags.push(`-DateTimeOriginal=${time}`, `-GPSLatitude=${Math.abs(lat)}`, `-GPSLatitudeRef=${lat < 0 ? "S" : "N"}`,
      `-GPSLongitude=${Math.abs(lon)}`, `-GPSLongitudeRef=${lon < 0 ? "W" : "E"}`);
    sh("exiftool", ...tags, path);
  }
  sh("ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=duration=3:size=320x240:rate=25", "-metadata",
    "creation_time=2026-07-02T10:00:00Z", "-c:v", "mpeg4", join(dcim, "MVI_0005.MP4"));
  // A walk along the shore on the first day: 13 points, about 3 km.
  const pts = Array.from({ length: 13 }, (_, k) =>
    `<trkpt lat="${(lat + k * 0.002).toFixed(6)}" lon="${(lon + k * 0.001).toFixed(6)}"><time>2026-07-01T${String(8 + Math.floor(k / 2)).padStart(2, "0")}:${k % 2 ? "30" : "00"}:00Z</time></trkpt>`);
  writeFileSync(join(media, "walk.gpx"), `<?xml version="1.0"?><gpx version="1.1" creator="test"><trk><trkseg>${pts.join("")}</trkseg></trk></gpx>`);
  // The opener the program runs for a report: it only notes what it was asked to open.
  const opener = join(media, "opener.sh");
  writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`);
  chmodSync(opener, 0o755);
  return opener;
}

async function main() {
  // A gauge with a real tide, and the shoot a kilometre from it.
  const gauge = acceptedGauges().find((s) => s.latitude > 45 && s.latitude < 55 && s.harmonic_constituents.find((c) => c.name === "M2")?.amplitude > 1);
  const lat = gauge.latitude + 0.005, lon = gauge.longitude + 0.005;
  const opener = makeMedia(lat, lon);
  const served = await serveOrSkip(run, { MAVIKORD_OPENER: opener });
  run.browser = await launchChromium(profile, { width: 1320, height: 1000 });
  const { page, pageErrors } = await firstPage(run.browser);
  page.on("dialog", (d) => void d.accept());
  let shotNo = 0;
  const shot = (p, name) => p.screenshot({ path: join(shotsDir, `report-${String(++shotNo).padStart(2, "0")}-${name}.png`), fullPage: true });
  await openPage(page, served.url);
  await answerStartQuestions(page);
  await page.getByRole("button", { name: "Add folders of photos and clips…" }).click();
  await typePaths(page, [card]);
  await page.getByRole("heading", { name: "coast" }).waitFor();
  await waitIdle(page);
  const rail = page.getByRole("navigation", { name: "Mavikord" });
  await rail.getByRole("button", { name: "Files & track" }).click();
  await page.getByRole("button", { name: "Add GPX files…" }).click();
  await typePaths(page, [join(media, "walk.gpx")]);
  await page.getByText(/^walk\.gpx 13 points/).waitFor();
  const jobFile = join(home, "Pictures", "Mavikord", "coast", "mavikord-job.json");
  await waitFor(() => existsSync(jobFile), "the job file");
  await shot(page, "job");

  // From the palette, as from the overview's button: both make the report.
  await runFromPalette(page, "Make a shoot report");
  const reportPath = join(home, "Pictures", "Mavikord", "coast", "exports", "coast shoot report.html");
  try {
    await waitFor(() => existsSync(opened) && readFileSync(opened, "utf8").includes(reportPath), "the report opened through the opener", SLOW_MS * 2);
  } catch (e) {
    await page.getByRole("button", { name: "Activity log" }).click().catch(() => {});
    await shot(page, "not-made");
    console.error(await page.locator("body").textContent().then((t) => t.slice(-1500)));
    throw e;
  }
  check(existsSync(reportPath), `the report is written beside the exports (${reportPath})`);
  await shot(page, "made");
  const html = readFileSync(reportPath, "utf8");

  // The summary for other programs, read with jq.
  const json = /<script type="application\/json" id="mavikord-summary">([^<]*)<\/script>/.exec(html)?.[1];
  check(!!json, "the page embeds the summary");
  const summaryFile = join(media, "summary.json");
  writeFileSync(summaryFile, json);
  const counts = sh("jq", "-r", '.days[] | "\\(.day) \\(.files) \\(.clips) \\(.stills)"', summaryFile).trim();
  check(counts === "2026-07-01 2 0 2\n2026-07-02 2 1 1", `the summary's day counts (${JSON.stringify(counts)})`);
  check(sh("jq", "-r", ".days[0].track.points", summaryFile).trim() === "13", "the summary names the day's track points");

  // The page itself, in the browser.
  const report = await run.browser.newPage();
  await report.goto(pathToFileURL(reportPath).href);
  const days = report.locator("section.day");
  check(await days.count() === 3, "two dated days and one undated section");
  check((await days.nth(2).locator("h2").textContent()) === "No date", "No date comes last");
  for (const k of [0, 1]) {
    const text = await days.nth(k).textContent();
    check(/Light at [^:]+: Sunrise [^(]+ \(\d+° [NESW]+\)/.test(text), `day ${k + 1} has its light line (${text.slice(0, 400)})`);
    check(/Tides: (High|Low) .*Tide gauge, <1 km away; heights relative to mean sea level/.test(text), `day ${k + 1} has its tide line`);
  }
  check(/Travelled: \d\.\d km on the recorded track/.test(await days.nth(0).textContent()), "the first day tells the distance travelled");
  check(!/Light|Tides:|Travelled:/.test(await days.nth(2).textContent()), "the undated section has no light, tides or travel");
  // Stills are thumbnailed from themselves; a clip only from a preview, which this job has not made.
  const figures = await report.locator("figure").count();
  const thumbs = await report.locator('figure img[src^="data:image/jpeg;base64,"]').count();
  const none = await report.locator("figure", { hasText: "MVI_0005.MP4" }).locator(".none").count();
  check(figures === 5 && thumbs === 4 && none === 1, `every still has its thumbnail, the clip without a preview says so (${thumbs} of ${figures})`);
  check((await report.locator("footer").textContent()).includes("TICON-4"), "the footer names the tide data");
  await shot(report, "page");
  await report.emulateMedia({ media: "print" });
  const columns = await report.locator(".sheet").first().evaluate((el) => getComputedStyle(el).gridTemplateColumns.split(" ").length);
  check(columns === 4, `printed contact sheets have four columns (${columns})`);
  const breaks = await days.evaluateAll((els) => els.map((el) => getComputedStyle(el).breakBefore));
  check(breaks[0] !== "page" && breaks.slice(1).every((b) => b === "page"), `each day after the first starts a printed page (${breaks})`);
  await shot(report, "print");
  await report.close();

  // "Save as PDF…": this program has no report window here, so the browser's printing is offered.
  await rail.getByRole("button", { name: /Job overview|Start/ }).first().click();
  await page.getByRole("region", { name: "Deliver" }).getByRole("button", { name: "Save as PDF…" }).click();
  await page.getByText("The report is open in your browser: press Ctrl+P and choose Save as PDF.").waitFor();
  await waitFor(() => readFileSync(opened, "utf8").trim().split("\n").filter((l) => l === reportPath).length === 2, "the report opened again for printing");
  await shot(page, "print-fallback");
  check(pageErrors.length === 0, `no page errors (${pageErrors.join("; ")})`);
}

finishRun(run, main, "PASS: the shoot report");
