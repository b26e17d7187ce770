// End to end: the Location step through the real program's browser bridge in Debian's Chromium:
// a clock photo's QR code sets the camera's offset, the map loads both tile layers from a local
// stand-in tile server, shows the gap and the files the track can't place, a pin named like markup
// stays text, a file before the track is pinned at its nearest point, and Save positions writes GPS
// that exiftool reads back where the page put it.
//   node e2e/location.e2e.mjs <path to mavikord> <folder for screenshots>
// Exits 77 (skipped) when the program, Chromium, python3, ImageMagick, qrencode or exiftool is missing.
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { PNG } from "pngjs";
import { SLOW_MS, answerStartQuestions, check, finishRun, firstPage, gpxPoints, launchChromium, openPage, requireTools, serveProgram, startRun, trackAt, typePaths, waitFor, waitIdle, acceptQuestions } from "./harness.mjs";

requireTools(["python3", "exiftool", "qrencode", "convert"]);

const media = mkdtempSync(join(tmpdir(), "mavikord-e2e-location-"));
let tiles = null;
const run = startRun({
  limitMs: 240_000, homePrefix: "mavikord-e2e-location-home-", what: "the location run",
  beforeCleanUp: () => {
    tiles?.close();
    rmSync(media, { recursive: true, force: true });
  },
});
const { program, shotsDir, home, profile } = run;
const here = dirname(fileURLToPath(import.meta.url));
const shoot = join(media, "shoot");
const trackPath = join(media, "track.gpx");
const jobFile = join(home, "Pictures", "Mavikord", "shoot", "mavikord-job.json");
const sha = (p) => createHash("sha256").update(readFileSync(p)).digest("hex");

/** One 256-pixel PNG for every tile, or 503 while `failing` is set; every path asked for is kept. */
function tileServer() {
  const png = new PNG({ width: 256, height: 256 });
  png.data.fill(200);
  const body = PNG.sync.write(png);
  const seen = [];
  const stub = { seen, failing: false };
  const server = createServer((req, res) => {
    seen.push(req.url);
    if (stub.failing) {
      res.writeHead(503, { "Cache-Control": "no-store" });
      res.end();
      return;
    }
    res.writeHead(200, { "Content-Type": "image/png", "Access-Control-Allow-Origin": "*", "Cache-Control": "no-store" });
    res.end(body);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(Object.assign(stub, { server, port: server.address().port }))));
}

/** Every symbol of the legend: its size and the colours it is drawn with (its own, or its ::after mark's). */
function legendSymbols(page) {
  return page.locator("ul.legend").evaluate((ul) => [...ul.querySelectorAll("li")].map((li) => {
    const sym = li.querySelector(".dot, .sym");
    if (!sym) return { text: li.textContent.trim(), sym: null };
    const box = sym.getBoundingClientRect();
    const own = getComputedStyle(sym);
    const mark = getComputedStyle(sym, "::after");
    const colours = [own.backgroundColor, mark.backgroundColor, mark.borderTopColor, mark.borderLeftColor]
      .filter((c) => c && c !== "rgba(0, 0, 0, 0)" && c !== "transparent");
    const markSize = sym.classList.contains("sym") ? parseFloat(mark.width) || 0 : box.width;
    return { text: li.textContent.trim(), sym: sym.className, width: box.width, height: box.height, markSize, colours };
  }));
}

/** The track point nearest in time to t (the earlier on a tie). */
function nearestAt(points, t) {
  return points.reduce((best, p) => (Math.abs(p.t - t) < Math.abs(best.t - t) ? p : best));
}

async function main() {
  const made = spawnSync("python3", [join(here, "fixtures", "make-location-media.py"), media], { encoding: "utf8" });
  if (made.status !== 0) throw new Error(`the media script failed: ${made.stderr}`);
  const stub = await tileServer();
  tiles = stub.server;
  const base = `http://127.0.0.1:${stub.port}`;
  const { url } = await serveProgram(program, home, (c) => (run.child = c), {
    MAVIKORD_URL_TILES_SATELLITE: `${base}/sat`, MAVIKORD_URL_TILES_MAP: `${base}/osm`,
  });
  run.browser = await launchChromium(profile, { width: 1320, height: 1100 });
  const { page, pageErrors } = await firstPage(run.browser);
  const questions = acceptQuestions(page);
  let shotNo = 0;
  const shot = (name) => page.screenshot({ path: join(shotsDir, `location-${String(++shotNo).padStart(2, "0")}-${name}.png`), fullPage: true });
  await openPage(page, url);
  const rail = page.getByRole("navigation", { name: "Mavikord" });
  await rail.waitFor();
  await answerStartQuestions(page);
  await page.getByRole("heading", { name: "What do you shoot?" }).waitFor({ state: "detached" });

  await page.getByRole("button", { name: "Add folders of photos and clips…" }).click();
  await typePaths(page, [shoot]);
  await page.getByRole("heading", { name: "shoot" }).waitFor();
  await rail.getByRole("button", { name: "Files & track" }).click();
  await waitIdle(page);
  await page.getByRole("button", { name: "Add GPX files…" }).click();
  await typePaths(page, [trackPath]);
  await page.getByText(/^track\.gpx 72 points/).waitFor();
  const trackSha = sha(trackPath);
  const track = gpxPoints(trackPath);
  const offsetS = -(3 * 3600 + 120);
  const utcOf = (cameraTime) => Date.parse(`${cameraTime.replace(/^(\d+):(\d+):(\d+) /, "$1-$2-$3T")}Z`) / 1000 + offsetS;
  await shot("files");
  const photoTrack = page.locator("label", { hasText: "Use the 1 files whose camera recorded a position" });
  await photoTrack.waitFor();
  const photoTrackText = await photoTrack.textContent();
  check(photoTrackText.includes("as track points (1 points, 2026-10-03 06:20:00 UTC to 2026-10-03 06:20:00 UTC)."),
    `the phone photo's position, at its own zone, is a point of the photo track (${photoTrackText})`);

  // Step 1: the clock photo's QR code sets date, time and zone; the light-on-dark one reads too.
  await rail.getByRole("button", { name: "Camera clocks" }).click();
  const camera = page.getByRole("region", { name: "Sony ILCE-7M4 (body 7701)" });
  const offset = camera.getByLabel("Offset");
  await offset.getByText("Fill in the details above to work out this camera's offset.").waitFor();
  const readQr = "Read the time from the Mavikord clock in this photo: 2026-10-03 08:02:03 (UTC+03:00). Nothing to type.";
  await camera.getByRole("button", { name: "Choose a file…" }).click();
  await typePaths(page, [join(shoot, "CLOCK2.JPG")]);
  await camera.getByText(readQr).waitFor();
  check((await offset.textContent()).startsWith("\u22123h 02m 27s added"), "a light-on-dark clock code sets the offset");
  await camera.getByRole("button", { name: "Choose a file…" }).click();
  await typePaths(page, [join(shoot, "CLOCK.JPG")]);
  await offset.getByText(/^\u22123h 02m 00s added to this camera's times/).waitFor();
  await camera.getByText(readQr).waitFor();
  check(true, "the dark-on-light clock code is read: −3h 02m 00s, nothing typed");
  check((await camera.getByLabel("Time on the GPS screen").inputValue()) === "08:02:03", "the typed time is filled in from the code");
  // The clock-photo picker is styled before the map has ever been shown: thumbnails, not
  // previews at full size.
  await camera.getByRole("button", { name: "Pick from this camera's photos" }).click();
  const thumb = camera.locator(".clock-picker .thumb img").first();
  await thumb.waitFor({ timeout: SLOW_MS });
  await waitFor(() => thumb.evaluate((img) => img.complete && img.naturalHeight > 0), "a clock-picker thumbnail to load");
  const thumbBox = await thumb.evaluate((img) => ({ h: img.getBoundingClientRect().height, natural: img.naturalHeight }));
  check(thumbBox.h <= 81 && thumbBox.natural > 81, `the clock picker shows thumbnails 80 px high before the map is shown (${thumbBox.h} of ${thumbBox.natural} px)`);
  await shot("clock-picker");
  await camera.getByRole("button", { name: "Pick from this camera's photos" }).click();
  await shot("clocks");
  await page.getByRole("button", { name: "Next: Check the map" }).first().click();

  // Step 2: both base layers load from the stand-in, the gap and the unplaced file show.
  const map = page.getByRole("region", { name: "Map" });
  await map.waitFor();
  await waitFor(() => stub.seen.some((p) => p.startsWith("/sat/ArcGIS/rest/services/World_Imagery/MapServer/tile/")), "satellite tiles");
  check(true, "the satellite tiles come from the configured server");
  await page.locator(".leaflet-control-layers").hover();
  await page.getByRole("radio", { name: "Map" }).check();
  await waitFor(() => stub.seen.some((p) => /^\/osm\/\d+\/\d+\/\d+\.png$/.test(p)), "street-map tiles");
  check(true, "the street-map tiles come from the configured server");
  // An overlay opened over the map is drawn above it, all of it.
  await page.keyboard.press("Control+Shift+F");
  const find = page.getByRole("dialog", { name: "Find in the library" });
  await find.waitFor();
  const showing = await map.evaluate((m) => {
    const r = m.getBoundingClientRect();
    const dialog = document.querySelector('[role="dialog"][aria-label="Find in the library"]');
    const d = dialog.getBoundingClientRect();
    const spots = [[0.5, 0.5], [0.1, 0.1], [0.9, 0.2], [0.9, 0.9]].map(([x, y]) => [r.left + r.width * x, r.top + r.height * y])
      .filter(([x, y]) => x > d.left && x < d.right && y > d.top && y < d.bottom);
    return { spots: spots.length, through: spots.filter(([x, y]) => !dialog.contains(document.elementFromPoint(x, y))).length };
  });
  check(showing.spots > 0 && showing.through === 0, `the map shows through the Find overlay nowhere (${showing.through} of ${showing.spots} spots)`);
  await shot("find-over-map");
  await find.getByRole("button", { name: "Close" }).click();
  const legend = await page.getByRole("list", { name: "Legend" }).textContent();
  check(legend.includes("Sony ILCE-7M4 (body 7701): 5 of 7 placed") && legend.includes("No GPS (route unknown)"), `the legend counts placed files (${legend})`);
  // Each entry but the closing hint shows its symbol: a drawn mark with a visible colour, not an empty box.
  const symbols = await legendSymbols(page);
  const drawn = symbols.filter((x) => x.sym);
  const bad = drawn.filter((x) => x.width < 8 || x.height < 8 || x.markSize < 8 || x.colours.length < 2);
  check(drawn.length === symbols.length - 1 && bad.length === 0,
    `every legend entry shows its symbol (${JSON.stringify(bad.length ? bad : symbols.map((x) => x.sym))})`);
  await page.getByRole("list", { name: "Legend" }).screenshot({ path: join(shotsDir, "location-legend.png") });
  check((await page.getByRole("note", { name: "GPS gaps" }).textContent()).startsWith("The GPS dropped out once."), "the gap is listed");
  const rows = page.locator("table.unplaced tbody tr");
  const row = rows.filter({ hasText: "after the track ends" });
  const early = rows.filter({ hasText: "before the track starts" });
  check((await rows.count()) === 2 && (await row.count()) === 1 && (await row.textContent()).includes("2h 28m after the track ends"), "the file after the track ends is listed with its reason");
  check((await early.count()) === 1 && (await early.textContent()).includes("42m before the track starts"), "the file before the track starts is listed with its reason");
  await shot("map");

  // Offline: the tiles fail and the map says so; once they come again the note goes.
  const tilesNote = page.getByRole("note", { name: "Map tiles" });
  check(!(await tilesNote.count()), "no tile note while the tiles load");
  stub.failing = true;
  await page.getByRole("button", { name: "Zoom out" }).click();
  await tilesNote.waitFor();
  check((await tilesNote.textContent()).startsWith("The map's background can't load: this computer may be offline"), "the map says its tiles can't load");
  await shot("map-offline");
  stub.failing = false;
  await page.locator(".leaflet-control-layers").hover();
  await page.getByRole("radio", { name: "Satellite" }).check();
  await tilesNote.waitFor({ state: "detached" });
  check(true, "the tile note goes once tiles load again");

  // A pin named like markup stays text and the page never fetches what it names.
  const markup = `<img src="${base}/beacon">`;
  await row.getByRole("checkbox").check();
  await page.getByLabel("Place name").fill(markup);
  await page.getByLabel("Position").fill("-1.25, 36.85");
  await page.getByRole("button", { name: "Pin", exact: true }).click();
  const pins = page.getByRole("list", { name: "Pins" });
  await pins.waitFor();
  check((await pins.textContent()).startsWith(`${markup} -1.25, 36.85 · 1 file`), "the pin list shows the name as typed");
  await page.locator(".leaflet-tooltip", { hasText: markup }).first().waitFor();
  await page.waitForTimeout(500);
  check(!stub.seen.some((p) => p.includes("beacon")), "the pin's name was never loaded as an image");

  // The file shot before the track takes the track's point nearest in time, as a pin of its own.
  const nearestWant = nearestAt(track, utcOf("2026:10:03 07:20:00"));
  await early.getByRole("checkbox").check();
  await page.getByRole("button", { name: "Use the nearest GPS point" }).click();
  const nearestPin = `Nearest GPS point (up to 42m away) ${nearestWant.lat}, ${nearestWant.lon} · 1 file`;
  await pins.getByText(nearestPin).waitFor();
  check(true, `the nearest-point pin is listed (${nearestPin})`);
  check((await rows.count()) === 0, "no file is left without a position");
  await shot("pinned");
  await page.getByRole("button", { name: "Next: Save positions" }).first().click();

  // Step 3: the raw question, then GPS where the page put each file.
  const before = sha(join(shoot, "A004.ARW"));
  const phoneBefore = sha(join(shoot, "IMG_0001.JPG"));
  await page.getByRole("button", { name: "Save positions to 7 files" }).click();
  // The raw question is the one every write into stills asks, with its three answers.
  const rawQuestion = page.getByRole("dialog", { name: "Write into 1 raw file?" });
  await rawQuestion.waitFor();
  check((await rawQuestion.textContent()).includes("Sony Imaging Edge won't open Sony raws"), "the raw question names the maker's program");
  await rawQuestion.getByRole("button", { name: "Use XMP sidecars (recommended)" }).click();
  await page.getByText("Saved. 7 files now have GPS in the file.").waitFor({ timeout: 60_000 });
  check(sha(join(shoot, "A004.ARW")) === before, "the raw file is unchanged (sha256): its positions went into an XMP sidecar");
  const expected = [
    ["A001.JPG", trackAt(track, utcOf("2026:10:03 08:12:00"))],
    ["A002.JPG", trackAt(track, utcOf("2026:10:03 08:40:30"))],
    ["CLOCK.JPG", trackAt(track, utcOf("2026:10:03 08:04:03"))],
    ["A004.xmp", trackAt(track, utcOf("2026:10:03 08:22:00"))],
    ["A005.JPG", { lat: -1.25, lon: 36.85 }],
    ["A006.JPG", nearestWant],
  ];
  const read = JSON.parse(spawnSync("exiftool", ["-j", "-n", "-GPSLatitude", "-GPSLongitude", ...expected.map(([n]) => join(shoot, n))], { encoding: "utf8" }).stdout);
  for (const [name, want] of expected) {
    const got = read.find((r) => r.SourceFile.endsWith(`/${name}`));
    const near = got && Math.abs(got.GPSLatitude - want.lat) < 1e-5 && Math.abs(got.GPSLongitude - want.lon) < 1e-5;
    check(near, `${name} holds ${want.lat.toFixed(6)}, ${want.lon.toFixed(6)} (exiftool reads ${got?.GPSLatitude}, ${got?.GPSLongitude})`);
  }
  check(sha(trackPath) === trackSha, "the track file is left as it was");
  check(sha(join(shoot, "IMG_0001.JPG")) === phoneBefore, "the phone photo, which has its own GPS, is left alone");
  const photosTrack = join(home, ".local/share/com.querbalt.mavikord/track-photos.gpx");
  check(existsSync(photosTrack) && readFileSync(photosTrack, "utf8").includes('<trkpt lat="-1.2700000" lon="36.8200000"><time>2026-10-03T06:20:00.000Z</time>'),
    "the photo track went to exiftool as a GPX file of its own");
  await waitFor(() => JSON.parse(readFileSync(jobFile, "utf8")).done.includes(3), "step 3 done in the job file", 8000);
  check(true, "step 3 is marked done");
  await shot("saved");
  check(pageErrors.length === 0, `no unhandled page errors${pageErrors.length ? `: ${pageErrors.join("; ")}` : ""}`);
}

finishRun(run, main, "PASS");
