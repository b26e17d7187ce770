// End to end: tagging 100 stills through the real program's browser bridge in Debian's Chromium,
// with the Gemini key in a gnome-keyring on a private bus and a loopback stand-in for Gemini.
// An unconfirmed key in Asia/Nicosia sends nothing; a daily limit after 40 of 100 leaves 60
// unmarked and "Tag 60 remaining previews" sends exactly those; a positioned still goes with
// its exact position, a sensitive one rounded and without a place; the sent log matches the
// requests one to one, and its CSV reads back through python3; after a reload mid-run the start
// page says the run was cut short, the answers that had come in are kept, and the log still
// counts every request the service received.
//   node e2e/tagging.e2e.mjs <path to mavikord> <folder for screenshots>
// Exits 77 (skipped) when the program, Chromium, ffmpeg, exiftool, python3 or the keyring tools are missing.
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { answerStartQuestions, callProgram, check, finishRun, firstPage, launchChromium, openPage, requireTools, serveProgram, sh, typePaths, waitFor } from "./harness.mjs";
import { startKeyringRun } from "./keyring.mjs";
import { startGemini } from "./fakes/gemini.mjs";

requireTools(["ffmpeg", "exiftool", "python3"]);

const { run, privateKeyring } = startKeyringRun({ limitMs: 300_000, homePrefix: "mavikord-e2e-tagging-", what: "the tagging run" });
const { program, shotsDir, home, profile } = run;
const KEY = "AIzaTAGGINGKEYnotreal0123456789QRST";
const N = 100;
const LIMIT_AFTER = 40;
const media = mkdtempSync(join(home, "media-"));
const shoot = join(media, "shoot");
const previews = join(media, "job", "previews");
const jobFile = join(media, "job", "mavikord-job.json");
const name = (i) => `P${String(i).padStart(3, "0")}.JPG`;
const stills = Array.from({ length: N }, (_, i) => join(shoot, name(i + 1)));
const [EXACT, SENSITIVE] = stills;
const sha = (bytes) => createHash("sha256").update(bytes).digest("hex");

/** 100 different small JPEGs with a capture time; the first two positioned, the second in a protected word's reach. */
function makeMedia() {
  mkdirSync(shoot, { recursive: true });
  mkdirSync(previews, { recursive: true });
  sh("ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-frames:v", String(N), "-start_number", "1", join(shoot, "P%03d.JPG"));
  sh("exiftool", "-q", "-overwrite_original", "-Make=Acme", "-Model=Acme A7", "-DateTimeOriginal=2026:10:02 09:00:00", ...stills);
  sh("exiftool", "-q", "-overwrite_original", "-GPSLatitude=1.2921", "-GPSLatitudeRef=S", "-GPSLongitude=36.8219", "-GPSLongitudeRef=E", EXACT, SENSITIVE);
  sh("exiftool", "-q", "-overwrite_original", "-XMP-dc:Subject=rhino", SENSITIVE);
  writeFileSync(jobFile, JSON.stringify({
    version: 1, savedAt: "2026-10-02T12:00:00.000Z", folders: [shoot], outDir: previews, exportDir: join(media, "job", "exports"), step: 5,
  }, null, 1));
}

const readJson = (f, empty) => (existsSync(f) ? JSON.parse(readFileSync(f, "utf8")) : empty);
const keywordsFile = () => readJson(join(previews, "mavikord-keywords.json"), { previews: {}, tags: {} });

/** A generateContent request's pictures (sha256 of each) and its text. */
function partsOf(request) {
  const body = JSON.parse(request.body);
  const parts = (body.contents ?? []).flatMap((c) => c.parts ?? []);
  return {
    pictures: parts.filter((p) => p.inlineData ?? p.inline_data).map((p) => sha(Buffer.from((p.inlineData ?? p.inline_data).data, "base64"))),
    text: parts.filter((p) => typeof p.text === "string").map((p) => p.text).join("\n"),
  };
}

async function main() {
  makeMedia();
  const bus = await privateKeyring();
  // Keywords by picture: each answer names the still it was asked about, so a result applied to
  // the wrong file by one of the three workers shows.
  const fileOfPicture = new Map();
  // The answers of a run tell its keywords apart from an earlier run's.
  let round = "kw";
  const gemini = await startGemini({
    key: KEY, latencyMs: 20, dailyLimitFrom: LIMIT_AFTER + 1,
    answer: (body) => {
      const file = fileOfPicture.get(partsOf({ body }).pictures[0]) ?? "unknown";
      return { keywords: [`${round}-${file}`, "test card"], caption: `A test card, ${file}.`, headline: "Test card" };
    },
  });
  const generates = () => gemini.requests.filter((r) => r.method === "POST" && /:generateContent$/.test(r.path));
  const served = await serveProgram(program, home, (c) => (run.child = c), { DBUS_SESSION_BUS_ADDRESS: bus, MAVIKORD_URL_GEMINI: gemini.url });
  await callProgram(served, "save_api_key", { key: KEY, label: "Ana" });

  run.browser = await launchChromium(profile, { width: 1320, height: 1000 });
  const { page, pageErrors } = await firstPage(run.browser);
  // The bridge has no save dialog: the page asks for the path with the browser's own prompt.
  let typedPath = null;
  page.on("dialog", (d) => void d.accept(d.type() === "prompt" && typedPath ? typedPath : undefined));
  let shotNo = 0;
  const shot = (what) => page.screenshot({ path: join(shotsDir, `tagging-${String(++shotNo).padStart(2, "0")}-${what}.png`), fullPage: true });
  // The region rule reads the computer's zone through Intl, as the page does on a user's machine.
  const cdp = await page.context().newCDPSession(page);
  const zone = (timezoneId) => cdp.send("Emulation.setTimezoneOverride", { timezoneId });
  await zone("Asia/Nicosia");
  await openPage(page, served.url);
  await page.getByRole("navigation", { name: "Mavikord" }).waitFor();
  await answerStartQuestions(page);
  await page.keyboard.press("Control+o");
  await typePaths(page, [jobFile]);
  await waitFor(() => stills.every((p) => keywordsFile().previews[p]?.preview), "every still's preview, made in the background");
  const recorded = keywordsFile().previews;
  for (const p of stills) fileOfPicture.set(sha(readFileSync(recorded[p].preview)), p);
  check(fileOfPicture.size === N, `the ${N} previews are ${N} different pictures`);
  const fileOf = (request) => fileOfPicture.get(partsOf(request).pictures[0]);

  const step = () => page.getByRole("navigation", { name: "Mavikord" }).locator(".steps .name", { hasText: "Keywords & captions" }).click();
  await step();
  const tagging = page.getByRole("region", { name: "Tagging" });
  const block = tagging.getByRole("alert");

  // Cyprus is in the EU though its zone isn't under Europe/: an unconfirmed key sends nothing.
  await tagging.getByRole("button", { name: `Tag ${N} previews` }).click();
  await block.getByText(/^The Gemini key isn't confirmed as a paid one\. Google's terms allow only Paid Services/).waitFor();
  await page.waitForTimeout(1000);
  check(generates().length === 0, `Asia/Nicosia with an unconfirmed key sends nothing (${generates().length} requests)`);
  await shot("nicosia-blocked");

  await page.getByRole("navigation", { name: "Mavikord" }).getByRole("button", { name: /^Gemini key/ }).click();
  const keyScreen = page.getByRole("region", { name: "Gemini key" });
  await keyScreen.getByRole("checkbox", { name: /billing on/ }).check();
  await keyScreen.getByText(/paid tier, confirmed/).waitFor();
  await step();

  // Confirmed paid: allowed in the region too; the stand-in's daily limit stops the run after 40.
  await tagging.getByRole("button", { name: `Tag ${N} previews` }).click();
  await tagging.getByText(/^Tagging stopped\. Gemini's daily limit for this key is used up\./).waitFor();
  // The keywords file is written a moment after the last change.
  await waitFor(() => Object.keys(keywordsFile().tags ?? {}).length >= LIMIT_AFTER, "the tagged records in the keywords file");
  await page.waitForTimeout(1500);
  const afterLimit = keywordsFile().tags ?? {};
  const tagged = stills.filter((p) => afterLimit[p]);
  check(tagged.length === LIMIT_AFTER && tagged.every((p) => !afterLimit[p].error),
    `a daily limit after ${LIMIT_AFTER} of ${N} keeps ${LIMIT_AFTER} records (${tagged.length}), none failed`);
  check(tagged.every((p) => afterLimit[p].keywords.includes(`kw-${p}`)), "each record holds the keywords Gemini gave for its own picture");
  const untagged = stills.filter((p) => !afterLimit[p]);
  check(untagged.length === N - LIMIT_AFTER, `${N - LIMIT_AFTER} files are left unmarked`);
  await tagging.getByRole("button", { name: `Tag ${N - LIMIT_AFTER} remaining previews` }).waitFor();
  await shot("daily-limit");

  // The quota error named the free tier: in the region that now blocks too, before anything is sent.
  const sentBefore = generates().length;
  gemini.setDailyLimitFrom(0);
  await tagging.getByRole("button", { name: `Tag ${N - LIMIT_AFTER} remaining previews` }).click();
  await block.getByText(/^This key is on Google's free tier\./).waitFor();
  await page.waitForTimeout(500);
  check(generates().length === sentBefore, "a free-tier key in the region sends nothing");

  // Outside the region the free tier goes on with a warning: exactly the 60 left are sent.
  await zone("Africa/Nairobi");
  await tagging.getByRole("button", { name: `Tag ${N - LIMIT_AFTER} remaining previews` }).click();
  await tagging.getByText("Every preview is tagged.").waitFor();
  const second = generates().slice(sentBefore).map(fileOf);
  check(second.length === N - LIMIT_AFTER && new Set(second).size === second.length && [...second].sort().join() === [...untagged].sort().join(),
    `"Tag ${N - LIMIT_AFTER} remaining previews" sends exactly the untagged files, each once (${second.length} requests)`);
  await waitFor(() => Object.keys(keywordsFile().tags ?? {}).length >= N, "every record in the keywords file");
  const tags = keywordsFile().tags;
  check(stills.every((p) => tags[p] && !tags[p].error && tags[p].keywords.includes(`kw-${p}`)), "every file ends with its own keywords");

  // What one request may carry: the exact position, or the rounded one and no place for a sensitive still.
  const requestOf = (file) => generates().filter((r) => r.status === 200).find((r) => fileOf(r) === file);
  const exactText = partsOf(requestOf(EXACT)).text;
  const sensitiveText = partsOf(requestOf(SENSITIVE)).text;
  check(exactText.includes("GPS position where this was shot: -1.29210, 36.82190.") && exactText.includes("Camera date and time:"),
    "a positioned still goes with its exact position and its capture time");
  check(sensitiveText.includes("GPS position where this was shot: -1.30000, 36.80000.") && !/Place \(/.test(sensitiveText),
    "a still that mentions a protected word goes with the rounded position and no place");
  check(generates().every((r) => r.key === KEY && !r.path.includes(KEY)), "the key goes in the header only");

  // The sent log: one entry per request, each naming the file the request carried.
  await waitFor(() => (readJson(jobFile, {}).sentLog ?? []).length === generates().length, "the job file's sent log holding every request");
  const log = readJson(jobFile, {}).sentLog;
  const fromLog = log.map((e) => `${e.file}|${e.ok}`).sort();
  const fromRequests = generates().map((r) => `${fileOf(r).split("/").pop()}|${r.status === 200}`).sort();
  check(fromLog.join() === fromRequests.join(), `the sent log matches the requests one to one (${log.length} entries)`);
  const byFile = Object.fromEntries(log.filter((e) => e.ok).map((e) => [e.file, e]));
  check(byFile[name(1)].position === "exact" && byFile[name(2)].position === "rounded" && byFile[name(3)].position === "none"
    && byFile[name(2)].placeSent === false && byFile[name(3)].timeSent === true, "each entry says what its request carried");
  check(log.filter((e) => !e.ok).every((e) => e.result.startsWith("Gemini's daily limit for this key is used up.")), "the refused requests are logged with their error");

  const csvPath = join(media, "sent-log.csv");
  typedPath = csvPath;
  await page.getByRole("button", { name: "Save the log…" }).click();
  await waitFor(() => existsSync(csvPath), "the saved log");
  const rows = JSON.parse(sh("python3", "-c",
    "import csv, json, sys; print(json.dumps(list(csv.DictReader(open(sys.argv[1], encoding='utf-8-sig', newline='')))))", csvPath));
  check(rows.length === log.length && rows.map((r) => r.file).sort().join() === log.map((e) => e.file).sort().join(),
    `python3 reads the saved log back, a row per request (${rows.length})`);
  await shot("tagged");

  // A confidential job: nothing at all on a key that isn't confirmed paid (the quota error made
  // it "free"); once confirmed, the pictures alone, with no position, place or time.
  await page.getByRole("region", { name: "Confidential job" }).getByRole("checkbox").check();
  const beforeRetag = generates().length;
  await tagging.getByRole("button", { name: "Retag everything" }).click();
  await block.getByText(/^This is a confidential job and the Gemini key isn't confirmed as a paid one\./).waitFor();
  await page.waitForTimeout(500);
  check(generates().length === beforeRetag, "a confidential job on a free-tier key sends nothing");
  await page.getByRole("navigation", { name: "Mavikord" }).getByRole("button", { name: /^Gemini key/ }).click();
  await keyScreen.getByRole("checkbox", { name: /billing on/ }).check();
  await keyScreen.getByText(/paid tier, confirmed/).waitFor();
  await step();
  await tagging.getByRole("button", { name: "Retag everything" }).click();
  await waitFor(() => generates().length === beforeRetag + N && generates().every((r) => r.status !== 0), "the confidential retag's requests");
  const secret = generates().slice(beforeRetag).map((r) => partsOf(r).text);
  check(secret.every((t) => !/GPS position where|Place \(from|Camera date and time:/.test(t)), "a confidential job's requests carry no position, place or capture time");
  await waitFor(() => (readJson(jobFile, {}).sentLog ?? []).length === generates().length, "the retag in the sent log");
  const retagLog = readJson(jobFile, {}).sentLog.slice(-N);
  check(retagLog.every((e) => e.confidential === true && e.position === "none" && !e.placeSent && !e.timeSent && !e.speechSent),
    "the sent log says the confidential requests carried the pictures alone");

  // A reload mid-run: the requests the program had sent when the page went still reach the
  // service, their answers reach no page, and the job's log counts them all the same.
  gemini.setLatency(400);
  round = "reload";
  const beforeReload = generates().length;
  await tagging.getByRole("button", { name: "Retag everything" }).click();
  await waitFor(() => generates().length >= beforeReload + 6, "a few requests of the run before the reload");
  // A few answers have come in and show in the count (it moves with what has landed).
  let landed = 0;
  await waitFor(async () => {
    const m = /: (\d+) of /.exec((await page.getByText(/^Asking Gemini: \d+ of \d+$/).first().textContent()) ?? "");
    landed = m ? Number(m[1]) : 0;
    return landed >= 3;
  }, "a few answers of the run counted before the reload");
  await page.reload();
  await page.getByRole("navigation", { name: "Mavikord" }).waitFor();
  const notice = page.getByRole("status").filter({ hasText: "was cut short when the page was reloaded" });
  await notice.waitFor();
  const told = await notice.textContent();
  const left = Number(/reloaded: (\d+) of 100 previews weren't tagged yet\./.exec(told)?.[1] ?? NaN);
  check(told.startsWith("The tagging run of “") && N - left >= landed && left > 0,
    `the start page says the run was cut short, counting the ${landed} answers shown before the reload as tagged (${told})`);
  await page.waitForTimeout(1500);
  const cutShort = generates().length;
  gemini.setLatency(20);
  await notice.getByRole("button", { name: "Open the job" }).click();
  await page.getByRole("navigation", { name: "Mavikord" }).locator(".steps .name", { hasText: "Keywords & captions" }).waitFor();
  const fromRun = () => stills.filter((p) => keywordsFile().tags?.[p]?.keywords?.includes(`reload-${p}`)).length;
  await waitFor(() => fromRun() >= N - left, `the ${N - left} answers that came in before the reload in the keywords file`);
  check(true, `the answers that came in before the reload are kept (${fromRun()} in the keywords file)`);
  await step();
  await waitFor(() => (readJson(jobFile, {}).sentLog ?? []).length === generates().length,
    `the job's log holding every request sent, those whose answers reached no page too (${cutShort - beforeReload} in the cut run)`);
  await page.getByText(new RegExp(`^What left this computer for this job: ${generates().length} Gemini calls`)).waitFor();
  check(true, `"What left this computer" counts the ${generates().length} requests the service received`);
  check(!pageErrors.length, `no page errors (${pageErrors.join("; ")})`);

  // Killed under a run (kill -9): the program started again serves the page at another address,
  // where the tab keeps nothing of the old one; the start page still says the run was cut short.
  gemini.setLatency(400);
  round = "killed";
  const beforeKill = generates().length;
  await tagging.getByRole("button", { name: "Retag everything" }).click();
  await waitFor(() => generates().length >= beforeKill + 6, "a few requests of the run before the kill");
  await page.waitForTimeout(500);
  const killed = run.child;
  killed.kill("SIGKILL");
  await waitFor(() => killed.exitCode !== null || killed.signalCode !== null, "the program to be gone");
  const again = await serveProgram(program, home, (c) => (run.child = c), { DBUS_SESSION_BUS_ADDRESS: bus, MAVIKORD_URL_GEMINI: gemini.url });
  check(again.origin !== served.origin || again.token !== served.token, `the program started again under another launch (${again.origin})`);
  const after = await run.browser.newPage();
  await openPage(after, again.url);
  await after.getByRole("navigation", { name: "Mavikord" }).waitFor();
  const stoppedNotice = after.getByRole("status").filter({ hasText: "was cut short when Mavikord stopped" });
  await stoppedNotice.waitFor();
  check(/previews weren't tagged yet\./.test(await stoppedNotice.textContent()), `after kill -9 and a start again the start page says the run was cut short (${await stoppedNotice.textContent()})`);
  await gemini.close();
}

finishRun(run, main, `screenshots in ${shotsDir}`);
