// End to end: one card folder offloaded to two destination folders through the Offload screen
// of the real program's browser bridge, driven in Debian's Chromium. A finished card removed
// from the queue is found again where its question says: its report beside each copy, and
// every offload's report on this computer through "history" in the command menu.
//   node e2e/offload.e2e.mjs <path to mavikord> <folder for screenshots>
// Exits 77 (skipped) when the program or Chromium is missing or the program has no --serve.
import { randomBytes } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  check, checkCopies, finishRun, firstPage, launchChromium, listAll, makeCard, openPage, ownCardsOnly, runFromPalette, serveOrSkip, startRun,
  acceptQuestions,
} from "./harness.mjs";

// The first drive is mounted where the user chose, outside the home folder and the usual mount
// folders: its report still opens from the queue card.
const run = startRun({
  limitMs: 270_000, homePrefix: "mavikord-e2e-offload-", what: "the offload run",
  beforeCleanUp: () => rmSync(driveA, { recursive: true, force: true }),
});
const driveA = mkdtempSync(join(tmpdir(), "mavikord-e2e-drive-a-"));
const { program, shotsDir, home, profile } = run;



async function main() {
  const card = join(home, "cards", "CARD01");
  const files = makeCard(card);
  const driveB = join(home, "drive-b");
  mkdirSync(driveB);
  console.log("# a card folder and two destination folders (loop-mounted drives and a FUSE card are not used by this run)");

  // The folder a reveal opens goes to a program that does nothing: no file manager is started here.
  const served = await serveOrSkip(run, { MAVIKORD_OPENER: "/bin/true" });
  const { url } = served;
  run.browser = await launchChromium(profile, { width: 1400, height: 1000 });
  const { page, pageErrors } = await firstPage(run.browser);
  // The bridge has no native boxes; the page asks through the browser's own question instead.
  const questions = acceptQuestions(page);
  const shot = (name) => page.screenshot({ path: join(shotsDir, `offload-${name}.png`), fullPage: true });

  await openPage(page, url);
  const rail = page.getByRole("navigation", { name: "Mavikord" });
  await rail.waitFor();
  await rail.getByRole("button", { name: "Offload", exact: true }).click();
  const screen = page.getByRole("dialog", { name: "Offload" });
  await screen.waitFor();
  check(true, "the rail's Offload entry opens the screen");
  await shot("1-open");

  // A browser never tells a page where a dropped file lies: the screen says what to do instead,
  // and stays where it is.
  await page.evaluate(() => {
    const data = new DataTransfer();
    data.items.add(new File(["x"], "A001.MXF"));
    const well = document.querySelector('[data-well="sources"]');
    well.dispatchEvent(new DragEvent("dragover", { bubbles: true, cancelable: true, dataTransfer: data }));
    well.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: data }));
  });
  const told = await screen.getByRole("alert").textContent();
  check(told.includes("Type or paste its path in the field, or drop it on the desktop window."), `a file dropped in the browser is explained (${told})`);
  await screen.getByRole("alert").getByRole("button", { name: "Dismiss" }).click();

  // The folder dialog can't be driven here, so the paths are typed as a user may paste them.
  await screen.getByLabel("Card or folder path").fill(card);
  await screen.getByLabel("Card or folder path").press("Enter");
  const source = screen.getByRole("listitem", { name: "CARD01" });
  await source.getByText(/28 files · /).waitFor();
  check(true, "the card folder is checked: 28 files");
  // Cards mounted on this machine by anything else join the sources by themselves: only ours are copied.
  const own = ownCardsOnly(page, screen, served, home);
  await own.keep();
  for (const d of [driveA, driveB]) {
    await screen.getByLabel("Drive or folder path").fill(d);
    await screen.getByRole("button", { name: "Add", exact: true }).nth(1).click();
  }
  await screen.locator(".dest").nth(1).waitFor();
  await page.waitForFunction(() => document.querySelectorAll(".offload .dest .ok, .offload .dest .problem").length >= 2);
  await own.keep();
  const destTexts = await screen.locator(".dest").allTextContents();
  check(destTexts.length === 2 && destTexts.every((t) => t.includes("Ready")), `both destinations are checked clean (${destTexts.join(" | ")})`);
  // Named by the default pattern: the shoot day of the first clip, the card's name and a counter.
  const rollOf = async (name) => (await screen.getByRole("listitem", { name }).locator(".roll code").textContent()).trim();
  const roll1 = await rollOf("CARD01");
  check(/^\d{4}-\d{2}-\d{2}\/CARD01_01$/.test(roll1), `the roll is named by the convention (${roll1})`);
  if ((await screen.locator(".source").count()) === 1) {
    check((await screen.locator(".next-card").textContent()) === `Next card: ${roll1}`, "the settings say what the next card is called");
  }
  // The checksum chosen in the settings is the one the hash lists are written with.
  await screen.getByLabel("Checksum").selectOption("md5");
  await shot("2-checked");

  // The setup check measures the card and both drives; with every speed known the time shows.
  await screen.getByRole("button", { name: "Check my setup" }).click();
  const setup = screen.getByRole("region", { name: "Setup check" });
  await setup.waitFor({ timeout: 60_000 });
  const kinds = await setup.locator("li > .muted").allTextContents();
  check(kinds.filter((k) => k === "card").length >= 1 && kinds.filter((k) => k === "drive").length === 2,
    `the setup check measures the card and both drives (${kinds.join(", ")})`);
  await screen.getByText("Finishes around", { exact: false }).waitFor();
  check(true, `the sources show the time: ${await screen.getByText("Finishes around", { exact: false }).textContent()}`);
  await setup.scrollIntoViewIfNeeded();
  await shot("2b-setup-check");
  await screen.locator(".well").first().scrollIntoViewIfNeeded();

  await own.copy();
  const cardEntry = screen.locator(".queue-card").first();
  await cardEntry.waitFor();
  check(true, "the card joins the queue");
  // Two folders on one disk are one separate drive: the screen says so before copying.
  check(questions.some((q) => /separate drive/.test(q)), `the separate-drives question was asked (${questions.join(" / ")})`);
  let sawLive = false;
  try {
    await screen.locator(".queue-card.running .live").waitFor({ timeout: 8_000 });
    sawLive = true;
    await screen.locator(".queue-card").first().scrollIntoViewIfNeeded();
    await shot("3-copying");
  } catch {
    // a fast disk may finish before the first progress is drawn
  }
  console.log(`# live progress ${sawLive ? "seen" : "not caught before the end"}`);

  await cardEntry.locator(".status", { hasText: "Verified on every drive" }).waitFor({ timeout: 90_000 });
  check(true, "the folder ends Verified on every drive");
  const verdict = await cardEntry.locator(".verdict").textContent();
  check(verdict.includes("A folder, not a card: verified copies only."), "a folder is never called Safe to format");
  check(verdict.includes(join(driveA, roll1)) && verdict.includes(join(driveB, roll1)), "the verdict names both drives");
  await cardEntry.getByRole("button", { name: "Details" }).click();
  const details = await cardEntry.locator(".details").textContent();
  check(details.includes("28 of 28 files verified on every drive"), "the details count every file verified");
  await cardEntry.scrollIntoViewIfNeeded();
  await shot("4-verified");

  // In the browser, Report opens the report the drive holds in a new tab, through the bridge.
  const [reportTab] = await Promise.all([
    page.context().waitForEvent("page"),
    cardEntry.getByRole("button", { name: "Report", exact: true }).click(),
  ]);
  await reportTab.getByRole("heading", { name: /^Offload report: / }).waitFor();
  check(reportTab.url().includes("/asset/") && decodeURIComponent(reportTab.url()).endsWith(".html"), `the report opens in a tab of its own (${reportTab.url()})`);
  check(decodeURIComponent(reportTab.url()).includes(driveA), "the report is the one on the drive outside the home folder");
  check(await page.getByText("couldn't open").count() === 0, "the page shows no opener error");
  await reportTab.close();

  checkCopies(card, files, roll1, [driveA, driveB]);
  const manifest = listAll(join(driveA, roll1)).find((p) => /^ascmhl\/.*\.mhl$/.test(p));
  check(readFileSync(join(driveA, roll1, manifest), "utf8").includes("<md5"), "the hash list holds MD5 hashes, as chosen");
  await screen.getByLabel("Checksum").selectOption("xxh64"); // the faster one again for the bigger cards below

  // Closing the screen stops nothing, and it opens again with the finished card still there.
  await page.keyboard.press("Escape");
  await screen.waitFor({ state: "detached" });
  await rail.getByRole("button", { name: "Offload", exact: true }).click();
  await screen.locator(".queue-card .status", { hasText: "Verified on every drive" }).waitFor();
  check(true, "the finished card is still shown after closing and opening again");
  await shot("5-reopened");

  // Removed from the queue, the card's verdict and report are where the question says.
  const reportName = (dir) => (existsSync(dir) ? readdirSync(dir).find((f) => /^offload-.*\.html$/.test(f)) : undefined);
  const onDrive = reportName(join(driveA, roll1, "Mavikord Offload"));
  check(!!onDrive && !!reportName(join(driveB, roll1, "Mavikord Offload")), `the report stands in "Mavikord Offload" beside each copy (${onDrive})`);
  await screen.locator(".queue-card", { hasText: "CARD01" }).getByRole("button", { name: "Remove" }).click();
  await screen.locator(".queue-card", { hasText: "CARD01" }).waitFor({ state: "detached" });
  const asked = questions.find((q) => /^Remove .*CARD01 from the queue\?/.test(q)) ?? "";
  check(asked.endsWith(" from the queue? Its verdict and report stay in the “Mavikord Offload” folder of its copy on each drive, and on this computer: search “history” in the command menu to show them."),
    `the question names where the verdict and report stay (${asked})`);
  const revealed = page.waitForRequest((r) => r.url().endsWith("/ipc/reveal_in_finder"));
  await runFromPalette(page, "history");
  const shown = JSON.parse((await revealed).postData()).path;
  const folder = shown.slice(0, shown.lastIndexOf("/"));
  check(shown.endsWith(`/${onDrive}`) && existsSync(shown) && !shown.startsWith(driveA) && !shown.startsWith(driveB),
    `"history" in the command menu shows the removed card's report kept on this computer (${shown})`);
  await page.getByText(`The reports of every offload on this computer are in ${folder}.`).first().waitFor();
  check(true, "the page says which folder holds every offload's report");

  const addSource = async (path, name) => {
    await screen.getByLabel("Card or folder path").fill(path);
    await screen.getByLabel("Card or folder path").press("Enter");
    await screen.getByRole("listitem", { name }).getByText(/ files? · /).waitFor();
    return rollOf(name);
  };

  // A folder holding several cards offers them to pick.
  const shoot = join(home, "shoot");
  makeCard(join(shoot, "A001"), 1, 0);
  makeCard(join(shoot, "B001"), 1, 0);
  await screen.getByLabel("Card or folder path").fill(shoot);
  await screen.getByLabel("Card or folder path").press("Enter");
  const found = screen.getByRole("group", { name: "Cards found" });
  await found.getByText("shoot: 2 card folders found.").waitFor();
  await shot("5b-found-cards");
  await found.getByRole("button", { name: "Add 2 to Sources" }).click();
  for (const name of ["shoot › A001", "shoot › B001"]) {
    const s = screen.getByRole("listitem", { name });
    await s.getByText(/ files? · /).waitFor();
    await s.getByRole("button", { name: "Remove" }).click();
  }
  check(true, "a folder of two cards offers both, and they join the sources");

  // A card that changed after its check is refused, never copied as it was checked.
  const changed = join(home, "cards", "CARD02");
  makeCard(changed, 3, 0);
  const roll2 = await addSource(changed, "CARD02");
  writeFileSync(join(changed, "DCIM/100CANON/IMG_0099.JPG"), randomBytes(1000));
  await own.copy();
  const refused = screen.locator(".queue-card", { hasText: "CARD02" });
  await refused.locator(".status", { hasText: "Failed" }).waitFor();
  check((await refused.textContent()).includes("The card has changed since it was checked. Check it again before copying."),
    "a card changed since its check is refused with its sentence");
  check(!existsSync(join(driveA, roll2, "DCIM")), "nothing of the changed card was copied");
  await refused.scrollIntoViewIfNeeded();
  await shot("6-changed-card");

  // Stopped mid-copy it is "Not finished"; Resume finishes it.
  const big = join(home, "cards", "CARD03");
  const bigFiles = makeCard(big, 4, 40, 20_000_000);
  const roll3 = await addSource(big, "CARD03");
  await own.copy();
  const running = screen.locator(".queue-card.running", { hasText: "CARD03" });
  await running.waitFor();
  await running.locator(".live").waitFor();
  await running.scrollIntoViewIfNeeded();
  await shot("7-copying-big");
  await running.getByRole("button", { name: "Stop" }).click();
  const stopped = screen.locator(".queue-card", { hasText: "CARD03" });
  await stopped.locator(".status", { hasText: "Not finished" }).waitFor();
  check(questions.some((q) => q.startsWith("Stop copying this card?")), "Stop asks first");
  check(true, "a stopped card reads Not finished");
  await stopped.scrollIntoViewIfNeeded();
  await shot("8-stopped");
  await stopped.getByRole("button", { name: "Resume" }).click();
  await screen.locator(".queue-card", { hasText: "CARD03" }).locator(".status", { hasText: "Verified on every drive" })
    .waitFor({ timeout: 90_000 });
  check(true, "Resume finishes the stopped card");
  checkCopies(big, bigFiles, roll3, [driveA, driveB]);

  // A card offloaded before and unchanged stays out of the next Copy and verify: only the new
  // card beside it is copied, and the known one waits in Sources for the user's "again".
  const known = screen.getByRole("listitem", { name: "CARD01" });
  await screen.getByLabel("Card or folder path").fill(card);
  await screen.getByLabel("Card or folder path").press("Enter");
  await known.getByText("and nothing on it has changed").waitFor();
  const fresh = join(home, "cards", "CARD04");
  const freshFiles = makeCard(fresh, 2, 0);
  const roll4 = await addSource(fresh, "CARD04");
  const added = page.waitForRequest((r) => r.url().endsWith("/ipc/offload_queue_add"));
  await own.copy();
  const items = JSON.parse((await added).postData()).items.map((i) => i.start?.source ?? i.resume);
  check(items.length === 1 && items[0].includes("CARD04"), `only the new card is queued (${items.join(", ")})`);
  await screen.locator(".queue-card", { hasText: "CARD04" }).locator(".status", { hasText: "Verified on every drive" })
    .waitFor({ timeout: 90_000 });
  checkCopies(fresh, freshFiles, roll4, [driveA, driveB]);
  check((await known.count()) === 1 && (await known.getByText(" Copy it again").count()) === 1,
    "the known card stays in Sources, offered to copy again");
  await shot("10-known-and-new");
  own.stop();
  check(own.foreignCopied.length === 0, `no other card was copied (${own.foreignCopied.join(", ") || "none"})`);
  await shot("9-resumed");
  check(pageErrors.length === 0, `no page errors (${pageErrors.join("; ")})`);
}

finishRun(run, main, "PASS");
