import tzlookup from "tz-lookup";

/** The computer's own zone, the answer whenever a position gives none. */
export function computerZone(): string {
  return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
}

/** The time zone at a position; the computer's zone when the lookup fails. */
export function zoneAt(lat: number, lon: number): string {
  try {
    const zone = tzlookup(lat, lon);
    // A zone the formatter cannot use is as good as none.
    new Intl.DateTimeFormat("en", { timeZone: zone });
    return zone;
  } catch {
    return computerZone();
  }
}

const partsFormats = new Map<string, Intl.DateTimeFormat>();

function partsFormat(zone: string): Intl.DateTimeFormat {
  let f = partsFormats.get(zone);
  if (!f) {
    f = new Intl.DateTimeFormat("en-US", {
      timeZone: zone, hourCycle: "h23",
      year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", second: "2-digit",
    });
    partsFormats.set(zone, f);
  }
  return f;
}

/** The wall clock of the zone at ms, read as if it were UTC. */
function wallMs(ms: number, zone: string): number {
  const p: Record<string, number> = {};
  for (const part of partsFormat(zone).formatToParts(new Date(ms))) {
    if (part.type !== "literal") p[part.type] = Number(part.value);
  }
  return Date.UTC(p.year, p.month - 1, p.day, p.hour % 24, p.minute, p.second);
}

/** How far the zone's clock is ahead of UTC at ms. */
export function zoneOffsetMs(ms: number, zone: string): number {
  const whole = Math.floor(ms / 1000) * 1000;
  return wallMs(whole, zone) - whole;
}

/** "YYYY-MM-DD" of the zone's clock at ms. */
export function zoneDay(ms: number, zone: string): string {
  return new Date(wallMs(ms, zone)).toISOString().slice(0, 10);
}

/** The first instant of a local day: midnight, or the first hour that exists when the clock skips midnight. */
export function localMidnight(day: string, zone: string): number {
  const [y, m, d] = day.split("-").map(Number);
  const wall = Date.UTC(y, m - 1, d);
  let t = wall - zoneOffsetMs(wall, zone);
  t = wall - zoneOffsetMs(t, zone);
  // A clock that jumps over midnight puts the guess on the day before: step to the day's first instant.
  if (zoneDay(t, zone) < day) {
    let lo = t, hi = t + 3 * 3600_000;
    while (hi - lo > 1000) {
      const mid = Math.floor((lo + hi) / 2);
      if (zoneDay(mid, zone) < day) lo = mid; else hi = mid;
    }
    t = hi;
  }
  return t;
}

function nextDay(day: string): string {
  const [y, m, d] = day.split("-").map(Number);
  return new Date(Date.UTC(y, m - 1, d + 1)).toISOString().slice(0, 10);
}

/** The local day [start, end) in ms: 23 or 25 hours on the days the clocks change. */
export function localDaySpan(day: string, zone: string): { start: number; end: number } {
  return { start: localMidnight(day, zone), end: localMidnight(nextDay(day), zone) };
}

/** "HH:MM" in the zone, in the computer's own time format. */
export function clockText(ms: number, zone: string): string {
  return new Intl.DateTimeFormat(undefined, { timeZone: zone, hour: "2-digit", minute: "2-digit" }).format(new Date(ms));
}

/** The zone's short English name at a moment, e.g. "GMT+3" or "EST". */
export function zoneShortName(ms: number, zone: string): string {
  const part = new Intl.DateTimeFormat("en", { timeZone: zone, timeZoneName: "short" })
    .formatToParts(new Date(ms)).find((p) => p.type === "timeZoneName");
  return part?.value ?? zone;
}
