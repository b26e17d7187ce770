// Where a file was: matched on the track by time, or its own position, or its pin's.
import type { TrackPoint } from "../../delivery/readers/gpx";
import { cameraSeconds, zoneSeconds } from "./time";

export interface Match {
  lat: number;
  lon: number;
  /** Seconds to the nearer track point. */
  gap: number;
}

const wrap = (lon: number) => ((((lon + 180) % 360) + 360) % 360) - 180;

/**
 * The position at time `t` on `points` (sorted by time), at most `maxGap` seconds from a point.
 * Of fixes sharing one time only the last in the track's order counts, as if the others weren't
 * there: exiftool, which writes the positions, keeps the later of equal-time fixes, and the
 * track files the page writes hold that one alone (`oneFixEachTime`), so the position shown is
 * the one written.
 */
export function trackMatch(points: TrackPoint[], t: number, maxGap: number): Match | null {
  if (!points.length) return null;
  const lastAt = (i: number) => {
    while (i + 1 < points.length && points[i + 1].t === points[i].t) i++;
    return points[i];
  };
  const first = lastAt(0);
  const last = points[points.length - 1];
  if (t <= first.t) return first.t - t <= maxGap ? { lat: first.lat, lon: first.lon, gap: first.t - t } : null;
  if (t >= last.t) return t - last.t <= maxGap ? { lat: last.lat, lon: last.lon, gap: t - last.t } : null;
  // lo: the last point at or before t (the last of its time); hi: the first after it.
  let lo = 0;
  let hi = points.length - 1;
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (points[mid].t <= t) lo = mid;
    else hi = mid;
  }
  const a = points[lo];
  if (a.t === t) return { lat: a.lat, lon: a.lon, gap: 0 };
  const b = lastAt(hi);
  const span = b.t - a.t;
  const gap = Math.min(t - a.t, b.t - t);
  if (span <= maxGap) {
    const f = (t - a.t) / span;
    let dLon = b.lon - a.lon;
    if (dLon > 180) dLon -= 360;
    else if (dLon < -180) dLon += 360;
    return { lat: a.lat + (b.lat - a.lat) * f, lon: wrap(a.lon + dLon * f), gap };
  }
  const near = t - a.t <= b.t - t ? a : b;
  const d = Math.abs(t - near.t);
  return d <= maxGap ? { lat: near.lat, lon: near.lon, gap: d } : null;
}

/** The position of a file: its own, else its pin's, else for a clip only its track match. */
export function positionOf(
  file: { path: string; lat: number | null; lon: number | null; kind?: string },
  pinOf: (path: string) => { lat: number; lon: number } | undefined,
  clipMatch: (path: string) => Match | null,
): { lat: number; lon: number } | null {
  if (file.lat !== null && file.lon !== null) return { lat: file.lat, lon: file.lon };
  const pin = pinOf(file.path);
  if (pin) return { lat: pin.lat, lon: pin.lon };
  if (file.kind === "video") {
    const m = clipMatch(file.path);
    if (m) return { lat: m.lat, lon: m.lon };
  }
  return null;
}

export interface ClockSetting {
  mode: "photo" | "zone";
  clockPhoto: { captured: string | null; kind?: string } | null;
  garminDate: string;
  garminTime: string;
  garminZone: string;
  cameraZone: string;
  clipSeconds: string;
}

/** A typed clock time as "HH:MM:SS", or null: "H[:MM[:SS]]" with ":" or ".", or with am/pm. */
export function typedTime(text: string): string | null {
  const m = /^\s*(\d{1,2})(?:[:.](\d{2}))?(?:[:.](\d{2}))?\s*(a\.?m?\.?|p\.?m?\.?)?\s*$/i.exec(text);
  if (!m) return null;
  let h = Number(m[1]);
  const mi = m[2] === undefined ? 0 : Number(m[2]);
  const s = m[3] === undefined ? 0 : Number(m[3]);
  if (m[4]) {
    if (h < 1 || h > 12) return null;
    const pm = m[4].toLowerCase().startsWith("p");
    h = (h % 12) + (pm ? 12 : 0);
  }
  if (h > 23 || mi > 59 || s > 59) return null;
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(h)}:${two(mi)}:${two(s)}`;
}

/** Seconds to add to this camera's times to reach UTC, or null when not set. */
export function cameraOffset(c: ClockSetting): number | null {
  if (c.mode === "zone") {
    const z = zoneSeconds(c.cameraZone);
    return z === null ? null : -z;
  }
  const photoAt = cameraSeconds(c.clockPhoto?.captured);
  if (photoAt === null || !c.garminDate || !c.garminTime) return null;
  const time = typedTime(c.garminTime);
  const zone = zoneSeconds(c.garminZone);
  const screen = time === null ? null : cameraSeconds(`${c.garminDate} ${time}`);
  if (screen === null || zone === null) return null;
  let offset = screen - zone - photoAt;
  if (c.clockPhoto?.kind === "video") {
    const into = Number(c.clipSeconds);
    if (!Number.isFinite(into)) return null;
    offset -= into;
  }
  return Math.round(offset);
}
