// The job page's derived lists and job file against the cost of just reading the scan answers.
//   node --expose-gc bench/page-job/bench.mjs [stills] [clips]
// Builds scan answers for 50,000 stills and 2,000 clips (by default; 54,000 files with a second
// copy of one card) and for 7,000 files, then times, in the same run:
//   peer A: JSON.parse of the answers plus one sort of their paths;
//   ours A: the derived lists (one per path, time order, job files, camera groups, duplicates,
//           twins, day rows, summary counts);
//   growth: ours A and peer A from 7,000 files to the big job;
//   peer B: JSON.stringify of the job file's state;  ours B: the job file's text.
// Targets: ours A within 4x peer A at both sizes, growing at most 1.25 times as much as peer A
// from the small job to the big one (linear in the files as reading the answers is), ours B
// within 2x peer B.
import { build } from "../../web/node_modules/esbuild/lib/main.js";
import { mkdtempSync, rmSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, "../../web/src/job");
const out = mkdtempSync(join(tmpdir(), "mavikord-bench-"));
await build({
  stdin: {
    contents: `export * from "./records"; export * from "./jobFile"; export * from "./overview";`,
    resolveDir: web, loader: "ts",
  },
  bundle: true, format: "esm", platform: "node", outfile: join(out, "job.mjs"), logLevel: "error",
});
const J = await import(pathToFileURL(join(out, "job.mjs")).href);
rmSync(out, { recursive: true, force: true });

const nStills = Number(process.argv[2] ?? 50_000);
const nClips = Number(process.argv[3] ?? 2_000);
// The growth is measured from a job of 7,000 files (3,000 stills, the 2,000 copies and the clips) up.
const SMALL_STILLS = 3_000;
const pad = (n, w) => String(n).padStart(w, "0");

/** The scan answers of `count` stills (and a second copy of 2,000 of them) and `clipCount` clips, as JSON texts. */
function scanAnswers(count, clipCount) {
  const stills = [];
  for (let i = 0; i < count; i++) {
    const card = i % 7;
    const day = 1 + (i % 5);
    const cam = i % 3;
    const path = `/media/shoot/card${card}/DCIM/${pad(100 + (i % 9), 3)}CAM/${cam ? "DSC" : "IMG"}_${pad(i, 5)}.${i % 10 === 0 ? "JPG" : "NEF"}`;
    stills.push({
      path, fileName: path.split("/").pop(), make: "Nikon", model: cam === 2 ? "Z 9" : "Z 8", serial: cam ? `SN${cam}` : "",
      captured: `2026:05:${pad(day, 2)} ${pad(6 + (i % 12), 2)}:${pad(i % 60, 2)}:${pad((i * 7) % 60, 2)}`, tzOffset: null,
      lat: i % 4 === 0 ? -1.28 + i * 1e-6 : null, lon: i % 4 === 0 ? 36.8 : null, keywords: [], caption: null, hasBackup: false,
    });
  }
  // A second copy of one card: duplicates to find.
  for (const s of stills.slice(0, 2000)) stills.push({ ...s, path: s.path.replace("/media/shoot/", "/media/copy/") });
  const clipRows = [];
  for (let i = 0; i < clipCount; i++) {
    const path = `/media/shoot/clips/A${pad(i, 4)}.MOV`;
    clipRows.push({ path, fileName: path.split("/").pop(), make: "Sony", model: "FX6", serial: "C1",
      captured: `2026:05:${pad(1 + (i % 5), 2)} 12:${pad(i % 60, 2)}:00`, lat: null, lon: null, durationSec: 30 });
  }
  return { stills, stillText: JSON.stringify(stills), clipText: JSON.stringify(clipRows), files: stills.length + clipCount };
}

/** The two sides over one job's answers. */
function sidesA({ stillText, clipText }) {
  const peer = () => {
    const a = JSON.parse(stillText);
    const b = JSON.parse(clipText);
    return [...a, ...b].map((r) => r.path).sort();
  };
  const ours = () => {
    const a = JSON.parse(stillText);
    const b = JSON.parse(clipText).map(J.clipOf);
    const l = J.jobLists(a, b, ["/media/shoot/card1/DCIM/101CAM/DSC_00001.NEF"]);
    const groups = J.cameraGroups(l.files, { "Nikon Z 8 #SN1": ["2026-05-03"] });
    const dupes = J.duplicateGroups(l.files);
    const twins = J.jpegTwins(l.files);
    const rows = J.cameraDayRows(groups, () => false);
    const counts = J.jobCounts(l.files, () => false, () => false);
    return [l.files.length, groups.length, dupes.length, twins.length, rows.length, counts.stills];
  };
  return { peer, ours };
}

const small = scanAnswers(SMALL_STILLS, nClips);
const big = scanAnswers(nStills, nClips);
const stills = big.stills;
const state = J.newJobState();
state.folders = ["/media/shoot", "/media/copy"];
state.excluded = stills.slice(0, 5000).map((s) => s.path);
state.nativeGps = stills.filter((s) => s.lat !== null).map((s) => [s.path, { lat: s.lat, lon: s.lon }]);
state.picks = Object.fromEntries(stills.slice(0, 20000).map((s, i) => [s.path, i % 6]));
const now = new Date();
const peerB = () => JSON.stringify({ version: 1, savedAt: now.toISOString(), ...state }, null, 1);
const oursB = () => J.jobFileText(state, now);

// The sides take turns round by round, so a busy machine slows them alike: the two sides of one
// job, and for the growth the two sides of both jobs, the small job's rounds among the big
// one's (timed one job after the other, a change in the machine's other work between them
// showed as growth). Each round is timed on the clock and in the process's CPU time: on a
// machine shared with other work the collector's helper threads wait for a core, which the
// clock counts and CPU time does not.
function timeSides(sides, rounds) {
  for (const fn of sides) fn();
  const wall = sides.map(() => []);
  const cpu = sides.map(() => []);
  const once = (fn, side) => {
    // With --expose-gc the heap is collected before each timed call, so each side pays for its
    // own garbage only, not for what the other side left behind.
    globalThis.gc?.();
    const s = process.hrtime.bigint();
    const c = process.cpuUsage();
    fn();
    const u = process.cpuUsage(c);
    wall[side].push(Number(process.hrtime.bigint() - s) / 1e6);
    cpu[side].push((u.user + u.system) / 1000);
  };
  for (let i = 0; i < rounds; i++) sides.forEach(once);
  const median = (t) => t.sort((a, b) => a - b)[Math.floor(t.length / 2)];
  return sides.map((_, k) => ({ wall: median(wall[k]), cpu: median(cpu[k]), best: wall[k][0] }));
}

/** One job's two sides' figures, as `timeSides` gives them, the peer's first. */
const pair = ([peer, ours]) => ({
  peer: peer.wall, ours: ours.wall, peerCpu: peer.cpu, oursCpu: ours.cpu, peerBest: peer.best, oursBest: ours.best,
});
const timePair = (peer, ours, rounds = 15) => pair(timeSides([peer, ours], rounds));

const smallA = sidesA(small);
const bigA = sidesA(big);
// Twenty-one rounds of each of the four: the growth divides one job's median by the other's.
const four = timeSides([smallA.peer, smallA.ours, bigA.peer, bigA.ours], 21);
const aSmall = pair(four.slice(0, 2));
const a = pair(four.slice(2));
const b = timePair(peerB, oursB);
// The median of the rounds decides; the best round of each side shows what the code costs
// without the machine's other work.
const line = (what, peerName, t, target) =>
  `${what}: ${t.ours.toFixed(1)} ms; ${peerName}: ${t.peer.toFixed(1)} ms; ratio ${(t.ours / t.peer).toFixed(2)}` +
  ` (best ${t.oursBest.toFixed(1)} against ${t.peerBest.toFixed(1)} ms, ratio ${(t.oursBest / t.peerBest).toFixed(2)};` +
  ` CPU time ${t.oursCpu.toFixed(1)} ms against ${t.peerCpu.toFixed(1)} ms, ratio ${(t.oursCpu / t.peerCpu).toFixed(2)}; target at most ${target})`;
console.log(`scan answers: ${stills.length} stills, ${nClips} clips (${big.files} files); load average ${loadavg()[0].toFixed(1)} on ${cpus().length} cores; ` +
  (globalThis.gc ? "heap collected before each timed call" : "collections fall where they fall (run node --expose-gc to give each side only its own)"));
console.log(line("derived lists", "JSON.parse + one sort of the paths", a, 4));
console.log(line(`derived lists of ${small.files} files`, "JSON.parse + one sort of the paths", aSmall, 4));
// Linear: from the small job to the big one the derived lists grow as reading the answers does
// (which, with its sort, grows a little faster than the files themselves).
const files = big.files / small.files;
const grew = (t) => `ours ${(t(a).ours / t(aSmall).ours).toFixed(1)} ×, the peer ${(t(a).peer / t(aSmall).peer).toFixed(1)} ×`;
const growth = (a.ours / aSmall.ours) / (a.peer / aSmall.peer);
console.log(`growth from ${small.files} to ${big.files} files (${files.toFixed(1)} ×): median ${grew((t) => ({ ours: t.ours, peer: t.peer }))}; ` +
  `best ${grew((t) => ({ ours: t.oursBest, peer: t.peerBest }))}; CPU time ${grew((t) => ({ ours: t.oursCpu, peer: t.peerCpu }))}; ` +
  `ours against the peer ${growth.toFixed(2)} (target at most 1.25: the lists grow as the reading does)`);
console.log(line("job file text", "JSON.stringify", b, 2));
console.log(`result check: ${bigA.ours().join(" ")}`);
process.exitCode = a.ours / a.peer <= 4 && aSmall.ours / aSmall.peer <= 4 && growth <= 1.25 && b.ours / b.peer <= 2 ? 0 : 1;
