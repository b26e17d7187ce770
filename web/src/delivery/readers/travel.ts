// Distances along a track: the great-circle distance between two positions, and the distance a
// crew really travelled, with GPS jitter at a standstill and impossible jumps left out.
import type { TrackPoint } from "./gpx";

const EARTH_M = 6_371_000;
const RAD = Math.PI / 180;

/** Haversine distance in metres on a sphere of radius 6371 km. */
export function distanceM(a: { lat: number; lon: number }, b: { lat: number; lon: number }): number {
  const dLat = (b.lat - a.lat) * RAD;
  const dLon = (b.lon - a.lon) * RAD;
  const h = Math.sin(dLat / 2) ** 2 + Math.cos(a.lat * RAD) * Math.cos(b.lat * RAD) * Math.sin(dLon / 2) ** 2;
  return 2 * EARTH_M * Math.asin(Math.min(1, Math.sqrt(h)));
}

/**
 * Kilometres travelled: from an anchor at the first point, a point more than 20 m away is counted
 * when it was reached at 90 m/s or less and becomes the anchor; one reached in no time or faster
 * only becomes the anchor; points within 20 m are passed over.
 */
export function travelledKm(points: TrackPoint[]): number {
  const sorted = [...points].sort((a, b) => a.t - b.t);
  if (!sorted.length) return 0;
  let anchor = sorted[0];
  let metres = 0;
  for (const p of sorted.slice(1)) {
    const d = distanceM(anchor, p);
    if (d <= 20) continue;
    const dt = p.t - anchor.t;
    if (dt > 0 && d / dt <= 90) metres += d;
    anchor = p;
  }
  return metres / 1000;
}
