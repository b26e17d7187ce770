// End to end on real drives: an exFAT card image mounted through FUSE on a loop device,
// offloaded through the Offload screen onto two drives on loop devices of their own, to
// "Safe to format". Driven in Debian's Chromium against the real program's browser bridge.
//   node e2e/offload-drives.e2e.mjs <path to mavikord> <folder for screenshots>
// Exits 77 (skipped) when the program, Chromium, root, loop devices or FUSE are missing.
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { join } from "node:path";
import { loopDrives, whyNoDrives } from "./drives.mjs";
import { check, checkCopies, finishRun, firstPage, launchChromium, makeCard, openPage, ownCardsOnly, serveOrSkip, skip, startRun, acceptQuestions } from "./harness.mjs";

const noDrives = whyNoDrives();
if (noDrives) skip(noDrives);

const run = startRun({ limitMs: 150_000, homePrefix: "mavikord-e2e-drives-", what: "the offload onto drives", beforeCleanUp: () => unmountAll() });
const { program, shotsDir, home, profile } = run;
const { mounts, mount: mountDrive, unmountAll } = loopDrives(run.home);

// Labels of this run's own, so a card or drive of the same name mounted by anything else (another
// run of this test, a user's card) is never taken for ours; exFAT labels hold 11 characters.
const tag = randomBytes(2).toString("hex").toUpperCase().slice(0, 3);
const CARD = `EXCARD${tag}`;
const DRIVE_A = `DRIVEA${tag}`;
const DRIVE_B = `DRIVEB${tag}`;

async function main() {
  let card;
  let driveA;
  let driveB;
  try {
    card = mountDrive(CARD, "320M");
    driveA = mountDrive(DRIVE_A, "400M");
    driveB = mountDrive(DRIVE_B, "400M");
  } catch (e) {
    await run.cleanUp();
    skip(`the drives could not be mounted (${String(e.message ?? e).split("\n")[0]})`);
  }
  const files = makeCard(card, 12, 3, 30_000_000);
  execFileSync("sync", ["-f", card]);

  const served = await serveOrSkip(run);
  const { url } = served;
  run.browser = await launchChromium(profile, { width: 1400, height: 1000 });
  const { page, pageErrors } = await firstPage(run.browser);
  const questions = acceptQuestions(page);
  const shot = (name) => page.screenshot({ path: join(shotsDir, `offload-drives-${name}.png`), fullPage: true });

  await openPage(page, url);
  const rail = page.getByRole("navigation", { name: "Mavikord" });
  await rail.waitFor();
  await rail.getByRole("button", { name: "Offload", exact: true }).click();
  const screen = page.getByRole("dialog", { name: "Offload" });
  await screen.waitFor();

  // The card in its reader joins the sources by itself; the drives are on the shelf.
  const source = screen.getByRole("listitem", { name: CARD });
  await source.getByText(/15 files · /).waitFor();
  check(true, "the mounted card joins the sources by itself and is checked");
  // Cards mounted on this machine by anything else join the sources by themselves too: only ours is copied.
  const own = ownCardsOnly(page, screen, served, home);
  await own.keep();
  const roll = (await source.locator(".roll code").textContent()).trim();
  check(new RegExp(`^\\d{4}-\\d{2}-\\d{2}/${CARD}_01$`).test(roll), `the card's roll is named by the convention (${roll})`);
  await screen.locator(".tile", { hasText: DRIVE_A }).getByRole("button", { name: "Destination" }).click();
  // The second drive is dragged from the shelf onto Destinations, as a user would.
  const tileB = screen.locator(".tile", { hasText: DRIVE_B }).locator("strong");
  const from = await tileB.boundingBox();
  const to = await screen.locator('[data-well="destinations"]').boundingBox();
  await page.mouse.move(from.x + 10, from.y + 5);
  await page.mouse.down();
  await page.mouse.move(from.x + 30, from.y + 30, { steps: 4 });
  await page.mouse.move(to.x + to.width / 2, to.y + 40, { steps: 8 });
  const label = await screen.locator('[data-well="destinations"] .drop-label').textContent();
  check(label === "Drop to copy onto this drive", `the Destinations well says what a drop does (${label})`);
  await shot("0-dragging");
  await page.mouse.up();
  await screen.locator(".dest", { hasText: DRIVE_B }).waitFor();
  check(true, "a drive dragged onto Destinations becomes a destination");
  await page.waitForFunction(() => document.querySelectorAll(".offload .dest .ok, .offload .dest .problem").length >= 2);
  await own.keep();
  const destTexts = await screen.locator(".dest").allTextContents();
  check(destTexts.length === 2 && destTexts.every((t) => t.includes("Ready")), `both drives are checked clean (${destTexts.join(" | ")})`);
  const heading = await screen.getByRole("region", { name: "Destinations" }).locator("p.muted").first().textContent();
  check(heading === "2 separate drives · each read back", `the drives count as two separate drives (${heading})`);
  await shot("1-checked");

  await own.copy();
  check(questions.length === 0, `no separate-drives question with two drives (${questions.join(" / ")})`);
  const entry = screen.locator(".queue-card", { hasText: CARD });
  try {
    await entry.locator(".live").waitFor({ timeout: 10_000 });
    await shot("2-copying");
  } catch {
    // a fast run may finish before the first progress is drawn
  }
  await entry.locator(".status", { hasText: /^Safe to format$|Verified: read the warnings/ }).waitFor({ timeout: 120_000 });
  if ((await entry.locator(".status").textContent()).startsWith("Verified: read the warnings")) {
    await entry.getByRole("button", { name: "Details" }).click();
    await entry.getByLabel("I've read these").check();
    await entry.locator(".status", { hasText: /^Safe to format$/ }).waitFor();
  }
  const verdict = await entry.locator(".verdict .safe").textContent();
  check(verdict.startsWith("Safe to format. Every file is verified on 2 separate drives, with an ASC MHL record on each."),
    `the card is Safe to format (${verdict})`);
  await entry.scrollIntoViewIfNeeded();
  await shot("3-safe");
  checkCopies(card, files, roll, [driveA, driveB]);
  own.stop();
  check(own.foreignCopied.length === 0, `no other card was copied (${own.foreignCopied.join(", ") || "none"})`);

  // The finished card's drive can be ejected from its queue card.
  await entry.getByRole("button", { name: "Eject" }).click();
  await screen.locator(".tile", { hasText: CARD }).waitFor({ state: "detached" });
  mounts[0].mounted = false;
  check(true, "Eject takes the card off the shelf");
  await shot("4-ejected");
  check(pageErrors.length === 0, `no page errors (${pageErrors.join("; ")})`);
}

finishRun(run, main, "PASS");
