// The report's thumbnails from the program's `thumbnails` command, in the report's batches of 60
// at 360 px, against vipsthumbnail making the same thumbnails of the same previews in the same run.
//   node bench/page-report/thumbnails.mjs <path to mavikord> [previews]
// Target: within 1.5x of vipsthumbnail, so the report adds no waits of its own.
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { callProgram, serveProgram } from "../../web/e2e/harness.mjs";

const [program, count = "240"] = process.argv.slice(2);
const dir = mkdtempSync(join(tmpdir(), "mavikord-bench-thumbs-"));
const home = join(dir, "home");
mkdirSync(home);
const previews = [];
for (let k = 0; k < Number(count); k++) {
  const path = join(dir, `P${String(k).padStart(4, "0")}.jpg`);
  if (k < 8) spawnSync("convert", ["-size", "2400x1600", "plasma:", "-quality", "85", path]);
  else spawnSync("cp", [previews[k % 8], path]);
  previews.push(path);
}
let child;
try {
  const served = await serveProgram(program, home, (c) => (child = c));
  const t0 = performance.now();
  let made = 0;
  for (let i = 0; i < previews.length; i += 60) made += (await callProgram(served, "thumbnails", { paths: previews.slice(i, i + 60), px: 360 })).filter(Boolean).length;
  const ours = performance.now() - t0;
  const out = join(dir, "vips");
  mkdirSync(out);
  const t1 = performance.now();
  for (let i = 0; i < previews.length; i += 60) spawnSync("vipsthumbnail", ["-s", "360", "-o", join(out, "%s.jpg"), ...previews.slice(i, i + 60)]);
  const peer = performance.now() - t1;
  const ratio = ours / peer;
  console.log(`thumbnails of ${made} previews: ours ${ours.toFixed(0)} ms, vipsthumbnail ${peer.toFixed(0)} ms, ${ratio.toFixed(2)}x (target < 1.5x) ${ratio < 1.5 ? "OK" : "MISSED"}`);
  process.exitCode = ratio < 1.5 ? 0 : 1;
} finally {
  child?.kill("SIGTERM");
  rmSync(dir, { recursive: true, force: true });
}
