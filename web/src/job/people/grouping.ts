// Which faces are one person: found faces join the named groups they resemble, and the rest are
// clustered by average likeness, never putting two faces of one picture together. Prints live
// only here, in memory, for one search.

export interface FoundFace {
  id: string;
  path: string;
  image: string;
  x: number;
  y: number;
  w: number;
  h: number;
  /** Empty when the finder gave none: such a face is nobody's likeness. */
  print: number[];
  /** Kept from the last search because its picture couldn't be read this time: its likeness is unknown. */
  kept?: boolean;
}

export interface FaceGroup {
  id: string;
  name: string;
  faces: string[];
}

/** How close two prints must be on average: the face model's own scale, else the vision helper's. */
export const thresholdFor = (kind: string) => (kind === "sface" ? Math.sqrt(2 - 2 * 0.52) : 0.6);

export const faceId = (image: string, x: number, y: number) => `${image}#${Math.round(x * 1000)},${Math.round(y * 1000)}`;

export function distance(a: readonly number[], b: readonly number[]): number {
  if (!a.length || a.length !== b.length) return Infinity;
  let s = 0;
  for (let i = 0; i < a.length; i++) {
    const d = a[i] - b[i];
    s += d * d;
  }
  return Math.sqrt(s);
}

/**
 * Average-linkage clusters of `faces` whose average distance stays at or below `threshold`,
 * biggest first. Faces of one picture are infinitely far apart, which keeps the linkage
 * reducible, so a nearest-neighbour chain over one float32 triangle finds the same clusters as
 * joining the closest pair again and again, in O(n²) time instead of O(n³).
 */
export function clusterFaces(faces: readonly FoundFace[], threshold: number): number[][] {
  const n = faces.length;
  const members: number[][] = faces.map((_, i) => [i]);
  if (n < 2) return members.filter((m) => m.length);
  const tri = new Float32Array((n * (n - 1)) / 2);
  const at = (i: number, j: number) => (i < j ? (j * (j - 1)) / 2 + i : (i * (i - 1)) / 2 + j);
  for (let j = 1; j < n; j++) {
    for (let i = 0; i < j; i++) {
      tri[at(i, j)] = faces[i].image === faces[j].image ? Infinity : distance(faces[i].print, faces[j].print);
    }
  }
  const active = new Uint8Array(n).fill(1);
  let live = n;
  const size = new Float64Array(n).fill(1);
  const chain: number[] = [];
  const finish = (i: number) => {
    active[i] = 0;
    live--;
  };
  while (live > 1) {
    if (!chain.length) {
      let first = 0;
      while (!active[first]) first++;
      chain.push(first);
    }
    const a = chain[chain.length - 1];
    const prev = chain.length > 1 ? chain[chain.length - 2] : -1;
    let best = -1;
    let bestD = Infinity;
    if (prev >= 0) {
      best = prev;
      bestD = tri[at(a, prev)];
    }
    for (let k = 0; k < n; k++) {
      if (!active[k] || k === a) continue;
      const d = tri[at(a, k)];
      if (d < bestD) {
        bestD = d;
        best = k;
      }
    }
    if (best < 0 || !(bestD <= threshold)) {
      // Nothing lies within reach of this cluster, and joins elsewhere only move others away.
      chain.pop();
      finish(a);
      continue;
    }
    if (best !== prev) {
      chain.push(best);
      continue;
    }
    chain.pop();
    chain.pop();
    const [keep, gone] = a < prev ? [a, prev] : [prev, a];
    const sk = size[keep];
    const sg = size[gone];
    for (let k = 0; k < n; k++) {
      if (!active[k] || k === keep || k === gone) continue;
      const dk = tri[at(keep, k)];
      const dg = tri[at(gone, k)];
      tri[at(keep, k)] = dk === Infinity || dg === Infinity ? Infinity : (sk * dk + sg * dg) / (sk + sg);
    }
    size[keep] = sk + sg;
    members[keep] = members[keep].concat(members[gone]);
    members[gone] = [];
    finish(gone);
  }
  return members.filter((m) => m.length).sort((x, y) => y.length - x.length);
}

export interface Regrouped {
  groups: FaceGroup[];
  named: number;
  suggested: number;
}

/**
 * The groups after a new search: named groups keep their faces found again, found faces join
 * the named group they resemble most (never one they were taken out of, nor one with a face of
 * the same picture), the rest are clustered anew; unnamed groups of the last search are dropped.
 */
export function regroup(found: readonly FoundFace[], old: readonly FaceGroup[], notIn: Record<string, string[]>, threshold: number, idBase: string): Regrouped {
  const byId = new Map(found.map((f) => [f.id, f]));
  const named = old
    .filter((g) => g.name.trim())
    .map((g) => ({ ...g, faces: g.faces.filter((id) => byId.has(id)) }));
  const placed = new Set(named.flatMap((g) => g.faces));
  for (const f of found) {
    if (placed.has(f.id) || !f.print.length) continue;
    let best: (typeof named)[number] | null = null;
    let bestD = Infinity;
    for (const g of named) {
      if (notIn[f.id]?.includes(g.id)) continue;
      const all = g.faces.map((id) => byId.get(id)!);
      if (all.some((o) => o.image === f.image)) continue;
      // A kept face says nothing of the likeness this time; the group's other faces decide.
      const faces = all.filter((o) => !o.kept);
      if (!faces.length) continue;
      const avg = faces.reduce((s, o) => s + distance(f.print, o.print), 0) / faces.length;
      if (avg <= threshold && avg < bestD) {
        bestD = avg;
        best = g;
      }
    }
    if (best) {
      best.faces.push(f.id);
      placed.add(f.id);
    }
  }
  const rest = found.filter((f) => !placed.has(f.id));
  const withPrint = rest.filter((f) => f.print.length);
  const clusters = clusterFaces(withPrint, threshold).map((c) => c.map((i) => withPrint[i].id));
  // A face without a print is nobody's likeness: it stands alone.
  for (const f of rest) if (!f.print.length) clusters.push([f.id]);
  const suggested = clusters.map((faces, i) => ({ id: `${idBase}${i}`, name: "", faces }));
  return { groups: [...named.filter((g) => g.faces.length), ...suggested], named: named.filter((g) => g.faces.length).length, suggested: suggested.filter((g) => g.faces.length > 1).length };
}

/** The names of a file's people: named groups holding one of its faces, trimmed, sorted, once each. */
export function namesOf(path: string, faces: readonly { id: string; path: string }[], groups: readonly FaceGroup[]): string[] {
  const mine = new Set(faces.filter((f) => f.path === path).map((f) => f.id));
  const names = groups.filter((g) => g.name.trim() && g.faces.some((id) => mine.has(id))).map((g) => g.name.trim());
  return [...new Set(names)].sort();
}
