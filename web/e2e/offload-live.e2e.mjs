// End to end: offloads started from the page of the real program's browser bridge, their
// "offload-progress" and "offload-done" events as they arrive in the page, and what
// `offload_live` tells a page that was reloaded: a run still copying after a reload mid-run,
// and a finished run nobody has seen yet.
//   node e2e/offload-live.e2e.mjs <path to mavikord> <folder for screenshots>
// Exits 77 (skipped) when the program or Chromium is missing or the program has no --serve.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { check, checkCopies, requireTestBuild, finishRun, firstPage, launchChromium, makeCard, openPage, ownCardsOnly, reloadPage, serveOrSkip, startRun, waitFor } from "./harness.mjs";

const run = startRun({ limitMs: 200_000, homePrefix: "mavikord-e2e-live-", what: "the live offload run" });
const { program, shotsDir, home, profile } = run;


// Runs in the page before its own scripts, on every load: a second subscriber to the bridge's
// event stream that keeps the offload events with the time they arrived, so the test sees
// what reached the page whether or not a screen is listening.
function collectOffloadEvents() {
  window.__offloadEvents = [];
  const token = new URLSearchParams(location.search).get("token");
  const source = new EventSource(`/events?token=${encodeURIComponent(token)}&window=main`);
  for (const name of ["offload-progress", "offload-done"]) {
    source.addEventListener(name, (e) => window.__offloadEvents.push({ name, at: performance.now(), payload: JSON.parse(e.data) }));
  }
}

/** The offload events of `id` that arrived in the page since it was last loaded. */
const eventsOf = (page, id) => page.evaluate((id) => window.__offloadEvents.filter((e) => e.payload.id === id), id);

/** A command through the bridge's command address, from inside the page, as the page's client calls it. */
const call = (page, name, args) =>
  page.evaluate(async ([name, args]) => {
    const token = new URLSearchParams(location.search).get("token");
    const r = await fetch(`/ipc/${name}`, {
      method: "POST",
      headers: { "X-Mavikord-Token": token, "X-Mavikord-Window": "main", "Content-Type": "application/json" },
      body: JSON.stringify(args),
    });
    const a = await r.json();
    if (a.error !== undefined) throw new Error(`${name}: ${a.error}`);
    return a.ok;
  }, [name, args]);

/** Copying and verifying updates: at most one in 250 ms leaves the program, so at most four a second arrive. */
function checkRate(events, what) {
  const throttled = events.filter((e) => e.name === "offload-progress" && ["copying", "verifying"].includes(e.payload.progress.phase));
  if (throttled.length < 2) return check(true, `${what}: ${throttled.length} copying or verifying update(s)`);
  const seconds = (throttled.at(-1).at - throttled[0].at) / 1000;
  // The stream may hand over two updates in one delivery, so the bound is on the count over the span.
  check(throttled.length <= 2 + Math.floor(seconds * 4),
    `${what}: ${throttled.length} copying or verifying updates over ${seconds.toFixed(2)} s, no more than four a second`);
}

async function main() {
  // The slow card's reads go at 4 MB/s (a test build of the program takes the setting), so its
  // run surely outlasts a reload without a card made gigabytes large for it.
  requireTestBuild("MAVIKORD_TEST_OFFLOAD_RATE");
  const served = await serveOrSkip(run, { MAVIKORD_TEST_OFFLOAD_RATE: "4000000", MAVIKORD_TEST_OFFLOAD_SLOW_PATH: "/SLOW01/" });
  const { url } = served;
  const driveA = join(home, "drive-a");
  const driveB = join(home, "drive-b");
  mkdirSync(driveA);
  mkdirSync(driveB);

  run.browser = await launchChromium(profile, { width: 1400, height: 1000 });
  const { page, pageErrors } = await firstPage(run.browser);
  page.on("dialog", (d) => void d.accept());
  await page.addInitScript(collectOffloadEvents);
  // What the page's own client hears from `offload_live`, answer by answer.
  const liveAnswers = [];
  page.on("response", async (r) => {
    if (!r.url().endsWith("/ipc/offload_live")) return;
    try {
      liveAnswers.push((await r.json()).ok);
    } catch {
      // the page went away before the answer was read
    }
  });
  // The first answer the page heard that `ok` accepts, once it is read; none if none came.
  const heardLive = async (ok) => {
    await waitFor(() => liveAnswers.some(ok), "an offload_live answer of the page").catch(() => {});
    return liveAnswers.find(ok);
  };
  const shot = (name) => page.screenshot({ path: join(shotsDir, `offload-live-${name}.png`), fullPage: true });
  const rail = page.getByRole("navigation", { name: "Mavikord" });
  const screen = page.getByRole("dialog", { name: "Offload" });

  await openPage(page, url);
  await rail.waitFor();

  // 1. A slow run started from the Offload screen, and the page reloaded while it copies.
  const slow = join(home, "cards", "SLOW01");
  const slowFiles = makeCard(slow, 4, 48, 500_000);
  await rail.getByRole("button", { name: "Offload", exact: true }).click();
  await screen.waitFor();
  await screen.getByLabel("Card or folder path").fill(slow);
  await screen.getByLabel("Card or folder path").press("Enter");
  await screen.getByRole("listitem", { name: "SLOW01" }).getByText(/52 files · /).waitFor({ timeout: 60_000 });
  // The screen names the roll by the convention in force; the copies land in that folder.
  const slowRoll = (await screen.getByRole("listitem", { name: "SLOW01" }).locator(".roll code").textContent()).trim();
  // Cards mounted on this machine by anything else join the sources by themselves: only ours is copied.
  const own = ownCardsOnly(page, screen, served, home);
  await own.keep();
  for (const d of [driveA, driveB]) {
    await screen.getByLabel("Drive or folder path").fill(d);
    await screen.getByRole("button", { name: "Add", exact: true }).nth(1).click();
  }
  await page.waitForFunction(() => document.querySelectorAll(".offload .dest .ok, .offload .dest .problem").length >= 2);
  await own.copy();
  const slowCard = screen.locator(".queue-card.running", { hasText: "SLOW01" });
  await slowCard.locator(".live").waitFor();
  // The queue shows the card as running while the start still checks it; the run is live once started.
  let slowId;
  await waitFor(async () => {
    slowId = (await call(page, "offload_live", {})).running.find((r) => r.row?.source === slow)?.id;
    return Boolean(slowId);
  }, "offload_live lists the slow run while it copies");
  check(true, `offload_live lists the slow run while it copies (${slowId})`);
  await page.waitForFunction((id) => window.__offloadEvents.some((e) => e.payload.id === id && e.name === "offload-progress"),
    slowId);
  check(true, "offload-progress of the slow run arrives in the page");
  check(!(await eventsOf(page, slowId)).some((e) => e.name === "offload-done"), "the slow run is still copying before the reload");
  await shot("1-slow-copying");

  liveAnswers.length = 0;
  await reloadPage(page);
  await rail.waitFor();
  // The page asks offload_live on start; the running copy opens the Offload screen by itself.
  await page.waitForFunction(() => document.querySelector('[role="dialog"][aria-label="Offload"]') !== null);
  // An answer's body is read after its response event, so the screen can open before it is in.
  const afterReload = await heardLive((l) => l?.running?.some((r) => r.id === slowId));
  check(Boolean(afterReload), "after the reload, the page's offload_live still lists the slow run as running");
  check(!afterReload.finished.some((f) => f.id === slowId), "and not as finished");
  await screen.locator(".queue-card.running", { hasText: "SLOW01" }).locator(".live").waitFor();
  check(true, "the reopened screen shows the run copying");
  await page.waitForFunction((id) => window.__offloadEvents.filter((e) => e.payload.id === id && e.name === "offload-progress").length >= 2,
    slowId);
  check(true, "progress of the slow run keeps arriving after the reload");
  await shot("2-slow-after-reload");
  await page.waitForFunction((id) => window.__offloadEvents.some((e) => e.payload.id === id && e.name === "offload-done"),
    slowId, { timeout: 120_000 });
  await page.waitForTimeout(1000);
  const slowEvents = await eventsOf(page, slowId);
  const slowDone = slowEvents.filter((e) => e.name === "offload-done");
  check(slowDone.length === 1, `exactly one offload-done of the slow run (${slowDone.length})`);
  check(slowDone[0].payload.row.status === "done" && slowDone[0].payload.row.verifiedEverywhere === 52,
    `the slow run ends done, 52 files verified everywhere (${slowDone[0].payload.row.status}, ${slowDone[0].payload.row.verifiedEverywhere})`);
  checkRate(slowEvents, "slow run after the reload");
  await screen.locator(".queue-card", { hasText: "SLOW01" }).locator(".status", { hasText: "Verified on every drive" }).waitFor();
  checkCopies(slow, slowFiles, slowRoll, [driveA, driveB]);
  check(own.foreignCopied.length === 0, `no other card was copied (${own.foreignCopied.join(", ") || "none"})`);
  await shot("3-slow-verified");

  // 2. A run started through the command client with no screen watching: it finishes unseen.
  await page.keyboard.press("Escape");
  await screen.waitFor({ state: "detached" });
  const card = join(home, "cards", "FAST01");
  const files = makeCard(card, 24, 4, 16_000_000);
  const checked = await call(page, "offload_check_card", { path: card });
  const id = await call(page, "offload_start", {
    args: {
      source: card, dests: [join(driveA, "FAST01"), join(driveB, "FAST01")], rollPath: "FAST01",
      fingerprint: checked.identity.fingerprint, algorithm: "xxh64", fullVerify: false,
      minCopies: null, comment: null, cardLabel: null, evidence: null,
    },
  });
  check(typeof id === "string" && id.length > 0, `offload_start answers the new offload's id (${id})`);
  await page.waitForFunction((id) => window.__offloadEvents.some((e) => e.payload.id === id && e.name === "offload-done"),
    id, { timeout: 120_000 });
  await page.waitForTimeout(1000);
  const fastEvents = await eventsOf(page, id);
  check(fastEvents.some((e) => e.name === "offload-progress"), `offload-progress arrives in the page (${fastEvents.length - 1} updates)`);
  const done = fastEvents.filter((e) => e.name === "offload-done");
  check(done.length === 1, `offload-done arrives once (${done.length})`);
  check(fastEvents.at(-1).name === "offload-done", "no progress arrives after offload-done");
  check(done[0].payload.row.status === "done" && done[0].payload.row.verifiedEverywhere === 28 && done[0].payload.outcome?.dests.length === 2,
    "the finished row is done with 28 files verified on both destinations");
  checkRate(fastEvents, "unwatched run");
  checkCopies(card, files, "FAST01", [driveA, driveB]);
  const unseen = await call(page, "offload_live", {});
  check(unseen.running.length === 0 && unseen.finished.some((f) => f.id === id),
    `offload_live lists it finished and unseen (running: ${unseen.running.map((r) => r.id).join(", ") || "none"}; finished: ${unseen.finished.map((f) => f.id).join(", ") || "none"})`);

  liveAnswers.length = 0;
  await reloadPage(page);
  await rail.waitFor();
  await screen.waitFor();
  const reloaded = await heardLive((l) => l?.finished?.some((f) => f.id === id));
  check(Boolean(reloaded), "after the reload, the page's offload_live reports the finished, unseen offload");
  check(reloaded.finished.find((f) => f.id === id).row.status === "done", "with its done row");
  check(true, "the finished offload opens the Offload screen by itself");
  await shot("4-unseen-after-reload");
  // The screen showed it, so it is seen now: another reload finds nothing new.
  await waitFor(async () => !(await call(page, "offload_live", {})).finished.some((f) => f.id === id),
    "once shown, the finished offload is marked seen");
  check(true, "once shown, the finished offload is marked seen");
  own.stop();
  check(pageErrors.length === 0, `no page errors (${pageErrors.join("; ")})`);
}

finishRun(run, main, "PASS");
