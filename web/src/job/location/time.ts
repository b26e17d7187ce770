// A file's time in UTC from what its camera wrote: the camera clock read as if it were UTC,
// then corrected by its camera's offset (or, for log entries, by the zone the file recorded).

/** "YYYY:MM:DD HH:MM:SS" (":" or "-" in the date, blank or "T" before the time) as seconds since 1970, or null. */
export function cameraSeconds(captured: string | null | undefined): number | null {
  if (!captured) return null;
  const m = /^(\d{4})[:-](\d{2})[:-](\d{2})[ T](\d{2}):(\d{2}):(\d{2})/.exec(captured);
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1).map(Number);
  if (y < 1900 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return null;
  return Date.UTC(y, mo - 1, d, h, mi, s) / 1000;
}

/** "[+|-]H[H][[:]MM]" as seconds east of UTC (hours at most 14), or null. */
export function zoneSeconds(zone: string | null | undefined): number | null {
  if (!zone) return null;
  const m = /^([+-]?)(\d{1,2})(?::?(\d{2}))?$/.exec(zone.trim());
  if (!m) return null;
  const h = Number(m[2]);
  const mi = m[3] === undefined ? 0 : Number(m[3]);
  // No zone lies beyond 14 hours of UTC, so "+14:01" is a typing slip, not a place.
  if (h > 14 || mi > 59 || h * 60 + mi > 14 * 60) return null;
  return (m[1] === "-" ? -1 : 1) * (h * 3600 + mi * 60);
}

/**
 * The file's UTC seconds for placing it on the track: its camera time (plus half its length for
 * a clip) plus its camera's offset; null when either is missing. Its own zone is not used.
 */
export function fileUtc(
  file: { captured: string | null; kind?: string; durationSec?: unknown },
  cameraOffset: number | null,
): number | null {
  const t = cameraSeconds(file.captured);
  if (t === null || cameraOffset === null) return null;
  const half = file.kind === "video" && typeof file.durationSec === "number" ? file.durationSec / 2 : 0;
  return t + half + cameraOffset;
}

/** The time log entries and releases are matched at: the file's own zone first, else its camera's offset. */
export function logUtc(file: { captured: string | null; tzOffset?: string | null }, cameraOffset: number | null): number | null {
  const t = cameraSeconds(file.captured);
  if (t === null) return null;
  const zone = zoneSeconds(file.tzOffset);
  if (zone !== null) return t - zone;
  return cameraOffset === null ? null : t + cameraOffset;
}

const two = (n: number) => String(n).padStart(2, "0");

/** An offset as "+3h 02m 00s" or "−3h 02m 00s" (the minus sign U+2212), whole seconds. */
export function offsetText(seconds: number): string {
  const s = Math.round(seconds);
  const a = Math.abs(s);
  return `${s < 0 ? "\u2212" : "+"}${Math.floor(a / 3600)}h ${two(Math.floor((a % 3600) / 60))}m ${two(a % 60)}s`;
}

/** A zone in seconds east of UTC as "+HH:MM". */
export function zoneText(seconds: number): string {
  const a = Math.abs(Math.round(seconds / 60));
  return `${seconds < 0 ? "-" : "+"}${two(Math.floor(a / 60))}:${two(a % 60)}`;
}

/** A duration rounded to minutes: "<h>h <MM>m", or "<m>m" under an hour. */
export function durationText(seconds: number): string {
  const m = Math.round(Math.abs(seconds) / 60);
  return m >= 60 ? `${Math.floor(m / 60)}h ${two(m % 60)}m` : `${m}m`;
}

/** A track time as "YYYY-MM-DD HH:MM:SS UTC". */
export const trackTimeText = (t: number) => `${new Date(Math.round(t) * 1000).toISOString().slice(0, 19).replace("T", " ")} UTC`;

/** Seconds since 1970 as the "YYYY-MM-DD" and "HH:MM" of the same clock (read as UTC). */
export const clockDay = (t: number) => new Date(t * 1000).toISOString().slice(0, 10);
export const clockHm = (t: number) => new Date(t * 1000).toISOString().slice(11, 16);
