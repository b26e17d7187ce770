// The history's first call in a fresh program at the moment the page makes it: `mavikord
// --serve` over a history of 10,000 rows (by default) that has settled, its page loaded in
// Debian's Chromium, and as soon as the page's rail is drawn (when a user could first press
// Offload) offload_history called through the bridge by a plain client as the C++ bench calls
// it (history_bench's own client), timed from the request to the answer's last byte (target
// under 100 ms), then three later calls (the page's own start-up calls still running beside
// them: history_bench times later calls with no page, where their target of 50 ms holds). Beside it, in a second fresh program and browser, the page's own
// call when the rail's Offload button is pressed as soon as the rail is drawn, timed by the
// browser, and again once the screen is closed and opened (the browser's own receiving of the
// answer is in both). Five rounds of each, taking turns with python3's json.load and compact
// json.dumps of the same file, timed inside python. Each says how long after the program's
// ready line the call was made: the program reads the history while its page loads.
//   unshare -n sh -c 'ip link set lo up; node bench/history/first_open.mjs [rows] [rounds]'
// Needs a release build (build/release: the program and history_bench, which writes the history);
// skipped with a note where Chromium is not installed.
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, statSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "../..");
const program = process.env.MAVIKORD_PROGRAM ?? join(root, "build/release/src/main/mavikord");
const writer = join(root, "build/release/bench/history/history_bench");
const rows = Number(process.argv[2] ?? 10_000);
const rounds = Number(process.argv[3] ?? 5);
const CHROMIUM = "/usr/bin/chromium";
if (!existsSync(CHROMIUM)) {
  console.log(`first open: skipped, ${CHROMIUM} is not installed`);
  process.exit(0);
}
for (const p of [program, writer]) {
  if (!existsSync(p)) {
    console.error(`${p} is missing: build the release preset first (cmake --preset release; cmake --build --preset release --target history_bench)`);
    process.exit(1);
  }
}
const { firstPage, launchChromium, openPage, programEnv, serveProgram } = await import("../../web/e2e/harness.mjs");

const home = mkdtempSync(join(tmpdir(), "mavikord-first-open-"));
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

/** python3's json.load and compact json.dumps of `path`, in milliseconds, timed inside python. */
function pythonLoadDump(path) {
  const script = "import json, sys, time\nt = time.perf_counter()\n" +
    "with open(sys.argv[1], encoding='utf-8') as f: rows = json.load(f)\n" +
    "json.dumps(rows, ensure_ascii=False, separators=(',', ':'))\nprint((time.perf_counter() - t) * 1000)\n";
  const r = spawnSync("python3", ["-c", script, path], { encoding: "utf8", timeout: 120_000 });
  if (r.status !== 0) throw new Error(`python3 failed: ${r.stderr}`);
  return Number(r.stdout);
}

/**
 * `times` calls of offload_history through the bridge as the page's client sends them, each
 * timed to the answer's last byte by history_bench's HTTP client, the one the C++ bench times
 * its calls with (node's own clients take several times longer to take in a big answer).
 */
function clientCalls(served, times) {
  const port = new URL(served.origin).port;
  const r = spawnSync(writer, ["--call", port, served.token, String(times)], { encoding: "utf8", timeout: 120_000 });
  if (r.status !== 0) throw new Error(`offload_history failed through the bridge: ${r.stderr}`);
  return r.stdout.trim().split("\n").map((line) => {
    const [ms, bytes] = line.split(" ").map(Number);
    return { ms, bytes };
  });
}

/** Presses the rail's Offload button and answers the browser's timing of the call it makes. */
async function openOffload(page) {
  const answered = page.waitForResponse((r) => r.url().endsWith("/ipc/offload_history"));
  const asked = page.waitForRequest((r) => r.url().endsWith("/ipc/offload_history"));
  await page.getByRole("navigation", { name: "Mavikord" }).getByRole("button", { name: "Offload", exact: true }).click();
  const at = (await asked, Date.now());
  const response = await answered;
  await response.finished();
  const t = response.request().timing();
  const body = await response.body();
  await page.getByRole("dialog", { name: "Offload" }).waitFor();
  return { ms: t.responseEnd, at, bytes: body.length };
}

let failed = false;
try {
  const env = programEnv(home);
  const wrote = spawnSync(writer, ["--write", String(rows)], { env, encoding: "utf8" });
  if (wrote.status !== 0) throw new Error(`history_bench --write failed: ${wrote.stderr}`);
  const [written, indexPath] = wrote.stdout.trim().split("\n");
  console.log(written);
  // The screen meets a history that has settled, as it does when opened after the offload that wrote it.
  const settled = statSync(indexPath).mtimeMs + 2500;
  while (Date.now() < settled) await new Promise((r) => setTimeout(r, 100));

  const first = [], later = [], page = [], pageAgain = [], python = [];
  for (let round = 1; round <= rounds; round++) {
    // by: "client" (the plain client calls first) or "page" (the page's own Offload button).
    for (const by of ["client", "page"]) {
      let child = null;
      let browser = null;
      const profile = mkdtempSync(join(tmpdir(), "mavikord-first-open-profile-"));
      try {
        const served = await serveProgram(program, home, (c) => (child = c));
        const ready = Date.now();
        browser = await launchChromium(profile, { width: 1400, height: 1000 });
        const { page: tab, pageErrors } = await firstPage(browser);
        tab.on("dialog", (d) => void d.accept());
        await openPage(tab, served.url);
        await tab.getByRole("navigation", { name: "Mavikord" }).waitFor();
        if (by === "client") {
          const asked = Date.now() - ready;
          const [one, ...rest] = clientCalls(served, 4);
          if (rest.some((again) => again.bytes !== one.bytes)) throw new Error("a later answer differed from the first");
          const laters = rest.map((again) => again.ms);
          first.push(one.ms);
          later.push(...laters);
          console.log(`  round ${round} (load ${loadavg()[0].toFixed(1)}): first call ${one.ms.toFixed(1)} ms (made ${asked} ms after the ready line, ` +
            `${(one.bytes / 1e6).toFixed(1)} MB), later calls ${laters.map((x) => x.toFixed(1)).join(" ")} ms`);
        } else {
          const one = await openOffload(tab);
          await tab.keyboard.press("Escape");
          await tab.getByRole("dialog", { name: "Offload" }).waitFor({ state: "detached" });
          const two = await openOffload(tab);
          if (two.bytes !== one.bytes) throw new Error("the second answer differed from the first");
          page.push(one.ms);
          pageAgain.push(two.ms);
          const peer = pythonLoadDump(indexPath);
          python.push(peer);
          console.log(`           the page's own: first open ${one.ms.toFixed(1)} ms (asked ${one.at - ready} ms after the ready line), ` +
            `opened again ${two.ms.toFixed(1)} ms; python json load + dump ${peer.toFixed(1)} ms`);
        }
        if (pageErrors.length) throw new Error(`the page failed: ${pageErrors.join("; ")}`);
      } finally {
        await browser?.close().catch(() => {});
        if (child && child.exitCode === null) {
          const ended = new Promise((r) => child.once("exit", r));
          child.kill("SIGTERM");
          await ended;
        }
        rmSync(profile, { recursive: true, force: true });
      }
    }
  }
  const met = (v, limit) => `${v.filter((x) => x < limit).length} of ${v.length}`;
  const p = median(python);
  console.log(`offload_history over ${rows} rows through the bridge, a fresh program's first call when its page could first ask: median ` +
    `${median(first).toFixed(1)} ms (target under 100 ms: ${median(first) < 100 ? "met" : "MISSED"}, in ${met(first, 100)} rounds), ` +
    `later calls beside the page's start median ${median(later).toFixed(1)} ms; the page's own first open ${median(page).toFixed(1)} ms and opened again ` +
    `${median(pageAgain).toFixed(1)} ms, as the browser times them; python json load + dump median ${p.toFixed(1)} ms ` +
    `(first call ${(median(first) / p).toFixed(2)} x)`);
} catch (e) {
  console.error(String(e?.stack ?? e));
  failed = true;
} finally {
  rmSync(home, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
