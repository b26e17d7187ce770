// What every end-to-end run shares: skipping, checks, starting the real program's browser
// bridge, Debian's Chromium with a fresh profile, and checking an offload's copies on disk.
import { spawn, spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

export const SKIP = 77;
export const CHROMIUM = "/usr/bin/chromium";
// How long anything the harness waits for may take: a page load on a machine busy with other
// builds and tests has taken well over the 10–15 s a quiet one needs.
export const SLOW_MS = 60_000;

export function skip(why) {
  console.log(`SKIP: ${why}`);
  process.exit(SKIP);
}

/**
 * Whether the program under test reads its test knobs (MAVIKORD_TEST_OFFLOAD_RATE, the test pack
 * table, the update address): the build says so in MAVIKORD_TEST_BUILD, 0 for a release build.
 */
export const TEST_BUILD = process.env.MAVIKORD_TEST_BUILD !== "0";

/** Skips the run where the program never reads `knob`. */
export function requireTestBuild(knob) {
  if (!TEST_BUILD) skip(`a release build never reads ${knob}`);
}

/** Skips the run unless every one of `tools` is on the PATH. */
export function requireTools(tools) {
  for (const tool of tools) {
    if (spawnSync("sh", ["-c", `command -v ${tool}`]).status !== 0) skip(`${tool} is not installed`);
  }
}

export function check(ok, what) {
  if (!ok) throw new Error(what);
  console.log(`ok - ${what}`);
}

/**
 * The frame of one run: skips when the program (first argument) or Chromium is missing, makes
 * a fresh home and Chromium profile (and the screenshot folder, the second argument, when
 * `shots`), and ends the whole run with a failure after `limitMs`, so a hung program or browser
 * fails the test instead of CI. The caller sets `run.child` and `run.browser`; `run.cleanUp()`
 * ends both, runs `beforeCleanUp` and removes the folders.
 */
export function startRun({ limitMs, homePrefix, what, shots = true, beforeCleanUp }) {
  const [program, shotsDir = join(tmpdir(), "mavikord-e2e-shots")] = process.argv.slice(2);
  if (!program || !existsSync(program)) skip(`no program at ${program ?? "(no path given)"}: build it first`);
  if (!existsSync(CHROMIUM)) skip(`${CHROMIUM} is not installed`);
  const run = {
    program,
    shotsDir,
    home: mkdtempSync(join(tmpdir(), homePrefix)),
    profile: mkdtempSync(join(tmpdir(), "mavikord-e2e-chromium-")),
    child: null,
    browser: null,
    scratch: [],
  };
  /** A folder of the run's own outside its home (a peer's keys, a phone's files): gone at the end whatever happens. */
  run.scratchDir = (prefix) => {
    const d = mkdtempSync(join(tmpdir(), prefix));
    run.scratch.push(d);
    return d;
  };
  if (shots) mkdirSync(shotsDir, { recursive: true });
  run.cleanUp = async () => {
    await run.browser?.close().catch(() => {});
    if (run.child && run.child.exitCode === null && run.child.signalCode === null) {
      // The program writes to its home as it ends (a copy still running stops and records
      // itself first): the home goes only after it has gone, or been ended by force.
      let exited = false;
      const gone = new Promise((done) => run.child.once("exit", () => done((exited = true))));
      run.child.kill("SIGTERM");
      await Promise.race([gone, new Promise((done) => setTimeout(done, SLOW_MS))]);
      if (!exited) run.child.kill("SIGKILL");
    }
    await beforeCleanUp?.();
    for (const d of run.scratch) rmSync(d, { recursive: true, force: true });
    rmSync(run.home, { recursive: true, force: true });
    rmSync(run.profile, { recursive: true, force: true });
  };
  run.watchdog = setTimeout(async () => {
    console.error(`FAIL: ${what} took longer than ${limitMs / 1000} s`);
    await run.cleanUp();
    process.exit(1);
  }, limitMs);
  return run;
}

/**
 * Runs a test's `main` in the frame `run`: ends the watchdog, cleans up either way, prints
 * `done` (when given) on success and exits 0, or prints the failure and exits 1.
 */
export function finishRun(run, main, done) {
  main().then(
    async () => {
      clearTimeout(run.watchdog);
      await run.cleanUp();
      if (done) console.log(done);
      process.exit(0);
    },
    async (e) => {
      clearTimeout(run.watchdog);
      console.error(`FAIL: ${e?.stack ?? e}`);
      await run.cleanUp();
      process.exit(1);
    },
  );
}

/** Answers the start screen's two questions: stills are shot, and cards are copied by Mavikord's offload. */
/** Accepts every question the page asks (its confirms and alerts) and keeps their words in order. */
export function acceptQuestions(page, questions = []) {
  page.on("dialog", (d) => {
    questions.push(d.message());
    void d.accept();
  });
  return questions;
}

export async function answerStartQuestions(page) {
  await page.getByRole("heading", { name: "What do you shoot?" }).waitFor();
  await page.getByRole("radio", { name: /^Stills/ }).check();
  await page.getByRole("region", { name: "What do you shoot?" }).getByRole("button", { name: "Save", exact: true }).click();
  const copyQuestion = page.getByRole("region", { name: "How are your cards copied?" });
  await copyQuestion.getByRole("radio", { name: /^Mavikord's offload/ }).check();
  await copyQuestion.getByRole("button", { name: "Save", exact: true }).click();
  await copyQuestion.waitFor({ state: "detached" });
}

/** Until the folders are read (the scan progress is gone). */
export async function waitIdle(page) {
  await page.waitForTimeout(300);
  await page.locator(".scan-progress").first().waitFor({ state: "detached", timeout: SLOW_MS }).catch(() => {});
}

/** Loads `url` in `page`, waiting as long as the harness waits for anything; answers the response. */
export function openPage(page, url) {
  return page.goto(url, { timeout: SLOW_MS });
}

/** Reloads `page`, waiting as long as openPage. */
export function reloadPage(page) {
  return page.reload({ timeout: SLOW_MS });
}

/**
 * Runs a program to its end and answers what it printed; a failure throws with its stderr. A
 * program that hangs is stopped after SLOW_MS rather than holding the run to its own limit.
 */
export function sh(...args) {
  const r = spawnSync(args[0], args.slice(1), { encoding: "utf8", maxBuffer: 1 << 26, timeout: SLOW_MS });
  if (r.status !== 0) throw new Error(`${args.join(" ")} failed: ${r.stderr ?? ""}${r.error ? ` (${r.error.message})` : ""}`);
  return r.stdout;
}

/** Polls `ok` every 100 ms until it answers true (a throw counts as not yet), failing after `ms`. */
export async function waitFor(ok, what, ms = SLOW_MS) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    try {
      if (await ok()) return;
    } catch {
      // not there yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${what} didn't happen within ${ms / 1000} s`);
}

/**
 * Opens the command palette with Ctrl+K, types `text` into its field and runs the first entry
 * with Enter, once the field holds the whole text (so no key went elsewhere on a slow machine)
 * and that entry is one named by the text that can run. Entries come with the job: while a job
 * just chosen is still opening, another entry, greyed out, comes first, and Enter on it does
 * nothing.
 */
// Opens the page at `url`, then Briefing packs, and sets up the production "Wild Coast" (saved
// where `answerSave` has the save dialog answer) with the shoot "Dunes" of 1-2 March 2026, ending
// on its People & places tab. Answers the Briefing packs screen.
export async function newProductionAndShoot(page, url, answerSave) {
  await openPage(page, url);
  await page.getByRole("navigation", { name: "Mavikord" }).waitFor();
  await runFromPalette(page, "Briefing packs for crew");
  const screen = page.getByRole("dialog", { name: "Briefing packs" });
  await screen.waitFor();
  answerSave();
  await screen.getByLabel("Production", { exact: true }).fill("Wild Coast");
  await screen.getByLabel("Company", { exact: true }).fill("Querbalt");
  await screen.getByLabel("Your name", { exact: true }).fill("Ana");
  await screen.getByRole("button", { name: "Set up" }).click();
  await screen.getByRole("button", { name: "Saved" }).waitFor();
  await screen.getByRole("button", { name: "+ New shoot" }).click();
  await screen.getByLabel("Shoot name").fill("Dunes");
  await screen.getByLabel("From", { exact: true }).fill("2026-03-01");
  await screen.getByLabel("To", { exact: true }).fill("2026-03-02");
  await screen.getByRole("button", { name: "Add the shoot" }).click();
  await screen.getByRole("tab", { name: "People & places" }).click();
  return screen;
}

export async function runFromPalette(page, text) {
  await page.keyboard.press("Control+k");
  const palette = page.getByRole("dialog", { name: "Command palette" });
  await palette.waitFor();
  const field = palette.getByRole("textbox");
  await waitFor(() => field.evaluate((el) => el === document.activeElement), "the palette's field taking the focus");
  await page.keyboard.type(text);
  await waitFor(async () => (await field.inputValue()) === text, `"${text}" in the palette's field`);
  const first = palette.getByRole("option", { selected: true });
  await waitFor(
    async () => (await first.locator(".title").textContent()).toLowerCase().includes(text.toLowerCase()) && (await first.getAttribute("aria-disabled")) !== "true",
    `"${text}" first in the palette, ready to run`,
  );
  await page.keyboard.press("Enter");
  await palette.waitFor({ state: "detached" });
}

/**
 * Opens the job file at `path` with Ctrl+O and the path box, and waits until the page has read
 * it: the page goes to the job's own step once the job is read, so a view gone to while the job
 * is still opening is left again.
 */
export async function openJobFile(page, path) {
  await page.keyboard.press("Control+o");
  await typePaths(page, [path]);
  await waitFor(async () => !(await page.locator(".status-line").allTextContents()).join(" ").includes("Opening the job"), "the job opened");
}

/** Types full paths into the page's path box (standing in for the file chooser) and chooses them. */
export async function typePaths(page, paths) {
  const box = page.getByRole("dialog").filter({ has: page.getByLabel("Full paths") });
  await box.waitFor();
  await box.getByLabel("Full paths").fill(paths.join("\n"));
  await box.getByRole("button", { name: "Choose" }).click();
  await box.waitFor({ state: "detached" });
}

/**
 * Starts the run's program as the browser bridge (see serveProgram) and answers its {url,
 * origin, token}; a program without the bridge refuses the option with its usage line, and
 * the run is then skipped.
 */
export async function serveOrSkip(run, extraEnv = {}) {
  try {
    return await serveProgram(run.program, run.home, (c) => (run.child = c), extraEnv);
  } catch (e) {
    if (/usage|unknown option|--serve/i.test(e.err ?? "") && e.code !== undefined && e.code !== null) {
      await run.cleanUp();
      skip(`this build of the program has no --serve yet (${(e.err ?? "").trim().split("\n")[0]})`);
    }
    throw e;
  }
}

/**
 * A command of the program behind `served` ({origin, token} from serveProgram), called through
 * the bridge's command address as the page's client calls it; answers its `ok`.
 */
export async function callProgram(served, name, args = {}) {
  const r = await fetch(`${served.origin}/ipc/${name}`, {
    method: "POST",
    headers: { "X-Mavikord-Token": served.token, "X-Mavikord-Window": "main", "Content-Type": "application/json" },
    body: JSON.stringify(args),
  });
  const a = await r.json();
  if (a.error !== undefined) throw new Error(`${name}: ${a.error}`);
  return a.ok;
}

const inside = (path, folder) => path === folder || path.startsWith(`${folder.replace(/\/+$/, "")}/`);

/**
 * Keeps an Offload screen's runs to the run's own cards, those under `home`. A card mounted on
 * this machine by anything else joins the screen's sources by itself, as on a user's machine
 * with other cards in its readers, and while the queue runs a ready one joins the queue too:
 * copied onto the run's drives, it would take their space and its time.
 * - `keep()` removes every other source with its Remove button, and every other waiting entry
 *   of the queue as the queue card's Remove button does, until one look finds none; when a
 *   source went while destinations are chosen, it waits for their check without it.
 * - `copy()` unticks "Cards plugged in while copying join the queue by themselves", keeps,
 *   checks that the sources and the queue hold only the run's own cards, then presses "Copy and
 *   verify".
 * - From the start until `stop()`, a waiting queue entry of another card is removed as soon as
 *   it is seen; one seen copying or ended is named in `foreignCopied` (the run then fails its check).
 * Sources are told apart by the path the screen shows with each; the queue is read from the
 * program, since a queue card shows its label and not its card's path.
 */
export function ownCardsOnly(page, screen, served, home) {
  const foreignCopied = [];
  let stopped = false;
  const foreignEntries = async () =>
    ((await callProgram(served, "offload_queue_get"))?.entries ?? []).filter((e) => e.item.start && !inside(e.item.start.source, home));
  const removeForeignWaiting = async () => {
    let n = 0;
    for (const e of await foreignEntries()) {
      if (e.state === "waiting") {
        // The watch below and keep() may both go for one entry; the later finds it gone.
        if (await callProgram(served, "offload_queue_edit", { key: e.item.key, action: "remove" }).then(() => true, () => false)) {
          console.log(`# removed ${e.item.start.source}, not this run's card, from the queue`);
        }
        n++;
      } else if (!foreignCopied.includes(e.item.start.source)) {
        // Running or already ended: a small card can start and end between two looks.
        foreignCopied.push(e.item.start.source);
      }
    }
    return n;
  };
  const sourcePaths = () =>
    screen.locator(".source").evaluateAll((els) => els.map((el) => el.querySelector(".row span[title]")?.getAttribute("title") ?? ""));
  void (async () => {
    while (!stopped) {
      await removeForeignWaiting().catch(() => {});
      await new Promise((r) => setTimeout(r, 250));
    }
  })();
  const keep = async () => {
    for (;;) {
      let n = await removeForeignWaiting();
      let recheck = null;
      for (const path of await sourcePaths()) {
        if (!path || inside(path, home)) continue;
        const card = screen.locator(".source").filter({ has: page.locator(`.row span[title=${JSON.stringify(path)}]`) });
        // Only a checked source counts in the destinations' check, and its going starts a new one.
        const counted = (await screen.locator(".dest").count()) > 0 && (await card.getByText(/ files? · /).count()) > 0;
        let removedAt = Infinity;
        if (counted) {
          recheck = page.waitForResponse((r) => r.url().endsWith("/ipc/offload_check_dests") && r.request().timing().startTime >= removedAt,
            { timeout: SLOW_MS }).catch(() => {});
        }
        removedAt = Date.now();
        await card.getByRole("button", { name: "Remove" }).click();
        console.log(`# removed ${path}, not this run's card, from the sources`);
        n++;
      }
      if (recheck) {
        await recheck;
        await page.waitForTimeout(300);
      }
      if (n === 0) return;
    }
  };
  return {
    foreignCopied,
    keep,
    async copy() {
      // As a user copying only this card would, the run keeps other cards from joining the queue
      // by themselves while it copies; the watch below still covers a page reloaded since.
      const joining = screen.getByRole("checkbox", { name: /join the queue by themselves/ });
      if ((await joining.count()) === 1 && (await joining.isChecked())) await joining.uncheck();
      await keep();
      const others = (await sourcePaths()).filter((p) => !inside(p, home));
      const queued = await foreignEntries();
      check(others.length === 0 && queued.length === 0,
        `just before the copy the sources and the queue hold only this run's cards (${[...others, ...queued.map((e) => e.item.start.source)].join(", ") || "no other"})`);
      await screen.getByRole("button", { name: "Copy and verify" }).click();
    },
    stop() {
      stopped = true;
    },
  };
}

/**
 * A card as a camera leaves it under `root`: DCIM with `stills` stills of about 4 MB and a clip
 * folder of `clips` clips of `clipBytes`, all random bytes. Answers {relative path: size}.
 */
export function makeCard(root, stills = 24, clips = 4, clipBytes = 16_000_000) {
  const files = {};
  const put = (rel, bytes) => {
    const path = join(root, rel);
    mkdirSync(join(path, ".."), { recursive: true });
    writeFileSync(path, randomBytes(bytes));
    files[rel] = bytes;
  };
  for (let i = 1; i <= stills; i++) put(`DCIM/100CANON/IMG_${String(i).padStart(4, "0")}.JPG`, 4_000_000 + i);
  for (let i = 1; i <= clips; i++) put(`PRIVATE/M4ROOT/CLIP/C${String(i).padStart(4, "0")}.MP4`, clipBytes + i);
  return files;
}

/** The environment the program runs in: `home` as its home folder, its data folders inside it. */
export function programEnv(home, extraEnv = {}) {
  return {
    // The page checks for updates at start: in a test it asks a loopback port where nothing
    // listens, never the maker's server, unless the test runs a server of its own.
    MAVIKORD_URL_UPDATE: "http://127.0.0.1:9/latest.json",
    // A release build takes no other address for it, so its check would ask the maker's server
    // (a name lookup first) four seconds in, which a test run loaded enough to last that long
    // did: there the check is off, as the README says a user turns it off.
    ...(TEST_BUILD ? {} : { MAVIKORD_UPDATE_CHECK: "off" }),
    // A loaded test run keeps the program's picture and clip work at normal priority (a test
    // build reads it; test.sh sets it).
    ...(process.env.MAVIKORD_TEST_BACKGROUND_PRIORITY ? { MAVIKORD_TEST_BACKGROUND_PRIORITY: process.env.MAVIKORD_TEST_BACKGROUND_PRIORITY } : {}),
    ...extraEnv,
    PATH: process.env.PATH,
    HOME: home,
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_CONFIG_HOME: join(home, ".config"),
    LANG: "C.UTF-8",
  };
}

/**
 * Starts `mavikord --serve --port 0` with `home` as its home folder and answers
 * {url, origin, token} from the address it prints. `onChild` gets the child at once, so a
 * caller can end it even when it never becomes ready. `extraEnv` adds to its environment (a
 * private session bus, say); `files` follow the options, as files the program is opened with.
 */
export function serveProgram(program, home, onChild, extraEnv = {}, files = []) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, ["--serve", "--port", "0", ...files], {
      stdio: ["ignore", "pipe", "pipe"],
      env: programEnv(home, extraEnv),
    });
    onChild?.(child);
    let out = "";
    let err = "";
    const timer = setTimeout(() => reject(new Error(`no ready line within ${SLOW_MS / 1000} s; output: ${out}${err}`)), SLOW_MS);
    child.stdout.on("data", (d) => {
      out += d;
      const m = /Mavikord is serving at ((http:\/\/127\.0\.0\.1:\d+)\/\?token=([0-9a-f]+))/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ url: m[1], origin: m[2], token: m[3] });
      }
    });
    child.stderr.on("data", (d) => (err += d));
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(Object.assign(new Error(`the program ended (${code}) before it was ready: ${err.trim()}`), { code, err }));
    });
  });
}

/**
 * The context's first page, its waits limited as the harness's own are, and the list its
 * uncaught errors go to.
 */
export async function firstPage(browser) {
  const page = browser.pages()[0] ?? (await browser.newPage());
  page.setDefaultTimeout(SLOW_MS);
  page.setDefaultNavigationTimeout(SLOW_MS);
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  return { page, pageErrors };
}

/** A GPX file's timed points, read here on their own: { t: Unix seconds, lat, lon }. */
export function gpxPoints(file) {
  return [...readFileSync(file, "utf8").matchAll(/lat="([-\d.]+)" lon="([-\d.]+)"><time>([^<]+)/g)]
    .map((m) => ({ t: Date.parse(m[3]) / 1000, lat: Number(m[1]), lon: Number(m[2]) }));
}

/** A track's position at a UTC time, worked out here on its own: linear between the points around it; null outside. */
export function trackAt(points, t) {
  for (let i = 1; i < points.length; i++) {
    const a = points[i - 1];
    const b = points[i];
    if (t >= a.t && t <= b.t) {
      const f = (t - a.t) / (b.t - a.t);
      return { lat: a.lat + (b.lat - a.lat) * f, lon: a.lon + (b.lon - a.lon) * f };
    }
  }
  return null;
}

/**
 * The environment Chromium runs in: a home, config and cache inside its fresh profile, and no
 * session bus, so it never reaches the desktop's keyring or starts a keyring daemon of its own
 * under the real home.
 */
export function chromiumEnv(profile) {
  const env = {
    PATH: process.env.PATH,
    HOME: profile,
    XDG_CONFIG_HOME: join(profile, ".config"),
    XDG_CACHE_HOME: join(profile, ".cache"),
    XDG_DATA_HOME: join(profile, ".local/share"),
    LANG: "C.UTF-8",
  };
  if (process.env.TMPDIR) env.TMPDIR = process.env.TMPDIR;
  return env;
}

/**
 * Headless Chromium on a fresh profile, with everything that would reach beyond loopback off,
 * passwords kept in the profile (no keyring) and the run's private environment.
 */
export function launchChromium(profile, viewport) {
  return chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync", "--password-store=basic"],
    env: chromiumEnv(profile),
    ...(viewport ? { viewport } : {}),
  });
}

export function listAll(dir, base = dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = join(dir, e.name);
    return e.isDirectory() ? listAll(p, base) : [p.slice(base.length + 1)];
  });
}

/** Every card file byte for byte on each drive's roll, with its ASC MHL records and reports. */
export function checkCopies(card, files, rollName, drives) {
  for (const drive of drives) {
    const roll = join(drive, rollName);
    for (const [rel, size] of Object.entries(files)) {
      const copy = join(roll, rel);
      if (!existsSync(copy) || statSync(copy).size !== size) throw new Error(`${copy} is missing or of the wrong size`);
      if (!readFileSync(copy).equals(readFileSync(join(card, rel)))) throw new Error(`${copy} differs from the card`);
    }
    check(true, `every file is on ${drive}, byte for byte`);
    const all = listAll(roll);
    check(all.some((p) => /^ascmhl\/.*\.mhl$/.test(p)) && all.includes("ascmhl/ascmhl_chain.xml"), `${drive} holds the ASC MHL manifest and chain`);
    check(!all.some((p) => p.endsWith(".mavikord-part")), `${drive} holds no part files`);
    const reports = all.filter((p) => p.startsWith("Mavikord Offload/"));
    check(["json", "html", "csv"].every((ext) => reports.some((p) => new RegExp(`offload-.*\\.${ext}$`).test(p))),
      `${drive} holds the outcome record and the reports (${reports.join(", ")})`);
  }
}
