// Grouping faces: 3,000 prints of 128 numbers from 2,000 pictures, against the bound of one
// pass over all n(n−1)/2 distances into the same float32 triangle; and, on a smaller set, the
// clusters against the plain search that joins the closest pair again and again (the oracle).
//   cd web && npx vite-node ../bench/page-faces/faces.bench.ts
import { clusterFaces, distance, type FoundFace } from "../../web/src/job/people/grouping";

let seed = 12345;
const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);

function prints(n: number, pictures: number, dims = 128): FoundFace[] {
  const people = Array.from({ length: Math.ceil(n / 6) }, () => {
    const v = Array.from({ length: dims }, () => rnd() - 0.5);
    const len = Math.hypot(...v);
    return v.map((x) => x / len);
  });
  return Array.from({ length: n }, (_, i) => {
    const c = people[Math.floor(rnd() * people.length)];
    const p = c.map((x) => x + (rnd() - 0.5) * 0.06);
    const image = `p${i < pictures ? i : Math.floor(rnd() * pictures)}.jpg`;
    return { id: `${image}#${i}`, path: image, image, x: 0, y: 0, w: 0.1, h: 0.1, print: p };
  });
}

function onePass(faces: FoundFace[]): number {
  const n = faces.length;
  const tri = new Float32Array((n * (n - 1)) / 2);
  let k = 0;
  for (let j = 1; j < n; j++) for (let i = 0; i < j; i++) tri[k++] = faces[i].image === faces[j].image ? Infinity : distance(faces[i].print, faces[j].print);
  return tri[k >> 1];
}

/** The plain O(n³) search: join the closest pair of clusters while it is within the threshold. */
function oracle(faces: FoundFace[], t: number): string[] {
  let cl = faces.map((_, i) => [i]);
  const avg = (a: number[], b: number[]) => {
    let s = 0;
    for (const i of a) for (const j of b) {
      if (faces[i].image === faces[j].image) return Infinity;
      s += distance(faces[i].print, faces[j].print);
    }
    return s / (a.length * b.length);
  };
  for (;;) {
    let best = Infinity, bi = -1, bj = -1;
    for (let i = 0; i < cl.length; i++) for (let j = i + 1; j < cl.length; j++) {
      const d = avg(cl[i], cl[j]);
      if (d < best) [best, bi, bj] = [d, i, j];
    }
    if (!(best <= t)) break;
    cl[bi] = cl[bi].concat(cl[bj]);
    cl = cl.filter((_, k) => k !== bj);
  }
  return cl.map((c) => c.sort((a, b) => a - b).join(",")).sort();
}

const T = 0.6;
const small = prints(240, 180);
const ours = clusterFaces(small, T).map((c) => c.sort((a, b) => a - b).join(",")).sort();
const same = JSON.stringify(ours) === JSON.stringify(oracle(small, T));
console.log(`oracle (240 faces, 180 pictures): ${same ? "same clusters" : "DIFFERENT clusters"}`);

const faces = prints(3000, 2000);
const time = (f: () => unknown) => {
  const t0 = performance.now();
  f();
  return performance.now() - t0;
};
time(() => onePass(faces.slice(0, 500)));
const bound = Math.min(time(() => onePass(faces)), time(() => onePass(faces)));
const grouped = Math.min(time(() => clusterFaces(faces, T)), time(() => clusterFaces(faces, T)));
const ratio = grouped / bound;
console.log(`one pass over all distances: ${bound.toFixed(0)} ms; grouping: ${grouped.toFixed(0)} ms; ${ratio.toFixed(2)} × (target ≤ 3 ×) ${ratio <= 3 ? "OK" : "OVER"}`);
if (!same || ratio > 3) process.exitCode = 1;
