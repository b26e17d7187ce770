// End to end: a photographer's days after the offload, as a new user lives them in Debian's
// Chromium through the real program's browser bridge, on a copied card of 29 stills (12 raws with
// the JPEG the camera wrote beside each, 5 JPEGs alone). Pick selects gives stars to pairs and
// discards one pair, which stays out of everything after; "Bulk edit" adds keywords to a job no
// tagger ran on and Save writes them; a GPX track puts positions into 24 files and the credits go
// into 27, their counts moving as they are written; a tagging run against a loopback stand-in for
// Gemini is cut by kill -9, and the program started again on another address still says so, the
// answers that came in kept; the shoot report counts as the job counts and says AI suggested
// keywords only once such were approved and saved. Afterwards exiftool reads
// what went into each file, and xxh64 shows the files nothing was written into unchanged and the
// written JPEGs' pictures unchanged.
//   node e2e/photographer-days.e2e.mjs <path to mavikord> <folder for screenshots>
// Exits 77 (skipped) when the program, Chromium, ffmpeg, exiftool, xxhsum, python3 or the keyring tools are missing.
import { spawnSync } from "node:child_process";
import { chmodSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import {
  answerStartQuestions, callProgram, check, finishRun, firstPage, launchChromium, openPage, requireTools, runFromPalette, serveProgram, sh,
  SLOW_MS, typePaths, waitFor, waitIdle,
  acceptQuestions,
} from "./harness.mjs";
import { startKeyringRun } from "./keyring.mjs";
import { startGemini } from "./fakes/gemini.mjs";

requireTools(["ffmpeg", "exiftool", "xxhsum", "python3"]);

const { run, privateKeyring } = startKeyringRun({ limitMs: 290_000, homePrefix: "mavikord-e2e-days-", what: "the photographer's days" });
const { program, shotsDir, home, profile } = run;
const KEY = "AIzaDAYSKEYnotreal0123456789ABCDEFGH";
const makeDng = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "tests", "support", "make_dng.py");
const media = mkdtempSync(join(home, "media-"));
const card = join(media, "card");
// The offloaded copy the job is made on, as the offload leaves it on a drive.
const roll = join(media, "drive", "Roll01");
const JOB = "Roll01";
const jobDir = join(home, "Pictures", "Mavikord", JOB);
const jobFile = join(jobDir, "mavikord-job.json");
const opened = join(media, "opened.log");
const dcim = "DCIM/100ACME";
const stem = (i) => `IMG_${String(i).padStart(4, "0")}`;
const PAIRS = 12;
const LONE = 5;
const rel = {
  raw: (i) => `${dcim}/${stem(i)}.DNG`,
  jpeg: (i) => `${dcim}/${stem(i)}.JPG`,
};
const pairs = Array.from({ length: PAIRS }, (_, k) => k + 1);
const lone = Array.from({ length: LONE }, (_, k) => PAIRS + k + 1);
const ALL = [...pairs.flatMap((i) => [rel.raw(i), rel.jpeg(i)]), ...lone.map(rel.jpeg)];
// The frames the walk marks: stars to two pairs, the last pair discarded.
const STARS = { 1: 3, 2: 5 };
const DISCARDED = PAIRS;
const gone = [rel.raw(DISCARDED), rel.jpeg(DISCARDED)];
const KEPT = ALL.filter((r) => !gone.includes(r));
// Three JPEGs alone are shot hours after the track ends: they get no position.
const LATE = lone.slice(2).map(rel.jpeg);
const POSITIONED = KEPT.filter((r) => !LATE.includes(r));
// What the picker, the review and the tagger show: a raw with its JPEG once.
const FRAMES = PAIRS - 1 + LONE;
const at = (r) => join(roll, r);
const timeOf = (i) => (i <= PAIRS + 2 ? `2026:10:02 09:${String(i).padStart(2, "0")}:00` : `2026:10:02 14:${String(i).padStart(2, "0")}:00`);
const xxh = (bytes) => spawnSync("xxhsum", ["-H64", "-"], { input: bytes, maxBuffer: 1 << 26 }).stdout.toString().split(/\s/)[0];
const fileHash = (p) => xxh(readFileSync(p));
// A JPEG's picture without its metadata: what is left once exiftool takes out every tag.
const pictureHash = (p) => xxh(spawnSync("exiftool", ["-all=", "-o", "-", p], { maxBuffer: 1 << 26 }).stdout);
const readJson = (f, empty) => (existsSync(f) ? JSON.parse(readFileSync(f, "utf8")) : empty);
const keywordsFile = () => readJson(join(jobDir, "previews", "mavikord-keywords.json"), { previews: {}, tags: {} });

/** The card: 12 DNG raws each with its JPEG, 5 JPEGs alone, all of one camera in UTC; its copy; a track of the morning. */
function makeMedia() {
  const folder = join(card, dcim);
  mkdirSync(folder, { recursive: true });
  const embedded = join(media, "embedded.jpg");
  sh("ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x480", "-frames:v", "1", embedded);
  sh("ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-frames:v", String(PAIRS + LONE),
    "-start_number", "1", join(folder, "IMG_%04d.JPG"));
  for (const i of pairs) sh("python3", makeDng, join(card, rel.raw(i)), "--cfa", "--size", "64x48", "--make", "Acme", "--model", "Acme R1", "--preview", `${embedded}:400000`);
  for (const r of ALL) {
    const i = Number(/IMG_(\d+)/.exec(r)[1]);
    sh("exiftool", "-q", "-overwrite_original", "-Make=Acme", "-Model=Acme R1", `-DateTimeOriginal=${timeOf(i)}`, "-OffsetTimeOriginal=+00:00", join(card, r));
  }
  mkdirSync(dirname(roll), { recursive: true });
  cpSync(card, roll, { recursive: true });
  const points = Array.from({ length: 26 }, (_, k) =>
    `<trkpt lat="${(-1.28 - k * 0.001).toFixed(6)}" lon="${(36.81 + k * 0.001).toFixed(6)}"><time>2026-10-02T09:${String(k).padStart(2, "0")}:00Z</time></trkpt>`);
  writeFileSync(join(media, "morning.gpx"), `<?xml version="1.0"?><gpx version="1.1" creator="test"><trk><trkseg>${points.join("")}</trkseg></trk></gpx>`);
  // The opener the program runs for a report: it only notes what it was asked to open.
  const opener = join(media, "opener.sh");
  writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`);
  chmodSync(opener, 0o755);
  return opener;
}

/** What exiftool reads of each file (its sidecar's where one was written). */
function tagsOf(r) {
  const [t] = JSON.parse(sh("exiftool", "-j", "-n", "-G1", "-XMP-dc:Subject", "-XMP:Rating", "-Composite:GPSLatitude", "-Composite:GPSLongitude",
    "-IFD0:Artist", "-XMP-dc:Creator", at(r)));
  const side = at(r).replace(/\.[^.]+$/, ".xmp");
  const s = existsSync(side) ? JSON.parse(sh("exiftool", "-j", "-n", "-G1", "-XMP-dc:Subject", "-XMP:Rating", "-XMP-exif:GPSLatitude", "-XMP-dc:Creator", side))[0] : {};
  return {
    subjects: [t["XMP-dc:Subject"] ?? s["XMP-dc:Subject"] ?? []].flat().map(String),
    rating: t["XMP-xmp:Rating"] ?? s["XMP-xmp:Rating"],
    lat: t["Composite:GPSLatitude"] ?? s["XMP-exif:GPSLatitude"],
    creator: t["IFD0:Artist"] ?? [t["XMP-dc:Creator"] ?? s["XMP-dc:Creator"] ?? []].flat()[0],
    sidecar: existsSync(side),
  };
}

/**
 * Every text the status bar's line shows while `work` runs, seen by the page itself as it
 * changes, so a count that stood for a moment only is caught as well.
 */
async function statusTexts(page, work) {
  await page.evaluate(() => {
    const seen = (window.__statusSeen = []);
    const look = () => {
      const t = document.querySelector(".status-line span")?.textContent ?? "";
      if (seen.at(-1) !== t) seen.push(t);
    };
    window.__statusWatch?.disconnect();
    window.__statusWatch = new MutationObserver(look);
    window.__statusWatch.observe(document.body, { subtree: true, childList: true, characterData: true });
    look();
  });
  await work();
  return page.evaluate(() => window.__statusSeen);
}

/** The count "label: k of n" the status line showed, as [k, n]. */
const counts = (texts, label) => texts.map((t) => new RegExp(`^${label}: (\\d+) of (\\d+)$`).exec(t)).filter(Boolean).map((m) => [Number(m[1]), Number(m[2])]);

async function main() {
  const opener = makeMedia();
  const before = Object.fromEntries(ALL.map((r) => [r, { file: fileHash(join(card, r)), picture: r.endsWith(".JPG") ? pictureHash(join(card, r)) : null }]));
  const bus = await privateKeyring();
  let round = "first";
  const gemini = await startGemini({
    key: KEY, latencyMs: 50,
    answer: () => ({ keywords: [`${round}-gemini`, "acacia"], caption: "A test card on the plain.", headline: "Test card" }),
  });
  const generates = () => gemini.requests.filter((r) => r.method === "POST" && /:generateContent$/.test(r.path));
  // Nothing leaves the machine: Gemini is the stand-in, and the map's tiles and the place
  // lookups go to a loopback port where nothing listens (the map then says its background can't load).
  const nowhere = "http://127.0.0.1:9";
  const env = {
    DBUS_SESSION_BUS_ADDRESS: bus, MAVIKORD_URL_GEMINI: gemini.url, MAVIKORD_OPENER: opener,
    MAVIKORD_URL_TILES_SATELLITE: `${nowhere}/sat`, MAVIKORD_URL_TILES_MAP: `${nowhere}/osm`,
    MAVIKORD_URL_OVERPASS: `${nowhere}/overpass`, MAVIKORD_URL_NOMINATIM: `${nowhere}/nominatim`,
  };
  const served = await serveProgram(program, home, (c) => (run.child = c), env);
  await callProgram(served, "save_api_key", { key: KEY, label: "Ana" });
  run.browser = await launchChromium(profile, { width: 1320, height: 1000 });
  let { page, pageErrors } = await firstPage(run.browser);
  const questions = [];
  const agree = (p) => acceptQuestions(p, questions);
  agree(page);
  let shotNo = 0;
  const shot = (name) => page.screenshot({ path: join(shotsDir, `days-${String(++shotNo).padStart(2, "0")}-${name}.png`), fullPage: true });
  const rail = () => page.getByRole("navigation", { name: "Mavikord" });
  const step = (name) => rail().locator(".steps .name", { hasText: name }).click();

  // --- a new job on the offloaded copy, as a new user makes it ---
  async function newJob() {
    await openPage(page, served.url);
    await rail().waitFor();
    await answerStartQuestions(page);
    await page.getByRole("button", { name: "Add folders of photos and clips…" }).click();
    await typePaths(page, [roll]);
    await page.getByRole("heading", { name: JOB }).waitFor();
    const setup = page.getByRole("region", { name: "Set up this job" });
    await setup.getByLabel("Main photographer").fill("Ana Field");
    await setup.getByRole("button", { name: "Done" }).click();
    await setup.waitFor({ state: "detached" });
    await waitIdle(page);
    await waitFor(() => existsSync(jobFile), "the job file");
    await shot("new-job");
  }

  // --- Pick selects: stars to two pairs, the last pair discarded ---
  async function pickSelects() {
    const frames = PAIRS + LONE;
    await waitFor(() => pairs.every((i) => keywordsFile().previews[at(rel.raw(i))]?.preview), "every raw's preview, made in the background");
    await runFromPalette(page, "Pick selects");
    const picker = page.getByRole("dialog", { name: "Pick selects" });
    const bar = picker.locator(".picker-bar");
    await waitFor(async () => (await bar.textContent()).includes(`1 of ${frames}`), `the picker opening on the first of ${frames} frames, a pair one frame`);
    await page.keyboard.press(String(STARS[1]));
    await waitFor(async () => (await bar.textContent()).includes(`2 of ${frames}`), "stars to the first pair, then the next frame");
    await page.keyboard.press(String(STARS[2]));
    await waitFor(async () => (await bar.textContent()).includes(`3 of ${frames}`), "stars to the second pair");
    for (let n = 3; n < DISCARDED; n++) {
      await page.keyboard.press("ArrowRight");
      await waitFor(async () => (await bar.textContent()).includes(`${n + 1} of ${frames}`), `frame ${n + 1}`);
    }
    await page.keyboard.press("x");
    await waitFor(async () => (await bar.textContent()).includes("1 rejected"), "x discards the last pair");
    await shot("picked");
    const save = picker.getByRole("button", { name: /^Save stars to \d+ files?$/ });
    const label = await save.textContent();
    check(label === "Save stars to 4 files", `the stars go to both files of each pair (${label})`);
    await save.click();
    await page.getByText(/^Stars saved into \d+ files?/).first().waitFor();
    const said = await page.getByText(/^Stars saved into \d+ files?/).first().textContent();
    check(said === "Stars saved into 4 files.", `the page says what it wrote (${said})`);
    await shot("stars-saved");
    await picker.getByRole("button", { name: "Done" }).click();
    await picker.waitFor({ state: "detached" });
    await waitFor(() => gone.every((r) => (readJson(jobFile, {}).excluded ?? []).includes(at(r))), "the discarded pair in the job file");
    check(true, "a discard of a pair leaves both its raw and its JPEG out of the job");
  }

  // --- Bulk edit on a job no tagger ran on, then Save ---
  async function bulkKeywords() {
    await step("Keywords & captions");
    const bulk = page.locator("details", { hasText: "Bulk edit" });
    await bulk.locator("summary").click();
    await bulk.getByPlaceholder("Keywords, comma-separated").fill("Dunes, day two");
    const add = bulk.getByRole("button", { name: /^Add to / });
    const addText = await add.textContent();
    // A raw with its JPEG is one frame here as in the picker; Save then writes both.
    check(addText === `Add to ${FRAMES} photos`, `Bulk edit works on every frame left in the job (${addText})`);
    await add.click();
    await shot("bulk-edit");
    const tagging = page.getByRole("region", { name: "Tagging" });
    const offered = await tagging.getByRole("button", { name: /^Tag \d+ previews$/ }).textContent();
    check(offered === `Tag ${FRAMES} previews`, `keywords given by hand leave every preview to a tagger, a pair once (${offered})`);
    await step("Save keywords");
    const save = page.getByRole("button", { name: /^Save to \d+ files?$/ });
    const saveText = await save.textContent();
    check(saveText === `Save to ${KEPT.length} files`, `Save offers the files the edit changed (${saveText})`);
    await save.click();
    await page.getByText("Everything approved is saved.").waitFor();
    await shot("bulk-saved");
  }

  // --- the track, positions into 24 files ---
  async function positions() {
    await step("Files & track");
    await page.getByRole("button", { name: "Add GPX files…" }).click();
    await typePaths(page, [join(media, "morning.gpx")]);
    await page.getByText(/^morning\.gpx 26 points/).waitFor();
    await step("Save positions");
    const save = page.getByRole("button", { name: /^Save positions to \d+ files?$/ });
    // Every file of the camera is given to the track; those it covers are expected to match.
    const label = await save.textContent();
    const plan = (await page.locator("table.save-plan tbody tr").first().locator("td").allTextContents()).map((t) => t.trim());
    check(label === `Save positions to ${KEPT.length} files` && plan[2] === String(KEPT.length) && plan[3] === String(POSITIONED.length),
      `the plan writes the camera's ${KEPT.length} files and expects ${POSITIONED.length} to match (${label}; ${plan.join(" | ")})`);
    const seen = await statusTexts(page, async () => {
      await save.click();
      await page.getByText(`Saved. ${POSITIONED.length} files now have GPS in the file.`).waitFor();
    });
    const moved = counts(seen, "Writing GPS");
    check(moved.some(([k, n]) => k > 0 && k < n) && moved.every(([, n]) => n === KEPT.length),
      `the GPS count moves as files are written (${seen.join(" | ")})`);
    check(seen.every((t) => !t.startsWith("Writing GPS") || /: \d+ of \d+$|: Waiting for the previews to finish…$|: Checking the written files…$/.test(t)),
      "while it writes, the bar says a count or what it waits for");
    await shot("positions-saved");
  }

  // --- the credits into 27 files ---
  async function credits() {
    await step("Credits & places");
    const form = page.getByRole("region", { name: "Credits", exact: true });
    const who = form.getByLabel("Photographer");
    if ((await who.inputValue()) !== "Ana Field") await who.fill("Ana Field");
    const save = page.getByRole("button", { name: /^Save credits( and places)? to \d+ files?$/ });
    const label = await save.textContent();
    check(new RegExp(` to ${KEPT.length} files$`).test(label), `the credits are offered for every file left in the job (${label})`);
    const seen = await statusTexts(page, async () => {
      await save.click();
      await waitFor(async () => !(await page.locator(".status-line").textContent()).includes("Writing credits"), "the credits written", SLOW_MS * 2);
    });
    const moved = counts(seen, "Writing credits(?: and places)?");
    check(moved.some(([k, n]) => k > 0 && k < n), `the credits' count moves as files are written (${seen.join(" | ")})`);
    await shot("credits-saved");
  }

  // --- a tagging run cut by kill -9; the program started again on another address ---
  async function taggingKilled() {
    await step("Keywords & captions");
    const tagging = page.getByRole("region", { name: "Tagging" });
    await tagging.waitFor();
    await shot("tagging");
    // Slow answers: the run is still going when the program is killed, a few answers in.
    gemini.setLatency(2500);
    round = "killed";
    const tag = tagging.getByRole("button", { name: /^Tag \d+ previews$/ });
    const owed = FRAMES;
    await tag.click();
    let landed = 0;
    await waitFor(async () => {
      const m = /: (\d+) of /.exec((await page.getByText(/^Asking Gemini: \d+ of \d+$/).first().textContent()) ?? "");
      landed = m ? Number(m[1]) : 0;
      return landed >= 3;
    }, "a few answers of the run before the kill");
    const keptBefore = () => Object.values(keywordsFile().tags ?? {}).filter((t) => t.keywords?.includes("killed-gemini")).length;
    await waitFor(() => keptBefore() >= landed, "the answers counted so far in the keywords file");
    const paid = keptBefore();
    await shot("tagging-running");
    const killed = run.child;
    killed.kill("SIGKILL");
    await waitFor(() => killed.exitCode !== null || killed.signalCode !== null, "the program gone");
    const sent = generates().length;
    const again = await serveProgram(program, home, (c) => (run.child = c), env);
    check(again.origin !== served.origin, `the program comes back on another address (${served.origin} → ${again.origin})`);
    await page.close();
    // A fresh tab: nothing of the old address's storage reaches it.
    page = await run.browser.newPage();
    page.setDefaultTimeout(SLOW_MS);
    page.setDefaultNavigationTimeout(SLOW_MS);
    page.on("pageerror", (e) => pageErrors.push(String(e)));
    agree(page);
    await openPage(page, again.url);
    await rail().waitFor();
    const notice = page.getByRole("status").filter({ hasText: "was cut short when Mavikord stopped" });
    await notice.waitFor();
    const told = await notice.textContent();
    const left = Number(/(\d+) of \d+ previews weren't tagged yet/.exec(told)?.[1] ?? NaN);
    check(left > 0 && owed - left >= paid - 1 && owed - left <= owed,
      `the start page, opened fresh, says the run was cut short (${told})`);
    await shot("cut-short");
    await notice.getByRole("button", { name: "Open the job" }).click();
    await waitFor(() => keptBefore() >= paid, "the answers paid for before the kill");
    check(keptBefore() >= paid, `the ${paid} answers that came in before the kill are kept`);
    await step("Keywords & captions");
    // The requests in flight at the kill reach the stand-in too, and are counted as sent.
    const leftText = page.getByText(/^What left this computer for this job: \d+ Gemini calls/);
    let said = NaN;
    await waitFor(async () => gemini.waiting() === 0 && (said = Number(/: (\d+) Gemini/.exec(await leftText.textContent())[1])) === generates().length,
      "the log of what left this computer holding every request the stand-in received");
    check(said >= sent && said > paid, `"What left this computer" counts the ${said} requests sent before the kill, those in flight too`);
    gemini.setLatency(20);
    served.origin = again.origin;
  }

  // --- the shoot report ---
  async function report() {
    await runFromPalette(page, "Make a shoot report");
    const path = join(jobDir, "exports", `${JOB} shoot report.html`);
    await waitFor(() => existsSync(opened) && readFileSync(opened, "utf8").includes(path), "the report opened", SLOW_MS * 2);
    const html = readFileSync(path, "utf8");
    const footer = /<footer[^>]*>([\s\S]*?)<\/footer>/.exec(html)?.[1] ?? "";
    check(!footer.includes("suggested by AI"), `no AI word in the footer: no keyword or caption a tagger suggested was saved (${footer.replace(/<[^>]+>/g, " ").trim()})`);
    check(!gone.some((r) => html.includes(r.split("/").pop())), "the discarded pair isn't in the report");
    const report = await run.browser.newPage();
    await report.goto(`file://${path}`);
    const summary = await report.locator(".summary").textContent();
    const note = await report.locator(".day .note").first().textContent();
    check(summary.includes(`${KEPT.length} files (${KEPT.length} stills, 0 clips)`) && note === `All ${KEPT.length} files, in the order they were shot.`,
      `the report counts the ${KEPT.length} files the job holds, head and sheet alike (${summary.trim()}; ${note})`);
    const crew = await report.locator("table", { has: report.getByRole("columnheader", { name: "Who" }) }).locator("tbody tr").allTextContents();
    check(crew.length === 1 && crew[0].startsWith("Ana Field"), `the report names whose the files are, as the credits written into them (${crew.join(" | ")})`);
    const starred = await report.locator("figure").evaluateAll((els) => els.map((el) => el.textContent).filter((t) => /★/.test(t)));
    check(starred.length === 2 && starred[0].includes("★★★") && starred[1].includes("★★★★★"), `the report shows the two starred pairs (${starred.join(" | ")})`);
    await report.screenshot({ path: join(shotsDir, `days-${String(++shotNo).padStart(2, "0")}-report.png`), fullPage: true });
    await report.close();
  }

  // --- the answers that came in, approved and saved: now the report says AI suggested them ---
  async function aiApproved() {
    await step("Keywords & captions");
    await page.getByRole("button", { name: /^Not yet approved \(\d+\)$/ }).click();
    await page.getByRole("button", { name: "Approve all shown" }).click();
    await step("Save keywords");
    await page.getByRole("button", { name: /^Save to \d+ files?$/ }).click();
    await page.getByText("Everything approved is saved.").waitFor();
    const path = join(jobDir, "exports", `${JOB} shoot report.html`);
    const before = readFileSync(opened, "utf8").split("\n").filter((l) => l === path).length;
    await runFromPalette(page, "Make a shoot report");
    await waitFor(() => readFileSync(opened, "utf8").split("\n").filter((l) => l === path).length > before, "the report made again", SLOW_MS * 2);
    const footer = /<footer[^>]*>([\s\S]*?)<\/footer>/.exec(readFileSync(path, "utf8"))?.[1] ?? "";
    check(footer.includes("Keywords and captions were suggested by AI and reviewed."), "once AI words are approved and saved, the footer says so");
    await shot("ai-saved");
  }

  // --- the files themselves ---
  function files() {
    const tagged = Object.entries(keywordsFile().tags ?? {}).filter(([, t]) => t.keywords?.includes("killed-gemini")).map(([p]) => p.slice(roll.length + 1));
    const withTwins = tagged.flatMap((r) => (r.endsWith(".DNG") ? [r, r.replace(/\.DNG$/, ".JPG")] : [r]));
    check(tagged.length >= 3 && withTwins.every((r) => tagsOf(r).subjects.includes("killed-gemini")),
      `the approved answers are in their files and the pairs' JPEGs (${withTwins.join(", ")})`);
    for (const r of KEPT) {
      const t = tagsOf(r);
      const i = Number(/IMG_(\d+)/.exec(r)[1]);
      check(["Dunes", "day two"].every((k) => t.subjects.includes(k)), `${r} holds the bulk keywords (${t.subjects})`);
      // XMP's 0 is "no rating": what a keyword save writes into a file without stars.
      check((t.rating ?? 0) === (STARS[i] ?? 0), `${r} holds ${STARS[i] ?? "no"} stars (${t.rating})`);
      check(POSITIONED.includes(r) ? Math.abs(t.lat - (-1.28 - i * 0.001)) < 1e-4 : t.lat === undefined, `${r} has ${POSITIONED.includes(r) ? "its" : "no"} position (${t.lat})`);
      check(t.creator === "Ana Field", `${r} carries the credits (${t.creator})`);
    }
    for (const r of gone) {
      check(fileHash(at(r)) === before[r].file && !existsSync(at(r).replace(/\.[^.]+$/, ".xmp")) && !existsSync(`${at(r)}_original`),
        `nothing was written into the discarded ${r} (xxh64)`);
    }
    for (const r of KEPT.filter((x) => x.endsWith(".JPG"))) {
      check(pictureHash(at(r)) === before[r].picture, `${r}'s picture is as on the card, only its metadata changed (xxh64)`);
    }
    // A raw's picture can't be taken apart from its tags here: the preview inside it is compared,
    // and the untouched copy kept beside each written file must be the card's file itself.
    const preview = (p) => xxh(spawnSync("exiftool", ["-b", "-PreviewImage", p], { maxBuffer: 1 << 26 }).stdout);
    for (const r of KEPT.filter((x) => x.endsWith(".DNG"))) {
      check(preview(at(r)) === preview(join(card, r)), `${r}'s preview inside the raw is as on the card (xxh64)`);
    }
    for (const r of KEPT) {
      check(fileHash(`${at(r)}_original`) === before[r].file, `the untouched copy beside ${r} is the card's file byte for byte (xxh64)`);
    }
    for (const r of ALL) check(fileHash(join(card, r)) === before[r].file, `the card's ${r} is untouched`);
  }

  try {
    await newJob();
    await pickSelects();
    await bulkKeywords();
    await positions();
    await credits();
    await taggingKilled();
    await report();
    await aiApproved();
  } catch (e) {
    await shot("failed").catch(() => {});
    throw e;
  }
  files();
  check(!pageErrors.length, `no page errors (${pageErrors.join("; ")})`);
  await gemini.close();
}

finishRun(run, main, `screenshots in ${shotsDir}`);
