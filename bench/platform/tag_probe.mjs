// One preview tagged over and over against the loopback Gemini stand-in, one and three in flight,
// then api_key_status (two keyring reads) and a command that reads no keyring, each through the
// program's bridge: what a request costs beyond the stand-in's latency.
//   node bench/platform/tag_probe.mjs <path to mavikord>   (LAT=<ms> for another latency, N=<requests>)
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { callProgram, finishRun, serveProgram, sh } from "../../web/e2e/harness.mjs";
import { startKeyringRun } from "../../web/e2e/keyring.mjs";
import { startGemini } from "../../web/e2e/fakes/gemini.mjs";
const KEY = "AIzaBENCHKEYnotreal0123456789ABCD";
const { run, privateKeyring } = startKeyringRun({ limitMs: 300_000, homePrefix: "mavikord-probe-tag-", what: "probe" });
async function main() {
  const shoot = join(run.home, "s"); mkdirSync(shoot);
  sh("ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240", "-frames:v", "1", join(shoot, "P.jpg"));
  const bus = await privateKeyring();
  const lat = Number(process.env.LAT ?? 60);
  const gemini = await startGemini({ key: KEY, latencyMs: lat });
  const served = await serveProgram(run.program, run.home, (c) => (run.child = c), { DBUS_SESSION_BUS_ADDRESS: bus, MAVIKORD_URL_GEMINI: gemini.url });
  await callProgram(served, "save_api_key", { key: KEY, label: "Bench" });
  const args = { previews: [join(shoot, "P.jpg")], model: "gemini-2.5-flash", prompt: "x", lat: null, lon: null, captured: null, place: null, speech: null, frameTimes: null, durationSec: null };
  for (const inflight of [1, 3]) {
    const n = Number(process.env.N ?? 30); let q = n; const t0 = performance.now();
    await Promise.all(Array.from({ length: inflight }, async () => { while (q-- > 0) await callProgram(served, "tag_image", args); }));
    const ms = performance.now() - t0;
    console.log(`inflight ${inflight}: ${(ms / n * inflight).toFixed(1)} ms a request (latency ${lat})`);
  }
  const t1 = performance.now();
  for (let i = 0; i < 30; i++) await callProgram(served, "api_key_status", {});
  console.log(`api_key_status: ${((performance.now() - t1) / 30).toFixed(1)} ms`);
  const t2 = performance.now();
  for (let i = 0; i < 30; i++) await callProgram(served, "vision_version", {});
  console.log(`vision_version (no keyring): ${((performance.now() - t2) / 30).toFixed(1)} ms`);
}
finishRun(run, main, "");
