// End to end: a crew that split up. Two photographers each carried their own GPS over the same
// hour, 150 km apart; the cards say whose files are whose. Save positions writes every file the
// position of its own photographer's track (exiftool -n reads it back), where one merged track
// would put them half way between the two. Browse & map then shows each file's position.
//   node e2e/location-crew.e2e.mjs <path to mavikord> <folder for screenshots>
// Exits 77 (skipped) when the program, Chromium, python3, ImageMagick or exiftool is missing.
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { answerStartQuestions, check, finishRun, firstPage, gpxPoints, launchChromium, openPage, requireTools, serveProgram, startRun, trackAt, typePaths } from "./harness.mjs";

requireTools(["python3", "exiftool", "convert"]);

const media = mkdtempSync(join(tmpdir(), "mavikord-e2e-crew-"));
let tiles = null;
const run = startRun({
  limitMs: 240_000, homePrefix: "mavikord-e2e-crew-home-", what: "the split-crew run",
  beforeCleanUp: () => {
    tiles?.close();
    rmSync(media, { recursive: true, force: true });
  },
});
const { program, shotsDir, home, profile } = run;
const here = dirname(fileURLToPath(import.meta.url));
const shoot = join(media, "shoot");
const crew = { ana: "Ana Kiptoo", ben: "Ben Otieno" };

/** Tiles are never looked at here; an empty answer keeps the map from reaching out. */
function tileServer() {
  const server = createServer((_req, res) => {
    res.writeHead(404);
    res.end();
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({ server, port: server.address().port })));
}

/** Where a photographer's track file puts a UTC time. */
function trackFileAt(file, t) {
  const at = trackAt(gpxPoints(file), t);
  if (!at) throw new Error(`no point of ${file} around ${t}`);
  return at;
}

async function main() {
  const made = spawnSync("python3", [join(here, "fixtures", "make-crew-media.py"), media], { encoding: "utf8" });
  if (made.status !== 0) throw new Error(`the media script failed: ${made.stderr}`);
  const stub = await tileServer();
  tiles = stub.server;
  const base = `http://127.0.0.1:${stub.port}`;
  const { url } = await serveProgram(program, home, (c) => (run.child = c), {
    MAVIKORD_URL_TILES_SATELLITE: `${base}/sat`, MAVIKORD_URL_TILES_MAP: `${base}/osm`,
  });
  run.browser = await launchChromium(profile, { width: 1320, height: 1100 });
  const { page, pageErrors } = await firstPage(run.browser);
  page.on("dialog", (d) => void d.accept());
  let shotNo = 0;
  const shot = (name) => page.screenshot({ path: join(shotsDir, `crew-${String(++shotNo).padStart(2, "0")}-${name}.png`), fullPage: true });
  await openPage(page, url);
  const rail = page.getByRole("navigation", { name: "Mavikord" });
  await rail.waitFor();
  await answerStartQuestions(page);

  await page.getByRole("button", { name: "Add folders of photos and clips…" }).click();
  await typePaths(page, [shoot]);
  await page.getByRole("heading", { name: "shoot" }).waitFor();

  // Who shot what: the crew, and each card's photographer.
  await rail.getByRole("button", { name: "Credits & places" }).click();
  await page.getByRole("region", { name: "Credits", exact: true }).waitFor();
  // Both blocks start folded while they hold nothing.
  await page.locator("summary", { hasText: /^Crew \(saved with the client preset/ }).click();
  const crewTable = page.getByRole("table", { name: "Crew" });
  for (const name of Object.values(crew)) {
    await page.getByRole("button", { name: "Add someone" }).click();
    await crewTable.locator("tbody tr").last().getByPlaceholder("Full name").fill(name);
  }
  await page.locator("summary", { hasText: /^Who shot what/ }).click();
  const cards = page.getByRole("table", { name: "Photographer by card" });
  for (const [folder, name] of Object.entries(crew)) {
    await cards.locator("tbody tr", { hasText: `shoot/${folder}` }).getByRole("textbox").fill(name);
  }
  await shot("who-shot-what");

  // Each walker's track, carried by them.
  await rail.getByRole("button", { name: "Files & track" }).click();
  await page.getByRole("button", { name: "Add GPX files…" }).click();
  await typePaths(page, [join(media, "ana.gpx"), join(media, "ben.gpx")]);
  for (const [who, name] of Object.entries(crew)) {
    await page.getByRole("combobox", { name: `Whose track ${who}.gpx is` }).selectOption(name);
  }
  await page.getByText(/^Split crew: 2 people have their own track\./).waitFor();
  check(true, "the job is split: each person has a track of their own");
  await shot("tracks");

  // The camera clocks are on UTC (every file says +00:00), so nothing is typed.
  await rail.getByRole("button", { name: "Save positions" }).click();
  await page.getByRole("button", { name: "Save positions to 4 files" }).click();
  await page.getByText("Saved. 4 files now have GPS in the file.").waitFor({ timeout: 60_000 });
  const utc = (hms) => Date.parse(`2026-10-03T${hms}Z`) / 1000;
  const expected = [
    ["ana/A1.JPG", trackFileAt(join(media, "ana.gpx"), utc("10:10:30"))],
    ["ana/A2.JPG", trackFileAt(join(media, "ana.gpx"), utc("10:40:00"))],
    ["ben/B1.JPG", trackFileAt(join(media, "ben.gpx"), utc("10:20:15"))],
    ["ben/B2.JPG", trackFileAt(join(media, "ben.gpx"), utc("10:50:00"))],
  ];
  const read = JSON.parse(spawnSync("exiftool", ["-j", "-n", "-GPSLatitude", "-GPSLongitude", ...expected.map(([n]) => join(shoot, n))], { encoding: "utf8" }).stdout);
  for (const [name, want] of expected) {
    const got = read.find((r) => r.SourceFile.endsWith(`/${name}`));
    const near = got && Math.abs(got.GPSLatitude - want.lat) < 1e-5 && Math.abs(got.GPSLongitude - want.lon) < 1e-5;
    check(near, `${name} holds its own photographer's position ${want.lat.toFixed(6)}, ${want.lon.toFixed(6)} (exiftool reads ${got?.GPSLatitude}, ${got?.GPSLongitude})`);
  }
  await shot("saved");

  // Browse & map: every file has a position now, and the inspector says where.
  await rail.getByRole("button", { name: "Browse & map" }).click();
  await page.getByRole("heading", { name: "Browse the job" }).waitFor();
  await page.getByRole("region", { name: "Map" }).waitFor();
  const cells = page.getByRole("group", { name: "Pictures" }).getByRole("button");
  check((await cells.count()) === 4, "Browse shows the four pictures");
  await cells.filter({ hasText: "B2.JPG" }).click();
  const where = await page.getByLabel("Where").textContent();
  const b2 = expected[3][1];
  check(where === `${b2.lat.toFixed(5)}, ${b2.lon.toFixed(5)}`, `the inspector shows the saved position of B2.JPG (${where})`);
  // Leaflet loads with the first map; the dots and the track are drawn on its canvas.
  await page.locator(".browse-map .leaflet-container .leaflet-overlay-pane canvas").waitFor();
  check(true, "the map beside the pictures draws the track and the dots");
  await shot("browse");
  check(pageErrors.length === 0, `no unhandled page errors${pageErrors.length ? `: ${pageErrors.join("; ")}` : ""}`);
}


finishRun(run, main, "PASS");
