// A loader's first two days, walked in Debian's Chromium through the real program's browser
// bridge, on exFAT cards and drives on loop devices through FUSE:
// - Day 1: a stills card (RAW+JPEG pairs with camera EXIF) and a clip card (an MP4 with its
//   camera's XML sidecar) offloaded onto three drives, one slow (its FUSE server stalls on a duty
//   cycle) and the master pulled out while it copies. The live row and Destinations are read as
//   they change; then each card's reports.
// - Overnight: a third card's copy, the program killed by SIGKILL in the middle.
// - Day 2: the program started again; the Start page tells of the stopped offload; one press of
//   "Copy and verify" takes only what isn't done (the cut card and a new one, not the cards done),
//   with no false space refusal, and a card plugged in while it copies joins by itself.
// Afterwards every copy equals its card by xxh64, every ASC MHL file parses, EXIF is as the
// camera wrote it, no process titled like the program outlives it, and another site's page can't
// read the page's environment script.
//   node e2e/loader-days.e2e.mjs <path to mavikord> <folder for screenshots>
// Exits 77 (skipped) when the program, Chromium, root, loop devices, FUSE or a tool is missing.
import { execFileSync, spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { appendFileSync, copyFileSync, existsSync, readdirSync, readFileSync, statfsSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { loopDrives, pullDrive, slowDrive, whyNoDrives } from "./drives.mjs";
import {
  callProgram, check, finishRun, firstPage, launchChromium, listAll, openPage, ownCardsOnly, requireTools, serveOrSkip, serveProgram, sh,
  skip, SLOW_MS, startRun, waitFor,
  acceptQuestions,
} from "./harness.mjs";

const noDrives = whyNoDrives();
if (noDrives) skip(noDrives);
requireTools(["exiftool", "ffmpeg", "xxhsum", "xmllint"]);

const run = startRun({ limitMs: 290_000, homePrefix: "mavikord-e2e-loader-", what: "the loader's two days", beforeCleanUp: () => endDrives() });
const { program, shotsDir, home, profile } = run;
const { mounts, mount: mountDrive, unmountAll, plugBack } = loopDrives(home);
let slow = null;
function endDrives() {
  slow?.stop();
  unmountAll();
}

// Labels of this run's own (exFAT labels hold 11 characters), so nothing else mounted is taken for ours.
const tag = randomBytes(2).toString("hex").toUpperCase().slice(0, 3);
const L = {
  master: `MASTER${tag}`, slow: `SLOWHD${tag}`, backup: `BACKUP${tag}`,
  stills: `STILLA${tag}`, clips: `CLIPSA${tag}`, night: `STILLB${tag}`, fresh: `STILLC${tag}`, late: `STILLD${tag}`,
};
const MB = 1_000_000;
/** What a copy leaves free on a drive beside what it writes. */
const SPACE_MARGIN = 64 * 1024 * 1024;
/** What a queue card's status says once its copy has ended, however it ended. */
const ENDED = /^(Safe to format|Verified|Not safe|Not finished|Failed)/;

/** `pairs` RAW+JPEG pairs under DCIM with the camera's EXIF, each RAW padded to `rawBytes`. Answers {relative path: size}. */
function makeStillsCard(root, pairs, rawBytes, serial) {
  const dir = join(root, "DCIM", "100MKORD");
  execFileSync("mkdir", ["-p", dir]);
  const jpeg = join(home, `seed-${serial}.jpg`);
  const raw = join(home, `seed-${serial}.dng`);
  sh("ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120", "-frames:v", "1", "-y", jpeg);
  sh("python3", join(import.meta.dirname, "..", "..", "tests", "support", "make_dng.py"), raw);
  const args = [];
  for (let i = 1; i <= pairs; i++) {
    const base = join(dir, `DSC_${String(i).padStart(4, "0")}`);
    copyFileSync(jpeg, `${base}.JPG`);
    copyFileSync(raw, `${base}.DNG`);
    const when = `2026:12:25 07:${String(10 + i).padStart(2, "0")}:00`;
    args.push("-Make=Acme", "-Model=Acme A9", `-SerialNumber=${serial}`, `-DateTimeOriginal=${when}`, "-overwrite_original", `${base}.JPG`, `${base}.DNG`, "-execute");
  }
  const argFile = join(home, `exif-${serial}.args`);
  writeFileSync(argFile, args.join("\n") + "\n");
  sh("exiftool", "-q", "-@", argFile);
  const files = {};
  for (let i = 1; i <= pairs; i++) {
    const base = `DCIM/100MKORD/DSC_${String(i).padStart(4, "0")}`;
    appendFileSync(join(root, `${base}.DNG`), randomBytes(rawBytes));
    for (const ext of ["JPG", "DNG"]) files[`${base}.${ext}`] = 0;
  }
  for (const rel of Object.keys(files)) files[rel] = readFileSync(join(root, rel)).length;
  return files;
}

/** A camera's clip card: C0001.MP4 with the XML sidecar it writes (serial, timecode, duration, codec), and one more clip. */
function makeClipCard(root) {
  const dir = join(root, "PRIVATE", "M4ROOT", "CLIP");
  execFileSync("mkdir", ["-p", dir]);
  sh("ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-y",
    join(dir, "C0001.MP4"));
  appendFileSync(join(dir, "C0001.MP4"), randomBytes(10 * MB));
  writeFileSync(join(dir, "C0001M01.XML"),
    '<?xml version="1.0"?><NonRealTimeMeta><Duration value="260"/>'
    + '<LtcChangeTable tcFps="25" halfStep="false"><LtcChange frameCount="0" value="15141312" status="increment"/></LtcChangeTable>'
    + '<VideoFormat><VideoFrame videoCodec="AVC_3840_2160_HP@L51" captureFps="25p" formatFps="25p"/></VideoFormat>'
    + '<Device manufacturer="Sony" modelName="ILME-FX3" serialNo="5123456"/></NonRealTimeMeta>');
  writeFileSync(join(dir, "C0002.MP4"), randomBytes(12 * MB));
  const files = {};
  for (const rel of listAll(root)) files[rel] = readFileSync(join(root, rel)).length;
  return files;
}

/** A card put in a reader: made by `make` in a folder first, then mounted holding it. Answers [mount folder, files]. */
function plugInCard(label, size, make) {
  const stage = join(home, `stage-${label}`);
  const files = make(stage);
  return [mountDrive(label, size, stage), files];
}

const xxh64 = (path) => sh("xxhsum", "-H64", path).trim().split(/\s+/)[0];
const total = (files) => Object.values(files).reduce((a, b) => a + b, 0);

/** Every process whose environment has this run's home, with its title: the program and whatever it started. */
function processesOfRun() {
  const out = [];
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      if (!readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`HOME=${home}`)) continue;
      out.push({ pid: Number(pid), title: readFileSync(`/proc/${pid}/cmdline`, "utf8").replaceAll("\0", " ").trim() });
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return out;
}
const titledLikeProgram = (p) => /mavikord --serve/.test(p.title);

async function main() {
  const cards = {};
  const files = {};
  try {
    // The drives are small: what the cards done already would take, counted again, doesn't fit beside a new card.
    for (const d of ["master", "slow", "backup"]) mountDrive(L[d], "260M");
    [cards.stills, files.stills] = plugInCard(L.stills, "64M", (root) => makeStillsCard(root, 8, 2 * MB, "A9-0001"));
    [cards.clips, files.clips] = plugInCard(L.clips, "64M", makeClipCard);
  } catch (e) {
    await run.cleanUp();
    skip(`the drives could not be mounted (${String(e.message ?? e).split("\n")[0]})`);
  }
  const at = (label) => mounts.find((m) => m.at.endsWith(`/${label}`));
  const drive = (d) => at(L[d]).at;

  const served = await serveOrSkip(run);
  run.browser = await launchChromium(profile, { width: 1400, height: 1100 });
  const { page, pageErrors } = await firstPage(run.browser);
  const questions = acceptQuestions(page);
  let step = 0;
  const shot = (name) => page.screenshot({ path: join(shotsDir, `loader-days-${String(++step).padStart(2, "0")}-${name}.png`), fullPage: true });
  const rail = page.getByRole("navigation", { name: "Mavikord" });
  const screen = page.getByRole("dialog", { name: "Offload" });
  const joining = screen.getByRole("checkbox", { name: /join the queue by themselves/ });
  const source = (label) => screen.locator(`.source[aria-label="${label}"]`);
  const queueCard = (label) => screen.locator(".queue-card", { hasText: label });
  const destRow = (label) => screen.locator(".dest", { hasText: label });

  // What the screen says, looked at every 150 ms while a copy runs: the live rows and Destinations.
  const seen = { live: [], dests: [] };
  let watching = false;
  const watch = async () => {
    watching = true;
    while (watching) {
      const now = await page.evaluate(() => ({
        live: [...document.querySelectorAll(".offload .queue-card.running")].map((c) => ({
          label: c.querySelector("strong")?.textContent ?? "", text: c.querySelector(".live")?.textContent ?? "",
          speeds: c.querySelector(".drive-speeds")?.textContent ?? "",
        })),
        dests: [...document.querySelectorAll(".offload .dest")].map((d) => d.textContent),
        heading: document.querySelector('.offload [data-well="destinations"] p.muted')?.textContent ?? "",
      })).catch(() => null);
      if (now) {
        for (const l of now.live) seen.live.push({ at: Date.now(), ...l });
        seen.dests.push({ at: Date.now(), rows: now.dests, heading: now.heading });
      }
      await new Promise((r) => setTimeout(r, 150));
    }
  };
  const liveOf = (label) => seen.live.filter((l) => l.label === label);
  const copiedCount = (text) => {
    const m = /(\d+) of (\d+) files copied/.exec(text);
    return m ? { done: Number(m[1]), total: Number(m[2]) } : null;
  };

  // Day 1 ------------------------------------------------------------------------------------
  async function day1() {
    await openPage(page, served.url);
    await rail.waitFor();
    await shot("start");
    await rail.getByRole("button", { name: "Offload", exact: true }).click();
    await screen.waitFor();
    const own = ownCardsOnly(page, screen, served, home);
    const count = { stills: Object.keys(files.stills).length, clips: Object.keys(files.clips).length };
    await source(L.stills).getByText(new RegExp(`^${count.stills} files · `)).waitFor();
    await source(L.clips).getByText(new RegExp(`^${count.clips} files · `)).waitFor();
    check(true, `both cards in their readers join Sources by themselves, counted as on the card (${count.stills} and ${count.clips} files)`);
    await own.keep();
    for (const d of ["master", "slow", "backup"]) {
      await screen.locator(".tile", { hasText: L[d] }).getByRole("button", { name: "Destination" }).click();
      await destRow(L[d]).waitFor();
    }
    await waitFor(async () => (await screen.locator(".dest .ok, .dest .problem").count()) === 3, "the three drives checked");
    await own.keep();
    const rows = await screen.locator(".dest").allTextContents();
    check(rows.every((t) => t.includes("Ready")) && rows[0].includes("Master"), `the three drives are Ready, the first one Master (${rows.join(" | ")})`);
    const heading = await screen.getByRole("region", { name: "Destinations" }).locator("p.muted").first().textContent();
    check(heading === "3 separate drives · each read back", `three separate drives (${heading})`);
    await shot("day1-ready");

    slow = slowDrive(drive("slow"));
    const watcher = watch();
    await screen.getByRole("button", { name: "Copy and verify" }).click();
    // The master goes once the stills card has copied some files, but not all.
    await waitFor(() => liveOf(L.stills).some((l) => (copiedCount(l.text)?.done ?? 0) >= 2), "the stills card copying its files", 2 * SLOW_MS);
    await shot("day1-copying");
    pullDrive(at(L.master));
    const pulledAt = Date.now();
    console.log(`# pulled ${L.master}`);
    await waitFor(() => seen.dests.some((d) => d.at > pulledAt && !d.rows.find((r) => r.includes(L.master))?.includes("Ready")),
      "Destinations to stop calling the pulled drive Ready").catch(async (e) => {
      await shot("day1-pulled-still-ready");
      console.log(`# Destinations: ${JSON.stringify(seen.dests.at(-1))}`);
      throw e;
    });
    await shot("day1-pulled");
    const pulledRow = (await destRow(L.master).count()) ? await destRow(L.master).innerText() : (seen.dests.at(-1).rows[0] ?? "");
    console.log(`# the pulled drive's row: ${pulledRow}`);
    // As its row says, the user takes the pulled drive off the list with ×: the master passes on.
    await screen.getByRole("button", { name: `Remove ${drive("master")}/` }).or(screen.getByRole("button", { name: `Remove ${drive("master")}` })).first().click();
    await waitFor(async () => (await screen.locator(".dest").count()) === 2, "the pulled drive off Destinations");
    const left = await screen.locator(".dest").allTextContents();
    check(left[0].includes(L.slow) && left[0].includes("Master"), `the next drive is Master once the master is gone (${left.join(" | ")})`);
    for (const c of ["clips", "stills"]) await queueCard(L[c]).locator(".status", { hasText: ENDED }).waitFor({ timeout: 2 * SLOW_MS });
    watching = false;
    await watcher;
    await shot("day1-done");
    own.stop();
    check(own.foreignCopied.length === 0, `no other card was copied (${own.foreignCopied.join(", ") || "none"})`);

    // What the live rows said.
    for (const c of ["stills", "clips"]) {
      const counts = liveOf(L[c]).map((l) => copiedCount(l.text)).filter(Boolean);
      const moved = new Set(counts.map((n) => n.done));
      check(counts.length > 0 && counts.every((n) => n.total === Object.keys(files[c]).length) && moved.size >= 2,
        `${L[c]}'s count moves as it copies, of the card's ${Object.keys(files[c]).length} files (${[...moved].join(", ")})`);
    }
    const withSpeeds = seen.live.filter((l) => l.speeds);
    console.log(`# live rows seen: ${[...new Set(seen.live.map((l) => `${l.text} / ${l.speeds}`))].slice(0, 12).join("\n#   ")}`);
    check(withSpeeds.length > 0, "each drive's speed shows in the running row");
    check(!seen.live.some((l) => /MB\/s/.test(l.text) && l.text.includes("measuring the speed")), "no \"measuring the speed…\" beside a speed");
    const slowLowest = withSpeeds.filter((l) => {
      // "SLOWHD… (/path) 29 MB/s · BACKUP… (/path) 150 MB/s": each drive by its name, then its speed.
      const mbs = l.speeds.split(" · ").map((part) => ({ slow: part.startsWith(L.slow), v: Number(/([\d.]+) MB\/s$/.exec(part)?.[1]) }));
      const own = mbs.find((m) => m.slow);
      return own && mbs.every((m) => m.slow || m.v > own.v);
    });
    check(slowLowest.length > withSpeeds.length / 2, `the slow drive is named the slowest in most of the rows that show speeds (${slowLowest.length} of ${withSpeeds.length})`);
    const pulled = seen.dests.find((d) => d.at > pulledAt && !d.rows.find((r) => r.includes(L.master))?.includes("Ready"));
    console.log(`# Destinations after the pull: ${pulled.heading} :: ${pulled.rows.join(" | ")}`);
    check(pulled.heading === "2 separate drives · each read back", `once the drive is pulled Destinations count two separate drives (${pulled.heading})`);
    // A drive's name in a speed is the name alone, never a sentence about it.
    check(withSpeeds.every((l) => l.speeds.split(" · ").every((part) => /^\S+( \([^()]*\))? [\d.]+ MB\/s$/.test(part))),
      "each drive's speed is said beside its name alone");

    // The clip card went whole onto three drives; the stills card is on two, the master pulled under it.
    const clipVerdict = await queueCard(L.clips).locator(".verdict .safe").textContent();
    check(clipVerdict.startsWith("Safe to format. Every file is verified on 3 separate drives"), `the clip card is Safe to format on three drives (${clipVerdict})`);
    const stillsCard = queueCard(L.stills);
    const stillsSaid = await stillsCard.innerText();
    check(/^Not finished/.test(await stillsCard.locator(".status").textContent()) && stillsSaid.includes(`${drive("master")}/`)
      && /files? still to copy to /.test(stillsSaid) && !/Safe to format\./.test(stillsSaid),
      `the stills card isn't called Safe: it says the master went (${stillsSaid.replaceAll("\n", " / ")})`);
    // The loader plugs the master back in and resumes: only what's missing is copied, onto it.
    plugBack(at(L.master));
    await screen.locator(".tile", { hasText: L.master }).waitFor();
    await stillsCard.getByRole("button", { name: "Resume" }).click();
    await stillsCard.locator(".status", { hasText: /^Safe to format$|^Verified: read the warnings/ }).waitFor({ timeout: 2 * SLOW_MS });
    const stillsVerdict = await stillsCard.locator(".verdict p").first().textContent();
    check(stillsVerdict.startsWith("Safe to format. Every file is verified on 3 separate drives"), `resumed with the master back, the stills card is Safe to format (${stillsVerdict})`);
    await shot("day1-resumed");

    // The reports of both cards, as each drive holds them.
    const history = await callProgram(served, "offload_history");
    for (const c of ["stills", "clips"]) {
      const row = history.find((r) => r.volumeName === L[c] && r.status === "done");
      const n = Object.keys(files[c]).length;
      for (const dest of row.dests) {
        const reports = listAll(join(dest, "Mavikord Offload"));
        const html = readFileSync(join(dest, "Mavikord Offload", reports.find((f) => f.endsWith(".html"))), "utf8");
        const csv = readFileSync(join(dest, "Mavikord Offload", reports.find((f) => f.endsWith(".csv"))), "utf8");
        const lines = csv.trim().split(/\r?\n/);
        check(lines.length === n + 1 && Object.keys(files[c]).every((rel) => csv.includes(rel)), `${dest}: the CSV lists each of the ${n} files once (${lines.length - 1} lines)`);
        if (c === "clips") {
          const facts = ["Sony ILME-FX3", "5123456", "12:13:14:15", "00:00:10:10", "AVC_3840_2160_HP@L51"];
          check(facts.every((f) => html.includes(f)), `${dest}: the HTML report carries the clip's camera, serial, timecode, duration and codec (${facts.filter((f) => !html.includes(f)).join(", ") || "all"})`);
        }
        const counted = /(\d+) files?/.exec(html.replace(/<[^>]+>/g, " "));
        check(counted && Number(counted[1]) === n, `${dest}: the HTML report counts the card's ${n} files (${counted?.[0]})`);
      }
    }
    return own;
  }

  // Overnight: a third card; the program killed by SIGKILL in the middle of its copy. -----------
  async function overnight(own) {
    [cards.night, files.night] = plugInCard(L.night, "64M", (root) => makeStillsCard(root, 20, 2 * MB, "A9-0002"));
    const n = Object.keys(files.night).length;
    await source(L.night).getByText(new RegExp(`^${n} files · `)).waitFor();
    // The cards done today wait in their readers, finished in the queue: they stay out of the copy.
    check((await source(L.stills).count()) + (await source(L.clips).count()) === 0, "the cards done today aren't back among the sources");
    await own.keep();
    await waitFor(async () => (await screen.locator(".dest .ok, .dest .problem").count()) === 2, "the two drives checked");
    await screen.getByRole("button", { name: "Copy and verify" }).click();
    const copying = screen.locator(".queue-card.running", { hasText: L.night }).locator(".live");
    await waitFor(async () => {
      const c = copiedCount(await copying.textContent());
      return c && c.done >= 4 && c.done < c.total;
    }, "the third card half copied", 2 * SLOW_MS);
    const queued = (await callProgram(served, "offload_queue_get")).entries.filter((e) => e.state !== "done" && e.state !== "stopped" && e.item.start?.source.startsWith(home));
    check(queued.length === 1 && queued[0].item.label === L.night, `only the new card is queued, not the cards done (${queued.map((e) => e.item.label).join(", ")})`);
    await shot("night-copying");
    own.stop();
    run.child.kill("SIGKILL");
    await new Promise((done) => (run.child.exitCode !== null || run.child.signalCode !== null ? done() : run.child.once("exit", done)));
    await waitFor(() => !processesOfRun().some(titledLikeProgram), "no process titled like the program after the kill");
    check(true, `the program is killed in the middle of the copy; nothing titled like it is left (${processesOfRun().map((p) => p.title).join(", ") || "nothing"})`);
  }

  // Day 2 --------------------------------------------------------------------------------------
  async function day2() {
    const again = await serveProgram(program, home, (c) => (run.child = c));
    console.log(`# day 1 at ${served.origin}, day 2 at ${again.origin}`);
    await openPage(page, again.url);
    await rail.waitFor();
    console.log(`# after the restart: history ${JSON.stringify((await callProgram(again, "offload_history")).map((r) => [r.volumeName, r.status, r.id]))}; queue ${JSON.stringify((await callProgram(again, "offload_queue_get")).entries.map((e) => [e.item.label, e.state, e.offloadId, e.item.resume]))}`);
    const stoppedNotice = page.getByText(new RegExp(`An offload stopped before it finished: ${L.night} \\(`));
    await stoppedNotice.waitFor();
    check(true, `the Start page says the offload stopped (${await stoppedNotice.textContent()})`);
    await shot("day2-start");
    if (!(await screen.isVisible())) await rail.getByRole("button", { name: "Offload", exact: true }).click();
    await screen.waitFor();
    const own = ownCardsOnly(page, screen, again, home);
    for (const c of ["stills", "clips"]) {
      await source(L[c]).getByText(/nothing on it has changed; that offload was Safe to format/).waitFor();
    }
    check(true, "the cards done yesterday are said done, Safe to format");
    await own.keep();

    // A new card in a reader; the drives hold yesterday's cards and part of the third.
    // The new card is made as large as fits beside the whole of the cut card, the margin the copy
    // keeps free on a drive and a small card still to come: counted with the cards done
    // yesterday, it would not.
    const free = Math.min(...["slow", "backup"].map((d) => statfsSync(drive(d)).bavail * statfsSync(drive(d)).bsize));
    const known = total(files.stills) + total(files.clips) + total(files.night);
    const pairs = Math.floor((free - SPACE_MARGIN - total(files.night) - 24 * MB) / (4 * MB + 8_000));
    [cards.fresh, files.fresh] = plugInCard(L.fresh, "160M", (root) => makeStillsCard(root, pairs, 4 * MB, "A9-0003"));
    const need = total(files.night) + total(files.fresh) + SPACE_MARGIN;
    console.log(`# ${(free / MB).toFixed(1)} MB free; the known cards and the new one ${((known + total(files.fresh) + SPACE_MARGIN) / MB).toFixed(1)} MB with the margin; the third and the new one ${(need / MB).toFixed(1)} MB`);
    check(known + total(files.fresh) + SPACE_MARGIN > free && need < free, "counting the known cards again would refuse the new card, which fits");
    await source(L.fresh).getByText(new RegExp(`^${Object.keys(files.fresh).length} files · `)).waitFor();
    await own.keep();
    if (!(await joining.isChecked())) await joining.check();
    await waitFor(async () => (await screen.locator(".dest .ok, .dest .problem").count()) === 2, "the two drives checked");
    await page.waitForTimeout(1000);
    const said = await screen.innerText();
    check(!said.includes("Not enough space"), `no "Not enough space" (${(await screen.locator(".dest").allTextContents()).join(" | ")})`);
    await shot("day2-ready");

    const before = new Set((await callProgram(again, "offload_queue_get")).entries.map((e) => e.item.key));
    const watcher = watch();
    await screen.getByRole("button", { name: "Copy and verify" }).click();
    // What the press and the cards since put in the queue: yesterday's entries stay there as they ended.
    const ours = async () => (await callProgram(again, "offload_queue_get")).entries.filter((e) => !before.has(e.item.key));
    await waitFor(async () => (await ours()).length >= 2, "the queue taking the cut card and the new one");
    const first = await ours();
    check(first.every((e) => ![L.stills, L.clips].includes(e.item.label)) && first.some((e) => e.item.label === L.fresh)
      && first.some((e) => e.item.label === L.night || e.item.resume),
      `one press queues the cut card and the new card, none of the cards done (${first.map((e) => `${e.item.label}${e.item.resume ? " (resume)" : ""}`).join(", ")})`);
    console.log(`# queued: ${JSON.stringify(first.map((e) => [e.item.label, e.state, e.item.resume, e.item.start?.rollPath, e.item.start?.dests]))}`);
    // A card plugged in while the queue runs joins it by itself, or says why not.
    [cards.late, files.late] = plugInCard(L.late, "32M", (root) => makeStillsCard(root, 2, MB, "A9-0004"));
    await waitFor(async () => (await ours()).some((e) => e.item.label === L.late) || (await source(L.late).getByText(/^Not joining the queue yet: /).count()) > 0,
      "the card plugged in while copying to join or say why not", 2 * SLOW_MS);
    const joined = (await ours()).some((e) => e.item.label === L.late);
    check(joined, `the card plugged in while copying joins the queue by itself (${joined ? "joined" : await source(L.late).innerText()})`);
    await shot("day2-joined");
    for (const l of [L.night, L.fresh, L.late]) {
      await screen.locator(".queue-card", { hasText: l }).last().locator(".status", { hasText: ENDED }).waitFor({ timeout: 2 * SLOW_MS });
    }
    watching = false;
    await watcher;
    await shot("day2-done");
    own.stop();
    check(own.foreignCopied.length === 0, `no other card was copied (${own.foreignCopied.join(", ") || "none"})`);
    const rows = await callProgram(again, "offload_history");
    for (const c of ["stills", "clips"]) {
      const of = rows.filter((r) => r.volumeName === L[c]);
      check(of.length === 1, `${L[c]} wasn't read again (${of.length} offload${of.length === 1 ? "" : "s"})`);
    }
    for (const c of ["night", "fresh", "late"]) {
      const row = rows.find((r) => r.volumeName === L[c] && r.status === "done");
      check(row?.safe, `${L[c]} ends Safe to format (${rows.filter((r) => r.volumeName === L[c]).map((r) => r.status).join(", ")})`);
    }
    const counts = liveOf(L.fresh).map((l) => copiedCount(l.text)).filter(Boolean);
    check(new Set(counts.map((c) => c.done)).size >= 2, `the new card's count moves (${[...new Set(counts.map((c) => c.done))].join(", ")})`);
    // Copied whole since, the cut card is no longer said to have stopped, on Start or after a reload.
    await page.keyboard.press("Escape");
    await openPage(page, again.url);
    await rail.waitFor();
    await page.getByRole("heading", { name: "Start a job" }).waitFor();
    await page.waitForTimeout(1500);
    const notice = await page.getByRole("status", { name: "Offloads not finished" }).allTextContents();
    check(!notice.some((t) => t.includes(L.night)), `once copied whole, the cut card isn't said to have stopped (${notice.join(" | ") || "no notice"})`);
    await shot("day2-start-after");
    await crossSite(again);
    return rows;
  }

  // Another site's page can't read the page's environment script.
  async function crossSite(served2) {
    const other = createServer((req, res) => {
      res.setHeader("Content-Type", "text/html");
      res.end(`<!doctype html><script>window.loaded = null;</script>
        <script src="${served2.origin}/__mavikord/env.js" onload="window.loaded = true" onerror="window.loaded = false"></script>`);
    });
    await new Promise((r) => other.listen(0, "127.0.0.1", r));
    const foreign = await run.browser.newPage();
    try {
      await foreign.goto(`http://127.0.0.1:${other.address().port}/`, { timeout: SLOW_MS });
      await foreign.waitForFunction(() => window.loaded !== null, null, { timeout: SLOW_MS });
      const got = await foreign.evaluate(() => ({ loaded: window.loaded, env: typeof window.__MAVIKORD__ }));
      check(got.env === "undefined", `a page of another origin can't read env.js through a <script> (loaded: ${got.loaded}, __MAVIKORD__: ${got.env})`);
    } finally {
      await foreign.close();
      other.close();
    }
  }

  let rows;
  try {
    await overnight(await day1());
    rows = await day2();
  } catch (e) {
    await shot("failed").catch(() => {});
    throw e;
  }
  check(pageErrors.length === 0, `no page errors (${pageErrors.join("; ")})`);

  // After the run ---------------------------------------------------------------------------
  slow.stop();
  run.child.kill("SIGTERM");
  await new Promise((done) => (run.child.exitCode !== null || run.child.signalCode !== null ? done() : run.child.once("exit", done)));
  await waitFor(() => !processesOfRun().some(titledLikeProgram), "no process titled like the program after it ends");
  check(true, "no process titled like the program outlives it");
  for (const c of ["stills", "clips", "night", "fresh", "late"]) {
    const row = rows.filter((r) => r.volumeName === L[c] && r.status === "done").at(-1);
    const exif = c === "clips" ? null : JSON.parse(sh("exiftool", "-j", "-Make", "-Model", "-SerialNumber", "-DateTimeOriginal", "-r", "-ext", "JPG", "-ext", "DNG", cards[c]));
    for (const dest of row.dests) {
      for (const rel of Object.keys(files[c])) {
        if (xxh64(join(dest, rel)) !== xxh64(join(cards[c], rel))) throw new Error(`${join(dest, rel)} differs from the card by xxh64`);
      }
      if (exif) {
        const copies = JSON.parse(sh("exiftool", "-j", "-Make", "-Model", "-SerialNumber", "-DateTimeOriginal", "-r", "-ext", "JPG", "-ext", "DNG", dest));
        const strip = (list, root) => JSON.stringify(list.map((e) => ({ ...e, SourceFile: e.SourceFile.slice(root.length) })).sort((a, b) => a.SourceFile.localeCompare(b.SourceFile)));
        check(strip(copies, dest) === strip(exif, cards[c]) && exif.every((e) => e.Model === "Acme A9"), `${dest}: the camera's EXIF is on every copy as on the card`);
      }
      check(true, `${dest}: every copy equals ${L[c]} by xxh64`);
    }
  }
  const reference = process.env.MAVIKORD_REFERENCE_DIR || join(import.meta.dirname, "..", "..", "..", "shared", "reference");
  const schemas = existsSync(join(reference, "ascmhl-xsd")) ? join(reference, "ascmhl-xsd") : null;
  for (const d of ["master", "slow", "backup"]) {
    const mhl = listAll(drive(d)).filter((f) => f.includes("ascmhl/") && (f.endsWith(".mhl") || f.endsWith("ascmhl_chain.xml")));
    for (const f of mhl) {
      const schema = schemas && join(schemas, f.endsWith(".mhl") ? "ASCMHL.xsd" : "ASCMHLDirectory__combined.xsd");
      const r = spawnSync("xmllint", ["--nonet", "--noout", ...(schema ? ["--schema", schema] : []), join(drive(d), f)], { encoding: "utf8" });
      if (r.status !== 0) throw new Error(`${f} on ${L[d]} doesn't parse${schema ? " against its schema" : ""}: ${r.stderr}`);
    }
    check(mhl.length > 0, `${L[d]}: its ${mhl.length} ASC MHL files parse${schemas ? " and match their schemas" : ""}`);
  }
}

finishRun(run, main, "PASS");
