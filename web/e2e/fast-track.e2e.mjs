// End to end: the fast track on a small job through the real program's browser bridge in
// Debian's Chromium, against a stand-in for OpenStreetMap on loopback: previews, positions from
// pins, place names and the places saved into the stills run in order, each note says what was
// done, and the chime plays once at the end (oscillators counted by an init script).
//   node e2e/fast-track.e2e.mjs <path to mavikord> <folder for screenshots>
// Exits 77 (skipped) when the program, Chromium, ffmpeg or exiftool is missing.
import { createServer } from "node:http";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  answerStartQuestions, check, finishRun, firstPage, launchChromium, openJobFile, openPage, requireTools, runFromPalette, serveProgram, sh, startRun,
  waitFor,
} from "./harness.mjs";

requireTools(["ffmpeg", "exiftool"]);

let osm;
const run = startRun({
  limitMs: 300_000, homePrefix: "mavikord-e2e-fast-home-", what: "the fast track run",
  beforeCleanUp: async () => void osm?.server.close(),
});
const { program, shotsDir, home, profile } = run;
const media = mkdtempSync(join(home, "media-"));
const shoot = join(media, "shoot");
const jobDir = join(media, "job");
const stills = ["F1", "F2", "F3"].map((n) => join(shoot, `${n}.JPG`));

function startOsm() {
  const server = createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    if (url.pathname.startsWith("/sat/") || url.pathname.startsWith("/osm/")) {
      res.statusCode = 404;
      res.end();
      return;
    }
    res.setHeader("Content-Type", "application/json");
    if (url.pathname === "/reverse") res.end(JSON.stringify({ address: { country: "Kenya", country_code: "ke", state: "Nairobi County", city: "Karen" } }));
    else res.end(JSON.stringify({ elements: [] }));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({ server, port: server.address().port })));
}

function makeMedia() {
  mkdirSync(shoot, { recursive: true });
  mkdirSync(join(jobDir, "previews"), { recursive: true });
  for (const p of stills) sh("ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=green:s=64x48", "-frames:v", "1", p);
  sh("exiftool", "-q", "-overwrite_original", "-Make=Nikon", "-Model=Z 8", "-DateTimeOriginal=2026:05:01 10:00:00", ...stills);
  const jobFile = join(jobDir, "mavikord-job.json");
  writeFileSync(jobFile, JSON.stringify({
    version: 1, savedAt: "2026-10-02T12:00:00.000Z", folders: [shoot], outDir: join(jobDir, "previews"), exportDir: join(jobDir, "exports"),
    setupDone: true, pins: [{ id: "p1", name: "Camp", lat: -1.2864, lon: 36.8172, paths: stills }],
  }, null, 1));
  return jobFile;
}

const gps = (p) => JSON.parse(sh("exiftool", "-j", "-n", "-GPSLatitude", "-GPSLongitude", "-XMP-photoshop:City", p))[0];

async function main() {
  const jobFile = makeMedia();
  osm = await startOsm();
  const base = `http://127.0.0.1:${osm.port}`;
  const { url } = await serveProgram(program, home, (c) => (run.child = c), {
    MAVIKORD_URL_NOMINATIM: base, MAVIKORD_URL_OVERPASS: base, MAVIKORD_URL_OVERPASS2: base,
    MAVIKORD_URL_TILES_SATELLITE: `${base}/sat`, MAVIKORD_URL_TILES_MAP: `${base}/osm`,
  });
  run.browser = await launchChromium(profile, { width: 1320, height: 1000 });
  const { page, pageErrors } = await firstPage(run.browser);
  page.on("dialog", (d) => void d.accept());
  // Every tone the page starts, counted where the page can't miss it.
  await page.addInitScript(() => {
    window.__oscillators = 0;
    const make = AudioContext.prototype.createOscillator;
    AudioContext.prototype.createOscillator = function (...a) {
      window.__oscillators++;
      return make.apply(this, a);
    };
  });
  const shot = (name) => page.screenshot({ path: join(shotsDir, `fast-track-${name}.png`), fullPage: true });
  await openPage(page, url);
  await page.getByRole("navigation", { name: "Mavikord" }).waitFor();
  await answerStartQuestions(page);
  await openJobFile(page, jobFile);
  await runFromPalette(page, "Job overview");
  const block = page.getByRole("region", { name: "Fast track" });
  await block.waitFor();
  await shot("choices");
  await block.getByRole("button", { name: "Fast track this job" }).click();
  await waitFor(async () => (await page.getByText(/Fast track finished\. Check Every file/).count()) > 0, "the fast track finished");
  await shot("finished");
  for (const p of stills) {
    const g = gps(p);
    check(Math.abs(g.GPSLatitude + 1.2864) < 1e-4 && Math.abs(g.GPSLongitude - 36.8172) < 1e-4, `the pin's position saved into ${p.split("/").pop()}`);
    check(g.City === "Karen", `the place name saved into ${p.split("/").pop()} (${g.City})`);
  }
  await page.getByRole("button", { name: "Activity log" }).click();
  const activity = await page.locator("body").innerText();
  const line = activity.split("\n").find((l) => l.includes("Fast track finished") && l.includes("Previews")) ?? "";
  // The previews may all be made in the background before the click.
  const order = ["Previews", "Positions saved for 3 stills.", "Place names looked up for 3 files.", "Credits and places saved into 3 stills."];
  const at = order.map((t) => line.indexOf(t));
  check(at.every((i) => i >= 0) && at.every((i, k) => k === 0 || i > at[k - 1]), `each stage's note, in order (${line})`);
  check(activity.includes("Fast track started: make previews, save positions, look up place names, save credits and places"), "the start names the stages");
  const tones = await page.evaluate(() => window.__oscillators);
  check(tones === 2, `one chime of two tones at the end (${tones})`);
  check(!pageErrors.length, `no page errors (${pageErrors.join("; ")})`);
}

finishRun(run, main, `screenshots in ${shotsDir}`);
