// Distances and gaps on a track: where the GPS dropped out for long enough, and far enough, that
// the line between two points says nothing about the route.
import type { TrackPoint } from "../../delivery/readers/gpx";

const EARTH_M = 6371000;
const rad = (d: number) => (d * Math.PI) / 180;

/** Great-circle metres between two positions on a sphere of radius 6371 km. */
export function metresBetween(a: { lat: number; lon: number }, b: { lat: number; lon: number }): number {
  const dLat = rad(b.lat - a.lat);
  const dLon = rad(b.lon - a.lon);
  const h = Math.sin(dLat / 2) ** 2 + Math.cos(rad(a.lat)) * Math.cos(rad(b.lat)) * Math.sin(dLon / 2) ** 2;
  return 2 * EARTH_M * Math.asin(Math.min(1, Math.sqrt(h)));
}

export interface GpsGap {
  from: TrackPoint;
  to: TrackPoint;
  seconds: number;
  metres: number;
}

/** Consecutive points more than 600 s and more than 1000 m apart. */
export function gpsGaps(points: TrackPoint[]): GpsGap[] {
  const out: GpsGap[] = [];
  for (let i = 1; i < points.length; i++) {
    const a = points[i - 1];
    const b = points[i];
    const seconds = b.t - a.t;
    if (seconds <= 600) continue;
    const metres = metresBetween(a, b);
    if (metres > 1000) out.push({ from: a, to: b, seconds, metres });
  }
  return out;
}

/**
 * Index of the first point at `t` or after it (`after`: strictly after), in points sorted by
 * time; the length of the list when there is none.
 */
export function firstIndexFrom(points: TrackPoint[], t: number, after = false): number {
  let lo = 0;
  let hi = points.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (points[mid].t < t || (after && points[mid].t === t)) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** Index of the point nearest in time to `t` (the earlier on a tie); -1 without points. */
export function nearestIndex(points: TrackPoint[], t: number): number {
  if (!points.length) return -1;
  const lo = firstIndexFrom(points, t);
  if (lo === 0) return 0;
  if (lo === points.length) return points.length - 1;
  return t - points[lo - 1].t <= points[lo].t - t ? lo - 1 : lo;
}

/** Kilometres as the map's texts show them: one decimal below 10 km, whole above. */
export const kmText = (metres: number) => (metres < 10000 ? (metres / 1000).toFixed(1) : String(Math.round(metres / 1000)));

/**
 * Merges lists each sorted by time into one sorted list. On equal times an earlier list's points
 * come after a later list's, each list keeping its own order: the last fix of a time is then the
 * first track's last one, the fix exiftool keeps when it is handed the tracks in the job's order
 * (within one file the later fix, across files the first file's).
 */
export function mergeSorted(lists: TrackPoint[][]): TrackPoint[] {
  let all = lists.filter((l) => l.length);
  if (!all.length) return [];
  // Pairwise merging keeps it linear per round: a job's tracks arrive sorted, so no sort is needed.
  while (all.length > 1) {
    const next: TrackPoint[][] = [];
    for (let i = 0; i < all.length; i += 2) next.push(i + 1 < all.length ? mergeTwo(all[i], all[i + 1]) : all[i]);
    all = next;
  }
  return all[0];
}

function mergeTwo(a: TrackPoint[], b: TrackPoint[]): TrackPoint[] {
  const out: TrackPoint[] = new Array(a.length + b.length);
  let i = 0;
  let j = 0;
  let k = 0;
  while (i < a.length && j < b.length) out[k++] = b[j].t <= a[i].t ? b[j++] : a[i++];
  while (i < a.length) out[k++] = a[i++];
  while (j < b.length) out[k++] = b[j++];
  return out;
}
