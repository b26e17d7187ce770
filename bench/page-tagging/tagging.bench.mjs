// Tagging 900 previews from the page in Chromium against `mavikord --serve` and the loopback
// Gemini stand-in answering each request after 60 ms. Target: ≤ 1.1 × 900 ÷ 3 × 60 ms, the time
// three requests in flight need. The peer in the same run: the same 900 requests sent straight
// to the program's bridge, three at a time, with no page.
//   node bench/page-tagging/tagging.bench.mjs <path to mavikord> [previews]
// Needs ffmpeg, exiftool, Chromium, dbus-daemon and gnome-keyring-daemon (the key lives in a
// private keyring); exits 77 when one is missing.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { answerStartQuestions, callProgram, finishRun, firstPage, launchChromium, openPage, requireTools, serveProgram, typePaths, waitFor } from "../../web/e2e/harness.mjs";
import { startKeyringRun } from "../../web/e2e/keyring.mjs";
import { startGemini } from "../../web/e2e/fakes/gemini.mjs";

requireTools(["ffmpeg", "exiftool"]);
const count = Number(process.argv[3] ?? 900);
const LATENCY_MS = 60;
const IN_FLIGHT = 3;
const KEY = "AIzaBENCHKEYnotreal0123456789ABCD";
const { run, privateKeyring } = startKeyringRun({ limitMs: 1_200_000, homePrefix: "mavikord-bench-tagging-", what: "the tagging bench" });
const { program, home, profile } = run;
const shoot = join(home, "shoot");
const previews = join(home, "previews");
const jobFile = join(home, "mavikord-job.json");

function sh(...a) {
  const r = spawnSync(a[0], a.slice(1), { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`${a.join(" ")}: ${r.stderr}`);
}

const keywordsOnDisk = () => {
  const f = join(previews, "mavikord-keywords.json");
  return existsSync(f) ? JSON.parse(readFileSync(f, "utf8")) : { previews: {}, tags: {} };
};

async function main() {
  mkdirSync(shoot, { recursive: true });
  mkdirSync(previews, { recursive: true });
  sh("ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-frames:v", String(count), join(shoot, "P%04d.JPG"));
  sh("exiftool", "-q", "-overwrite_original", "-Make=Acme", "-Model=A7", "-DateTimeOriginal=2026:10:02 09:00:00", shoot);
  writeFileSync(jobFile, JSON.stringify({ version: 1, folders: [shoot], outDir: previews, exportDir: join(home, "exports") }));

  const bus = await privateKeyring();
  const gemini = await startGemini({ key: KEY, latencyMs: LATENCY_MS });
  const served = await serveProgram(program, home, (c) => (run.child = c), { DBUS_SESSION_BUS_ADDRESS: bus, MAVIKORD_URL_GEMINI: gemini.url });
  await callProgram(served, "save_api_key", { key: KEY, label: "Bench" });
  await callProgram(served, "save_app_file", { name: "gemini-tier.json", contents: JSON.stringify({ tier: "paid", at: new Date().toISOString(), note: "Confirmed by the user" }) });

  run.browser = await launchChromium(profile, { width: 1320, height: 900 });
  const { page } = await firstPage(run.browser);
  page.on("dialog", (d) => void d.accept());
  await openPage(page, served.url);
  await answerStartQuestions(page);
  await page.keyboard.press("Control+o");
  await typePaths(page, [jobFile]);
  await waitFor(() => Object.keys(keywordsOnDisk().previews).length >= count, "every preview made", 900_000);
  const made = Object.values(keywordsOnDisk().previews).map((r) => r.preview);

  // The peer: the same requests, three in flight, straight to the bridge.
  const prompt = "Return keywords and a caption.";
  const queue = [...made];
  const p0 = performance.now();
  await Promise.all(Array.from({ length: IN_FLIGHT }, async () => {
    for (let p = queue.shift(); p; p = queue.shift()) {
      await callProgram(served, "tag_image", { previews: [p], model: "gemini-2.5-flash", prompt, lat: null, lon: null, captured: null, place: null, speech: null, frameTimes: null, durationSec: null });
    }
  }));
  const peer = performance.now() - p0;

  // The page: from the press to the last record.
  await page.getByRole("navigation", { name: "Mavikord" }).locator(".steps .name", { hasText: "Keywords & captions" }).click();
  const before = gemini.requests.length;
  const button = page.getByRole("region", { name: "Tagging" }).getByRole("button", { name: `Tag ${count} previews` });
  await button.waitFor();
  const t0 = performance.now();
  await button.click();
  await page.getByRole("region", { name: "Tagging" }).getByText("Every preview is tagged.").waitFor({ timeout: 900_000 });
  const pageMs = performance.now() - t0;
  const sent = gemini.requests.length - before;
  if (sent !== count) throw new Error(`the page sent ${sent} requests for ${count} previews`);

  const bound = (count / IN_FLIGHT) * LATENCY_MS;
  const s = (ms) => `${(ms / 1000).toFixed(2)} s`;
  console.log(`${count} previews at ${LATENCY_MS} ms a request, ${IN_FLIGHT} in flight: bound ${s(bound)}; the bridge alone ${s(peer)} (${(peer / bound).toFixed(2)} ×); the page ${s(pageMs)} (${(pageMs / bound).toFixed(2)} × the bound, ${(pageMs / peer).toFixed(2)} × the bridge alone); target ≤ 1.1 × the bound: ${pageMs <= 1.1 * bound ? "OK" : "OVER"}`);
  await gemini.close();
}

finishRun(run, main);
