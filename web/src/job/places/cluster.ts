// "Name the places": the files no named place holds, grouped by who stood near whom, and the
// place a group becomes when it is named.
import { distanceM } from "./geo";
import { newPlaceId, type NamedPlace, type Position } from "./named";

export const GROUP_DISTANCES = [150, 400, 800, 2000] as const;
export const GROUPS_SHOWN = 40;

export interface PlaceCluster<T> {
  lat: number;
  lon: number;
  /** Largest distance from the centre to a member, metres. */
  spread: number;
  members: T[];
}

/**
 * Groups points so that two within `distanceM` of each other share a group, transitively. Each
 * point is compared only with those in the 3 × 3 grid cells around it.
 */
export function clusterPositions<T>(items: readonly T[], at: (item: T) => Position, distance: number): PlaceCluster<T>[] {
  const n = items.length;
  const lat = new Float64Array(n);
  const lon = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    const p = at(items[i]);
    lat[i] = p.lat;
    lon[i] = p.lon;
  }
  const cell = distance / 111_000;
  const grid = new Map<string, number[]>();
  const cx = new Int32Array(n);
  const cy = new Int32Array(n);
  for (let i = 0; i < n; i++) {
    cx[i] = Math.floor(lat[i] / cell);
    cy[i] = Math.floor(lon[i] / cell);
    const k = `${cx[i]}:${cy[i]}`;
    const list = grid.get(k);
    if (list) list.push(i);
    else grid.set(k, [i]);
  }
  const parent = new Int32Array(n);
  for (let i = 0; i < n; i++) parent[i] = i;
  const find = (i: number): number => {
    while (parent[i] !== i) {
      parent[i] = parent[parent[i]];
      i = parent[i];
    }
    return i;
  };
  for (let i = 0; i < n; i++) {
    for (let dx = -1; dx <= 1; dx++) {
      for (let dy = -1; dy <= 1; dy++) {
        const list = grid.get(`${cx[i] + dx}:${cy[i] + dy}`);
        if (!list) continue;
        for (const j of list) {
          if (j <= i) continue;
          const a = find(i), b = find(j);
          if (a === b) continue;
          if (distanceM(lat[i], lon[i], lat[j], lon[j]) <= distance) parent[b] = a;
        }
      }
    }
  }
  const byRoot = new Map<number, number[]>();
  for (let i = 0; i < n; i++) {
    const r = find(i);
    const list = byRoot.get(r);
    if (list) list.push(i);
    else byRoot.set(r, [i]);
  }
  const out: PlaceCluster<T>[] = [];
  for (const idx of byRoot.values()) {
    let sLat = 0, sLon = 0;
    for (const i of idx) {
      sLat += lat[i];
      sLon += lon[i];
    }
    const mLat = sLat / idx.length, mLon = sLon / idx.length;
    let spread = 0;
    for (const i of idx) spread = Math.max(spread, distanceM(mLat, mLon, lat[i], lon[i]));
    out.push({ lat: mLat, lon: mLon, spread, members: idx.map((i) => items[i]) });
  }
  return out.sort((a, b) => b.members.length - a.members.length);
}

/** "about <m> m across": never below 50, in steps of ten. */
export const acrossM = (spread: number) => Math.max(50, Math.round(spread / 10) * 10);

/** The key a group's draft name is kept under: its centre to four decimals. */
export const draftKey = (c: Position) => `${c.lat.toFixed(4)},${c.lon.toFixed(4)}`;

/**
 * Naming a group: a circle of that name (any case) is widened to take it in; otherwise a new
 * circle is added at the group's centre.
 */
export function nameGroup(
  places: readonly NamedPlace[],
  group: { lat: number; lon: number; spread: number },
  name: string,
  newId: () => string = () => newPlaceId(),
): { places: NamedPlace[]; widened: boolean } {
  const clean = name.trim();
  const want = clean.toLowerCase();
  const i = places.findIndex((p) => p.name.trim().toLowerCase() === want && !((p.polygon?.length ?? 0) >= 3));
  const out = places.map((p) => ({ ...p }));
  if (i >= 0) {
    const p = out[i];
    const half = distanceM(p.lat, p.lon, group.lat, group.lon) / 2;
    out[i] = {
      ...p, lat: (p.lat + group.lat) / 2, lon: (p.lon + group.lon) / 2,
      radiusM: Math.round(half + Math.max(p.radiusM, group.spread + 150)),
    };
    return { places: out, widened: true };
  }
  out.push({ id: newId(), name: clean, lat: group.lat, lon: group.lon, radiusM: Math.max(50, Math.round(Math.max(250, group.spread + 150))) });
  return { places: out, widened: false };
}
