// A file's time in UTC from what its camera wrote: the camera clock read as if it were UTC,
// then corrected by the zone the camera recorded or, without one, by the camera's offset.

/** "YYYY:MM:DD HH:MM:SS" (":" or "-" in the date) as seconds since 1970, or null. */
export function cameraSeconds(captured: string | null | undefined): number | null {
  if (!captured) return null;
  const m = /^(\d{4})[:-](\d{2})[:-](\d{2})[ T](\d{2}):(\d{2}):(\d{2})/.exec(captured);
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1).map(Number);
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return null;
  return Date.UTC(y, mo - 1, d, h, mi, s) / 1000;
}

/** "+hh:mm" / "-hh:mm" (also "Z", "+hhmm") as seconds east of UTC, or null. */
export function zoneSeconds(zone: string | null | undefined): number | null {
  if (!zone) return null;
  if (zone === "Z") return 0;
  const m = /^([+-])(\d{2}):?(\d{2})$/.exec(zone.trim());
  if (!m) return null;
  const h = Number(m[2]);
  const mi = Number(m[3]);
  if (h > 14 || mi > 59) return null;
  return (m[1] === "-" ? -1 : 1) * (h * 3600 + mi * 60);
}

/**
 * The file's UTC seconds: its camera time minus its own zone when it has one, else plus the
 * camera's offset (seconds to add to the camera clock); null when neither is known.
 */
export function fileUtc(
  file: { captured: string | null; tzOffset?: string | null },
  cameraOffset: number | null,
): number | null {
  const t = cameraSeconds(file.captured);
  if (t === null) return null;
  const zone = zoneSeconds(file.tzOffset);
  if (zone !== null) return t - zone;
  return cameraOffset === null ? null : t + cameraOffset;
}
