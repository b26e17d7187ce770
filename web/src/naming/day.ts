// The shoot day a card belongs to: the first clip's local date in the shoot's time zone, where a
// night shoot's small hours still count as the day that started the evening before.
import type { DateBasis } from "./convention";

export interface LocalTime {
  year: number;
  month: number;
  day: number;
  hour: number;
  minute: number;
}

/** The time in the zone, or null when the time or the zone can't be read. */
export function localTime(iso: string, timeZone: string): LocalTime | null {
  if (iso.trim() === "") return null;
  const ms = Date.parse(iso);
  if (!Number.isFinite(ms)) return null;
  let parts: Intl.DateTimeFormatPart[];
  try {
    parts = new Intl.DateTimeFormat("en-US", {
      timeZone, year: "numeric", month: "2-digit", day: "2-digit",
      hour: "2-digit", minute: "2-digit", hourCycle: "h23",
    }).formatToParts(new Date(ms));
  } catch {
    return null;
  }
  const get = (type: string) => Number(parts.find((p) => p.type === type)?.value);
  const t = { year: get("year"), month: get("month"), day: get("day"), hour: get("hour") % 24, minute: get("minute") };
  return Object.values(t).every(Number.isFinite) ? t : null;
}

/** Minutes after midnight of an "H:MM" text; 04:00 when it can't be read. */
export function dayStartMinutes(dayStart: string): number {
  const m = /^(\d{1,2}):(\d{2})$/.exec(dayStart);
  return m ? Number(m[1]) * 60 + Number(m[2]) : 4 * 60;
}

const pad = (n: number, width: number) => String(n).padStart(width, "0");

/** "YYYY-MM-DD" of the card's day, or null when the time or zone can't be read. */
export function shootDay(iso: string, timeZone: string, dayStart: string, basis: DateBasis): string | null {
  const t = localTime(iso, timeZone);
  if (!t) return null;
  let date = new Date(Date.UTC(t.year, t.month - 1, t.day));
  if (basis === "shoot-day" && t.hour * 60 + t.minute < dayStartMinutes(dayStart)) {
    date = new Date(Date.UTC(t.year, t.month - 1, t.day - 1));
  }
  return `${pad(date.getUTCFullYear(), 4)}-${pad(date.getUTCMonth() + 1, 2)}-${pad(date.getUTCDate(), 2)}`;
}

/** A "YYYY-MM-DD" day written in a date token's format (YYYY, YY, MM, DD). */
export function formatDay(day: string, format = "YYYYMMDD"): string {
  const [y = "", m = "", d = ""] = day.split("-");
  return format.replace(/YYYY|YY|MM|DD/g, (f) =>
    f === "YYYY" ? y : f === "YY" ? y.slice(-2) : f === "MM" ? m : d);
}
