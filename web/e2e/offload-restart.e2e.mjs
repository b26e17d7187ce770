// End to end: the morning after, through the Offload screen of the real program's browser bridge
// in Debian's Chromium. Day 1: a card offloaded Safe to format, keywords then saved into one of
// its masters on drive A, the option "Cards plugged in while copying join the queue by
// themselves" unticked, and the program killed while it copies a second card. Day 2: a new
// program on the same home, Resume on the one "Not finished" row, the first card copied again
// by the user's own press into the same roll folders, while a new card that sat in Sources before
// the Resume waits for the user's press: only a card plugged in while a copy runs joins by itself.
//   node e2e/offload-restart.e2e.mjs <path to mavikord> <folder for screenshots>
// Exits 77 (skipped) when the program, Chromium, exiftool or ffmpeg is missing or the program has no --serve.
import { randomBytes } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  callProgram, check, finishRun, firstPage, launchChromium, openPage, ownCardsOnly, requireTools, serveOrSkip, serveProgram, sh, SLOW_MS,
  startRun, waitFor,
} from "./harness.mjs";

requireTools(["exiftool", "ffmpeg"]);
const run = startRun({ limitMs: 240_000, homePrefix: "mavikord-e2e-restart-", what: "the restart run" });
const { program, shotsDir, home, profile } = run;

/** A card of `jpegs` real JPEGs (metadata can be written into them) and `clips` clips of random bytes. */
function makeJpegCard(root, jpegs, clips, clipBytes) {
  const dcim = join(root, "DCIM", "100CANON");
  mkdirSync(dcim, { recursive: true });
  for (let i = 1; i <= jpegs; i++) {
    sh("ffmpeg", "-v", "error", "-f", "lavfi", "-i", `color=c=0x${(i * 40).toString(16).padStart(2, "0")}8040:s=64x48`, "-frames:v", "1", "-y",
      join(dcim, `IMG_000${i}.JPG`));
  }
  const clipDir = join(root, "PRIVATE", "M4ROOT", "CLIP");
  mkdirSync(clipDir, { recursive: true });
  for (let i = 1; i <= clips; i++) writeFileSync(join(clipDir, `C000${i}.MP4`), randomBytes(clipBytes + i));
}

/** Polls the history through the bridge until `ok` holds for the row of `id`. */
async function rowOf(served, id, ok, what) {
  let row;
  await waitFor(async () => {
    row = (await callProgram(served, "offload_history")).find((r) => r.id === id);
    return row && ok(row);
  }, what);
  return row;
}

/** Until the Offload screen has read its settings file. */
const settingsLoaded = (page) =>
  page.waitForResponse((r) => r.url().endsWith("/ipc/load_app_file") && r.request().postData()?.includes("offload-settings.json"))
    .catch(() => null);

const files = (dir) => (existsSync(dir) ? readdirSync(dir, { recursive: true }) : []);

async function main() {
  const card1 = join(home, "cards", "CARD01");
  const card3 = join(home, "cards", "CARD03");
  const card4 = join(home, "cards", "CARD04");
  makeJpegCard(card1, 3, 1, 2_000_000);
  makeJpegCard(card3, 1, 6, 12_000_000);
  makeJpegCard(card4, 1, 1, 100_000);
  const [driveA, driveB, driveX] = ["drive-a", "drive-b", "drive-x"].map((d) => join(home, d));
  for (const d of [driveA, driveB, driveX]) mkdirSync(d);

  // Day 1 -----------------------------------------------------------------------------------
  const day1 = await serveOrSkip(run);
  run.browser = await launchChromium(profile, { width: 1400, height: 1000 });
  const { page, pageErrors } = await firstPage(run.browser);
  page.on("dialog", (d) => void d.accept());
  const shot = (name) => page.screenshot({ path: join(shotsDir, `offload-restart-${name}.png`), fullPage: true });
  const rail = page.getByRole("navigation", { name: "Mavikord" });
  const screen = page.getByRole("dialog", { name: "Offload" });
  const joining = screen.getByRole("checkbox", { name: /join the queue by themselves/ });

  await openPage(page, day1.url);
  await rail.waitFor();
  let settingsRead = settingsLoaded(page);
  await rail.getByRole("button", { name: "Offload", exact: true }).click();
  await screen.waitFor();
  await settingsRead;
  check(await joining.isChecked(), "a first opening has cards join the queue by themselves");
  const savedOption = page.waitForResponse((r) => r.url().endsWith("/ipc/save_app_file") && r.request().postData()?.includes("joinByThemselves"))
    .catch(() => null);
  await joining.uncheck();
  await savedOption;

  // The first card, offloaded Safe to format (one drive's worth asked for: both folders share a disk).
  const roll1 = "2026-12-18/CARD01_01";
  const checked1 = await callProgram(day1, "offload_check_card", { path: card1 });
  const args = (source, fingerprint, roll, copies) => ({
    source, dests: [join(driveA, roll), join(driveB, roll)], rollPath: roll, fingerprint, algorithm: "xxh64", fullVerify: false,
    minCopies: copies, comment: null, cardLabel: null, evidence: null,
  });
  const id1 = await callProgram(day1, "offload_start", { args: args(card1, checked1.identity.fingerprint, roll1, 1) });
  const row1 = await rowOf(day1, id1, (r) => r.status !== "running", "the first card's offload to end");
  check(row1.status === "done" && row1.safe, `the first card is Safe to format (${row1.status}, safe ${row1.safe})`);

  // Keywords saved into one master on A, as the job's steps save them: exiftool keeps its untouched copy.
  const master = join(driveA, roll1, "DCIM", "100CANON", "IMG_0001.JPG");
  const wrote = await callProgram(day1, "write_metadata", { path: master, keywords: ["rhino", "dawn"], remove: [], caption: null });
  check(wrote.ok && existsSync(`${master}_original`), "keywords are written into the master on A, its untouched copy kept beside it");
  const tagged = readFileSync(master);
  const untouched = readFileSync(`${master}_original`);

  // The third card: the program is killed while it copies.
  const checked3 = await callProgram(day1, "offload_check_card", { path: card3 });
  const id3 = await callProgram(day1, "offload_start", { args: args(card3, checked3.identity.fingerprint, "2026-12-18/CARD03_01", 1) });
  run.child.kill("SIGKILL");
  await new Promise((done) => (run.child.exitCode !== null || run.child.signalCode !== null ? done() : run.child.once("exit", done)));
  check(true, "the program is killed during the third card's copy");

  // Day 2 -----------------------------------------------------------------------------------
  const day2 = await serveProgram(program, home, (c) => (run.child = c));
  await openPage(page, day2.url);
  await rail.waitFor();
  settingsRead = settingsLoaded(page);
  if (!(await screen.isVisible())) await rail.getByRole("button", { name: "Offload", exact: true }).click();
  await screen.waitFor();
  await settingsRead;
  await page.waitForTimeout(300);
  check(!(await joining.isChecked()), "the next morning the join-by-themselves choice is as it was left (unticked)");
  // The user ticks it again: what may join by itself is the point of the rest.
  await joining.check();

  const own = ownCardsOnly(page, screen, day2, home);
  await own.keep();
  for (const d of [driveB, driveX]) {
    await screen.getByLabel("Drive or folder path").fill(d);
    await screen.getByRole("button", { name: "Add", exact: true }).nth(1).click();
  }
  for (const c of [card1, card3, card4]) {
    await screen.getByLabel("Card or folder path").fill(c);
    await screen.getByLabel("Card or folder path").press("Enter");
  }
  // Sources only: a queue card carries its card's name too.
  const source1 = screen.locator('.source[aria-label="CARD01"]');
  const source3 = screen.locator('.source[aria-label="CARD03"]');
  const source4 = screen.locator('.source[aria-label="CARD04"]');
  await source1.getByText(/4 files · /).waitFor();
  await source3.getByText(/7 files · /).waitFor();
  await source4.getByText(/2 files · /).waitFor();
  await page.waitForFunction(() => document.querySelectorAll(".offload .dest .ok, .offload .dest .problem").length >= 2);
  await own.keep();

  // The reused roll says where it goes: the earlier drives, not the ones chosen now.
  const reuse = source1.getByRole("checkbox", { name: /into the same roll folders/ });
  if (!(await reuse.isChecked())) await reuse.check();
  const goes = `Goes back into ${roll1} on ${driveA} and ${driveB}. Untick to copy to the drives below.`;
  await source1.getByText(goes).waitFor({ timeout: SLOW_MS }).catch(() => {});
  check((await source1.getByText(goes).count()) === 1, `the reused roll names the drives it goes back to (${await source1.textContent()})`);
  await shot("1-day2-sources");

  // Resume on the one "Not finished" row.
  const notFinished = screen.getByRole("region", { name: "Not finished" });
  await notFinished.waitFor();
  const rows = notFinished.getByRole("listitem");
  check((await rows.count()) === 1 && (await rows.first().textContent()).includes("CARD03"),
    `one row is not finished, the killed card (${await notFinished.textContent()})`);
  await rows.first().getByRole("button", { name: "Resume" }).click();
  // Until the resume's queue entry has ended (the row reads stopped before the resume starts).
  await waitFor(async () => (await callProgram(day2, "offload_queue_get")).entries
    .some((e) => e.item.resume === id3 && ["done", "stopped", "failed"].includes(e.state)), "the resumed card to end");
  const row3 = await rowOf(day2, id3, (r) => r.status !== "running", "the resumed card's row");
  check(row3.status === "done", `the resume finishes the third card (${row3.status}: ${row3.error ?? ""})`);
  await page.waitForTimeout(1000);
  const queued = (await callProgram(day2, "offload_queue_get")).entries;
  check(queued.length === 1 && queued[0].item.resume === id3,
    `the queue took only the resume, not the resumed card again, nor the card Safe to format, nor the new card waiting before it (${queued.map((e) => e.item.label).join(", ")})`);
  check((await source1.count()) === 1, "the card Safe to format waits among the sources for the user's press");
  check((await source4.count()) === 1 && !files(driveX).some((f) => f.includes("CARD04")), "the new card that was there before the Resume waits among the sources, uncopied");

  // Asked for: the first card copied again, into the same roll folders on A and B.
  await source3.getByRole("button", { name: "Remove" }).click();
  await source4.getByRole("button", { name: "Remove" }).click();
  // A card done and unchanged is copied again only when the user asks for it.
  await source1.getByRole("checkbox", { name: "Copy it again" }).check();
  await own.copy();
  let again;
  await waitFor(async () => {
    again = (await callProgram(day2, "offload_history")).find((r) => r.id !== id1 && r.fingerprint === checked1.identity.fingerprint);
    return again && again.status !== "running";
  }, "the first card's second copy to end");
  const said = [again.error ?? "", ...again.notSafeBecause].join(" | ");
  check(again.dests.every((d) => d.startsWith(driveA) || d.startsWith(driveB)) && !files(driveX).some((f) => /IMG_|C000/.test(f)),
    `the copy went where the card said, A and B; X stayed empty (${again.dests.join(", ")})`);
  check(again.status === "done" && !/aside|rename/i.test(said), `nothing tells the user to move the masters aside (${again.status}: ${said})`);
  check(again.notSafeBecause[0]?.startsWith("Mavikord wrote keywords, positions or credits into DCIM/100CANON/IMG_0001.JPG on "),
    `the copy says Mavikord wrote into that master after offloading it (${again.notSafeBecause[0]})`);
  check(again.notSafeBecause.some((t) => t.startsWith("This folder was verified on every drive after the offload of ")),
    `the earlier verdict stays in view (${said})`);
  check(readFileSync(master).equals(tagged) && readFileSync(`${master}_original`).equals(untouched), "the tagged master and its untouched copy are as they were");
  const card = screen.locator(".queue-card", { hasText: "CARD01" }).last();
  await card.locator(".verdict", { hasText: "This folder was verified on every drive after the offload of" }).waitFor();
  check(true, "the queue card shows the earlier verdict with the reasons");
  await shot("2-day2-copied-again");
  own.stop();
  check(own.foreignCopied.length === 0, `no other card was copied (${own.foreignCopied.join(", ") || "none"})`);
  check(pageErrors.length === 0, `no page errors (${pageErrors.join("; ")})`);
}

finishRun(run, main, "PASS");
