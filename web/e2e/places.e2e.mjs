// End to end: credits and place names written into real stills through the real program's
// browser bridge in Debian's Chromium, against a stand-in for OpenStreetMap on loopback that
// records every query and when it came; the groups to name on their map with quick pictures;
// boundaries imported from KML, GeoJSON and an ogr2ogr shapefile reaching the files' Location; a
// client preset saved in a second window that survives the first window's save; and the GPS of
// sensitive stills rounded, then taken out, with nothing looked up for them in "remove" mode; and
// the library finding the files by their place names.
//   node e2e/places.e2e.mjs <path to mavikord> <folder for screenshots>
// Exits 77 (skipped) when the program, Chromium, ffmpeg, exiftool or ogr2ogr is missing.
import { spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { answerStartQuestions, callProgram, check, finishRun, firstPage, launchChromium, openPage, requireTools, runFromPalette, serveProgram, startRun, typePaths, waitFor } from "./harness.mjs";

requireTools(["ffmpeg", "exiftool", "ogr2ogr"]);

const media = mkdtempSync(join(tmpdir(), "mavikord-e2e-places-"));
let osm;
const run = startRun({
  limitMs: 240_000, homePrefix: "mavikord-e2e-places-home-", what: "the credits and places run",
  beforeCleanUp: async () => {
    osm?.server.close();
    rmSync(media, { recursive: true, force: true });
  },
});
const { program, shotsDir, home, profile } = run;
const card = join(media, "card");
const appData = join(home, ".local/share/com.querbalt.mavikord");

/** The stand-in service: Nominatim's reverse search and Overpass, each query kept with its time. */
function startOsm() {
  const queries = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    queries.push({ path: url.pathname, lat: Number(url.searchParams.get("lat")), lon: Number(url.searchParams.get("lon")), at: Date.now() });
    // Map tiles: none, the map draws its shapes on a blank ground.
    if (url.pathname.startsWith("/sat/") || url.pathname.startsWith("/osm/")) {
      res.statusCode = 404;
      res.end();
      return;
    }
    res.setHeader("Content-Type", "application/json");
    if (url.pathname === "/reverse") {
      res.end(JSON.stringify({ address: { country: "Kenya", country_code: "ke", state: "Nairobi County", city: "Karen" } }));
    } else res.end(JSON.stringify({ elements: [] }));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({ server, queries, port: server.address().port })));
}

const makeStill = (name, lat, lon, caption) => makeStillIn(card, name, lat, lon, caption);

function makeStillIn(folder, name, lat, lon, caption) {
  const path = join(folder, name);
  const made = spawnSync("ffmpeg", ["-loglevel", "error", "-f", "lavfi", "-i", "color=c=green:s=64x48", "-frames:v", "1", path]);
  if (made.status !== 0) throw new Error(`ffmpeg failed: ${made.stderr}`);
  const args = ["-q", "-overwrite_original", "-Make=Nikon", "-Model=Z 8", "-DateTimeOriginal=2026:05:01 10:00:00",
    `-GPSLatitude=${Math.abs(lat)}`, `-GPSLatitudeRef=${lat < 0 ? "S" : "N"}`, `-GPSLongitude=${Math.abs(lon)}`, `-GPSLongitudeRef=E`];
  if (caption) args.push(`-ImageDescription=${caption}`, `-XMP-dc:Description=${caption}`);
  const tagged = spawnSync("exiftool", [...args, path], { encoding: "utf8" });
  if (tagged.status !== 0) throw new Error(`exiftool failed: ${tagged.stderr}`);
  return path;
}

const tagsOf = (path) => JSON.parse(spawnSync("exiftool", ["-j", "-G1", "-a", "-n", path], { encoding: "utf8" }).stdout)[0];



async function openStep(page) {
  const rail = page.getByRole("navigation", { name: "Mavikord" });
  await rail.waitFor();
  await rail.getByRole("button", { name: "Credits & places" }).click();
  await page.getByRole("region", { name: "Credits", exact: true }).waitFor();
}

async function main() {
  mkdirSync(card, { recursive: true });
  const a = makeStill("DSC_0001.JPG", -1.2864, 36.8172, null);
  const b = makeStill("DSC_0002.JPG", -1.2861, 36.8175, null);
  const den = makeStill("DSC_0003.JPG", -1.2401, 36.7001, "Weaver nests by the dam");
  osm = await startOsm();
  const base = `http://127.0.0.1:${osm.port}`;
  const served = await serveProgram(program, home, (c) => (run.child = c), {
    MAVIKORD_URL_NOMINATIM: base, MAVIKORD_URL_OVERPASS: base, MAVIKORD_URL_OVERPASS2: base,
    MAVIKORD_URL_TILES_SATELLITE: `${base}/sat`, MAVIKORD_URL_TILES_MAP: `${base}/osm`,
  });
  const { url } = served;
  run.browser = await launchChromium(profile, { width: 1320, height: 1400 });
  const { page, pageErrors } = await firstPage(run.browser);
  page.on("dialog", (d) => void d.accept());
  let shotNo = 0;
  const shot = (p, name) => p.screenshot({ path: join(shotsDir, `places-${String(++shotNo).padStart(2, "0")}-${name}.png`), fullPage: true });
  await openPage(page, url);
  await answerStartQuestions(page);
  await page.getByRole("button", { name: "Add folders of photos and clips…" }).click();
  await typePaths(page, [card]);
  await page.getByRole("heading", { name: "card" }).waitFor();
  await openStep(page);
  await shot(page, "step");

  // The credits, kept on this computer 600 ms after the last change.
  const credits = page.getByRole("region", { name: "Credits", exact: true });
  await credits.getByLabel("Photographer").fill("Ana Field");
  await credits.getByLabel("Copyright notice").fill("© {year} {photographer}");
  await waitFor(() => JSON.parse(readFileSync(join(appData, "credits.json"), "utf8")).copyright === "© {year} {photographer}", "credits.json");
  check(true, "the credits are kept in credits.json");

  // Place names: one request per cell, at least 1.1 s apart; the sensitive still's position rounded.
  await page.getByRole("button", { name: "Look up places for 3 photos" }).click();
  await page.getByRole("table", { name: "Place groups" }).waitFor();
  const asks = osm.queries.filter((q) => q.path === "/reverse");
  check(asks.length === 2, `one reverse lookup per cell (${JSON.stringify(asks.map((q) => [q.lat, q.lon]))})`);
  check(asks.some((q) => q.lat === -1.2 && q.lon === 36.7), "the sensitive still is looked up at its rounded position's cell");
  check(!asks.some((q) => Math.abs(q.lat - -1.24) < 0.005), "no lookup is made near the sensitive still's exact position");
  check(asks[1].at - asks[0].at >= 1100, `the lookups are ${asks[1].at - asks[0].at} ms apart`);
  await shot(page, "places");

  // The groups still to name, on their map as dashed circles, each with quick pictures.
  const naming = page.getByRole("region", { name: "Name the places" });
  // A redraw leaves the old tooltip fading out for a moment beside the new one: the newest counts.
  for (const g of ["Group 1", "Group 2"]) await naming.locator(".leaflet-tooltip", { hasText: g }).last().waitFor();
  check(true, "the map of Name the places shows both unnamed groups");
  await waitFor(() => naming.locator(".group-pictures img").evaluateAll((imgs) =>
    imgs.length === 3 && imgs.every((i) => i.complete && i.naturalWidth > 0)), "three quick pictures", 30_000);
  check(true, "each group shows quick pictures of its files");
  await shot(page, "groups");

  // Boundaries from a KML file and from a shapefile in Arc 1960 / UTM 37S with a Windows-1252
  // attribute table: the smaller boundary wins inside the larger one.
  const ring = (lat0, lon0, lat1, lon1) => [[lon0, lat0], [lon1, lat0], [lon1, lat1], [lon0, lat1], [lon0, lat0]];
  const kmlPlace = (name, r) => `<Placemark><name>${name}</name><Polygon><outerBoundaryIs><LinearRing><coordinates>${
    r.map(([lon, lat]) => `${lon},${lat},0`).join(" ")}</coordinates></LinearRing></outerBoundaryIs></Polygon></Placemark>`;
  const kml = join(media, "estates.kml");
  writeFileSync(kml, `<?xml version="1.0" encoding="UTF-8"?>\n<kml xmlns="http://www.opengis.net/kml/2.2"><Document>${
    kmlPlace("Karen Estate", ring(-1.2875, 36.8165, -1.2855, 36.8185))}${kmlPlace("Tea factory", ring(-1.2866, 36.8170, -1.2862, 36.8174))}</Document></kml>`);
  const geo = join(media, "dam.geojson");
  writeFileSync(geo, JSON.stringify({ type: "FeatureCollection", features: [
    { type: "Feature", properties: { name: "Kâmbi Dam" }, geometry: { type: "Polygon", coordinates: [ring(-1.241, 36.699, -1.239, 36.701)] } }] }));
  const shp = join(media, "dam.shp");
  const made = spawnSync("ogr2ogr", ["-f", "ESRI Shapefile", "-t_srs", "EPSG:21037", "-lco", "ENCODING=1252", shp, geo], { encoding: "utf8" });
  if (made.status !== 0) throw new Error(`ogr2ogr failed: ${made.stderr}`);
  check(readFileSync(join(media, "dam.cpg"), "utf8").trim() === "1252", "the shapefile says its names are in code page 1252");
  const importButton = page.getByRole("button", { name: "Import boundaries (KML, GeoJSON or shapefile)…" });
  for (const file of [kml, shp]) {
    await importButton.click();
    await typePaths(page, [file]);
  }
  const table = page.getByRole("table", { name: "Named places" });
  const counts = () => table.locator("tbody tr").evaluateAll((rows) =>
    rows.map((r) => `${r.querySelector("input").value}=${r.querySelectorAll("td")[2].textContent}`).join(", "));
  await waitFor(async () => (await counts()).includes("Kâmbi Dam"), "the shapefile's place");
  const got = await counts();
  check(got === "Karen Estate=1, Tea factory=1, Kâmbi Dam=1", `each imported place counts its files (${got})`);
  await naming.getByText("Every file with a position is inside a named place.").waitFor();
  check(await table.getByText("Boundary,").count() === 3, "the imported places are boundaries");
  await page.getByRole("button", { name: "Look up again" }).click();
  const groupsTable = page.getByRole("table", { name: "Place groups" });
  const locations = () => groupsTable.locator("tbody tr").evaluateAll((rows) =>
    rows.map((r) => r.querySelectorAll("input")[4].value).sort().join(", "));
  await waitFor(async () => (await locations()) === "Karen Estate, Kâmbi Dam, Tea factory", "the place groups named after the boundaries");
  check(true, "looking up again names the groups after the boundaries");
  await shot(page, "boundaries");

  // A preset saved in a second window survives the first window's save.
  const second = await run.browser.newPage();
  await openPage(second, url);
  await openStep(second).catch(async () => {
    await second.getByRole("button", { name: "Add folders of photos and clips…" }).click();
    await typePaths(second, [card]);
    await openStep(second);
  });
  await second.getByText("Save this job's settings as a client preset").click();
  await second.getByLabel("Client name").fill("Other Client");
  await second.getByRole("button", { name: "Save preset" }).click();
  await waitFor(() => readFileSync(join(appData, "clients.json"), "utf8").includes("Other Client"), "the second window's preset");
  await page.getByText("Save this job's settings as a client preset").click();
  await page.getByLabel("Client name").fill("Ruzi City");
  await page.getByRole("button", { name: "Save preset" }).click();
  await waitFor(() => readFileSync(join(appData, "clients.json"), "utf8").includes("Ruzi City"), "the first window's preset");
  const names = JSON.parse(readFileSync(join(appData, "clients.json"), "utf8")).map((p) => p.name);
  check(names.join() === "Other Client,Ruzi City", `both windows' presets are kept (${names.join(", ")})`);
  await second.close();

  // Credits and places into the files.
  await page.getByRole("button", { name: "Save credits and places to 3 files" }).click();
  await waitFor(() => tagsOf(a)["IFD0:Artist"] === "Ana Field" && tagsOf(den)["GPS:GPSLatitude"] !== undefined, "credits in the files", 30_000);
  await waitFor(() => Math.abs(tagsOf(den)["GPS:GPSLatitude"]) === 1.2, "the sensitive still's GPS rounded", 30_000);
  const ta = tagsOf(a);
  check(ta["XMP-dc:Creator"] === "Ana Field" && ta["IFD0:Copyright"] === "© 2026 Ana Field" && ta["XMP-xmpRights:Marked"] === true,
    `the credits reach the file (${ta["IFD0:Copyright"]}, ${ta["XMP-xmpRights:Marked"]})`);
  check(ta["XMP-photoshop:City"] === "Karen" && ta["XMP-iptcCore:CountryCode"] === "KE", "the place names reach the file");
  check(Math.abs(ta["GPS:GPSLatitude"] - 1.2864) < 1e-6, "a still that isn't sensitive keeps its exact GPS");
  const td = tagsOf(den);
  check(Math.abs(td["GPS:GPSLongitude"] - 36.7) < 1e-9, `the sensitive still's GPS is rounded in the file (${td["GPS:GPSLatitude"]}, ${td["GPS:GPSLongitude"]})`);
  check(tagsOf(b)["IFD0:Artist"] === "Ana Field", "every still gets the credits");
  const where = [a, b, den].map((p) => tagsOf(p)["XMP-iptcCore:Location"]);
  check(where.join() === "Tea factory,Karen Estate,Kâmbi Dam", `the boundaries reach the files' Location (${where.join(", ")})`);
  const subjects = [tagsOf(a)["XMP-dc:Subject"]].flat();
  check(subjects.filter((k) => k === "Tea factory").length === 1, `the place is a keyword once (${subjects.join(", ")})`);
  await shot(page, "saved");

  // Find in all jobs: the job enters the library with each file's place names, and is found by
  // its place, its town, its country and a word of its place name.
  const found = async (query) => (await callProgram(served, "library_search", { query })).map((h) => `${h.fileName}:${h.place}`).sort().join(", ");
  const all = "DSC_0001.JPG:Tea factory, DSC_0002.JPG:Karen Estate, DSC_0003.JPG:Kâmbi Dam";
  await waitFor(async () => (await found({ place: "Kenya" })) === all, "the job in the library with its places", 60_000);
  for (const [query, want, what] of [
    [{ place: "Tea factory" }, "DSC_0001.JPG:Tea factory", "a place"],
    [{ place: "karen" }, all, "a town"],
    [{ place: "Kenya" }, all, "a country"],
    [{ text: "factory" }, "DSC_0001.JPG:Tea factory", "a word of the place name"],
    [{ text: "kambi" }, "DSC_0003.JPG:Kâmbi Dam", "a word of the place name without its accent"],
  ]) {
    const got = await found(query);
    check(got === want, `the library finds the files by ${what} (${JSON.stringify(query)}: ${got})`);
  }

  // A second card: a still whose caption mentions a den, in a cell nothing has looked up yet.
  const card2 = join(media, "card2");
  mkdirSync(card2, { recursive: true });
  const lion = makeStillIn(card2, "DSC_0101.JPG", -1.3602, 36.9003, "Lion den at dawn");
  await page.getByRole("navigation", { name: "Mavikord" }).getByRole("button", { name: "Files & track" }).click();
  await runFromPalette(page, "Add folders of photos");
  await typePaths(page, [card2]);
  await page.getByText("/card2", { exact: false }).waitFor();
  await page.getByRole("navigation", { name: "Mavikord" }).getByText(/^4 files/).waitFor();
  await openStep(page);

  // A GeoJSON boundary of its own, counted like the others.
  const camp = join(media, "camp.geojson");
  writeFileSync(camp, JSON.stringify({ type: "FeatureCollection", features: [
    { type: "Feature", properties: { name: "Simba Camp" }, geometry: { type: "Polygon", coordinates: [ring(-1.3612, 36.8993, -1.3592, 36.9013)] } }] }));
  await importButton.click();
  await typePaths(page, [camp]);
  await waitFor(async () => (await counts()).includes("Simba Camp"), "the GeoJSON file's place");
  const withCamp = await counts();
  check(withCamp.endsWith(", Simba Camp=1") && withCamp.startsWith("Karen Estate=1, Tea factory=1, Kâmbi Dam="),
    `the GeoJSON boundary is imported and counts its file (${withCamp})`);
  check(await table.getByText("Boundary,").count() === 4, "the GeoJSON place is a boundary too");
  await shot(page, "geojson");

  // Protection in the file: rounded first, then removed.
  const sensitive = page.getByRole("region", { name: "Sensitive locations" });
  const gpsOf = (p) => {
    const t = tagsOf(p);
    return [t["Composite:GPSLatitude"], t["Composite:GPSLongitude"], t["GPS:GPSLatitude"], t["GPS:GPSLongitude"]];
  };
  await sensitive.getByRole("button", { name: "Protect the photos now" }).click();
  await waitFor(() => gpsOf(lion)[0] === -1.4, "the new still's GPS rounded", 30_000);
  const rounded = gpsOf(lion);
  check(rounded[0] === -1.4 && rounded[1] === 36.9, `protection rounds the GPS in the file (${rounded.slice(0, 2).join(", ")})`);
  await page.getByText("Protecting positions", { exact: false }).waitFor({ state: "detached" });

  // "Remove" mode: a sensitive still is not looked up at all, not even at its rounded cell.
  await sensitive.locator("select").selectOption("remove");
  const sent = () => osm.queries.filter((q) => !q.path.startsWith("/sat/") && !q.path.startsWith("/osm/"));
  const sentBefore = sent().length;
  const logBox = page.locator(".log");
  if (!(await logBox.isVisible())) await page.getByRole("button", { name: "Activity log" }).click();
  await page.getByRole("button", { name: "Look up again" }).click();
  const withheld = logBox.getByText("2 files are in a sensitive place: no position sent to OpenStreetMap for them.");
  await waitFor(async () => sent().length > sentBefore || (await withheld.count()) > 0, "the lookup's answer", 30_000);
  await page.getByText("Looking up places", { exact: false }).waitFor({ state: "detached" });
  const extra = sent().slice(sentBefore);
  check(extra.length === 0, `no lookup is sent for sensitive stills in "remove" mode (${JSON.stringify(extra.map((q) => [q.path, q.lat, q.lon]))})`);
  check(await withheld.count() === 1, "the activity log says the sensitive stills sent no position");
  await shot(page, "remove-mode");
  await sensitive.getByRole("button", { name: "Protect the photos now" }).click();
  await waitFor(() => gpsOf(lion).every((v) => v === undefined) && gpsOf(den).every((v) => v === undefined), "the GPS removed", 30_000);
  check(true, "protection in \"remove\" mode takes the GPS out of both sensitive stills");
  check(Math.abs(tagsOf(a)["GPS:GPSLatitude"] - 1.2864) < 1e-6, "a still that isn't sensitive still keeps its exact GPS");
  await shot(page, "removed");
  check(pageErrors.length === 0, `no page errors (${pageErrors.join(" | ")})`);
}

finishRun(run, main, `screenshots in ${shotsDir}`);
