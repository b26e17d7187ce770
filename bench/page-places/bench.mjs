// Which named place each file is in, and the groups of unnamed files, against bare loops.
//   node bench/page-places/bench.mjs [files]
// Builds 50,000 positioned files (by default), 300 boundaries of 2,000 vertices and 200 circles,
// then times, in the same run:
//   peer A: bare loops over Float64Arrays that make only the ray-casting tests a bounding-box
//           check leaves;                       ours A: namedPlaceAt for every file;
//   peer B: one pass putting each file in its grid cell and comparing it with its 3 × 3
//           neighbours;                         ours B: the groups of Name the places at 400 m.
// Targets: ours A within 3x peer A, ours B within 3x peer B.
import { build } from "../../web/node_modules/esbuild/lib/main.js";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, "../../web/src/job/places");
const out = mkdtempSync(join(tmpdir(), "mavikord-bench-"));
await build({
  stdin: { contents: `export * from "./named"; export * from "./cluster"; export * from "./geo";`, resolveDir: web, loader: "ts" },
  bundle: true, format: "esm", platform: "node", outfile: join(out, "places.mjs"), logLevel: "error",
});
const P = await import(pathToFileURL(join(out, "places.mjs")).href);
rmSync(out, { recursive: true, force: true });

const nFiles = Number(process.argv[2] ?? 50_000);
let seed = 7;
const rand = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);

// A 1.5 x 1.5 degree shoot area: boundaries on a 20 x 15 grid, circles scattered over it.
const places = [];
for (let b = 0; b < 300; b++) {
  const cLat = -1.5 + (b % 20) * 0.075 + 0.03, cLon = 36 + Math.floor(b / 20) * 0.1 + 0.04;
  const ring = [];
  for (let v = 0; v < 2000; v++) {
    const a = (v / 2000) * 2 * Math.PI;
    const r = 0.02 * (0.8 + 0.2 * Math.sin(a * 7));
    ring.push([cLat + r * Math.sin(a), cLon + r * Math.cos(a)]);
  }
  places.push({ id: `b${b}`, name: `Estate ${b}`, lat: cLat, lon: cLon, radiusM: 0, polygon: ring });
}
for (let c = 0; c < 200; c++) places.push({ id: `c${c}`, name: `Camp ${c}`, lat: -1.5 + rand() * 1.5, lon: 36 + rand() * 1.5, radiusM: 300 + rand() * 700 });
const files = [];
for (let i = 0; i < nFiles; i++) files.push({ lat: -1.5 + rand() * 1.5, lon: 36 + rand() * 1.5 });

function best(label, fn, rounds = 3) {
  let t = Infinity, result;
  for (let r = 0; r < rounds; r++) {
    const s = performance.now();
    result = fn();
    t = Math.min(t, performance.now() - s);
  }
  return { label, t, result };
}

// Peer A: flat arrays prepared once, outside the timing.
const polys = places.filter((p) => p.polygon);
const boxes = new Float64Array(polys.length * 4);
const rings = polys.map((p, k) => {
  const xy = new Float64Array(p.polygon.length * 2);
  let a = Infinity, b = -Infinity, c = Infinity, d = -Infinity;
  p.polygon.forEach(([la, lo], i) => {
    xy[2 * i] = la; xy[2 * i + 1] = lo;
    a = Math.min(a, la); b = Math.max(b, la); c = Math.min(c, lo); d = Math.max(d, lo);
  });
  boxes.set([a, b, c, d], k * 4);
  return xy;
});
const fLat = new Float64Array(files.map((f) => f.lat));
const fLon = new Float64Array(files.map((f) => f.lon));
const peerA = () => {
  let inside = 0;
  for (let i = 0; i < fLat.length; i++) {
    const la = fLat[i], lo = fLon[i];
    for (let k = 0; k < rings.length; k++) {
      if (la < boxes[4 * k] || la > boxes[4 * k + 1] || lo < boxes[4 * k + 2] || lo > boxes[4 * k + 3]) continue;
      const xy = rings[k];
      let c = false;
      for (let v = 0, w = xy.length / 2 - 1; v < xy.length / 2; w = v++) {
        const yi = xy[2 * v], xi = xy[2 * v + 1], yj = xy[2 * w], xj = xy[2 * w + 1];
        if (yi > la !== yj > la && lo < ((xj - xi) * (la - yi)) / (yj - yi) + xi) c = !c;
      }
      if (c) inside++;
    }
  }
  return inside;
};
const oursA = () => {
  let named = 0;
  for (const f of files) if (P.namedPlaceAt(places, f.lat, f.lon)) named++;
  return named;
};

// Peer B: cells of 400 m, each file against its 3 x 3 neighbours.
const peerB = () => {
  const cell = 400 / 111_000;
  const grid = new Map();
  const cx = new Int32Array(fLat.length), cy = new Int32Array(fLat.length);
  for (let i = 0; i < fLat.length; i++) {
    cx[i] = Math.floor(fLat[i] / cell); cy[i] = Math.floor(fLon[i] / cell);
    const k = `${cx[i]}:${cy[i]}`;
    (grid.get(k) ?? grid.set(k, []).get(k)).push(i);
  }
  let near = 0;
  for (let i = 0; i < fLat.length; i++) {
    for (let dx = -1; dx <= 1; dx++) for (let dy = -1; dy <= 1; dy++) {
      const l = grid.get(`${cx[i] + dx}:${cy[i] + dy}`);
      if (l) for (const j of l) if (j > i && P.distanceM(fLat[i], fLon[i], fLat[j], fLon[j]) <= 400) near++;
    }
  }
  return near;
};
const oursB = () => P.clusterPositions(files, (f) => f, 400).length;

const rows = [best("peer A: bbox + ray casts", peerA), best("ours A: namedPlaceAt", oursA), best("peer B: grid 3x3 pass", peerB), best("ours B: Name the places 400 m", oursB)];
for (const r of rows) console.log(`${r.label.padEnd(34)} ${r.t.toFixed(1).padStart(9)} ms   (${r.result})`);
const ratioA = rows[1].t / rows[0].t, ratioB = rows[3].t / rows[2].t;
console.log(`A: ${ratioA.toFixed(2)}x (target 3x)   B: ${ratioB.toFixed(2)}x (target 3x)`);
process.exitCode = ratioA <= 3 && ratioB <= 3 ? 0 : 1;
