// ISO 8601 times from outside files: tracks, Timeline exports and the companion app's day files.
// A time with no zone is UTC here (GPX says so), whereas Date.parse would read it in this
// computer's zone, moving every point by hours and putting two waypoints of one file apart.
// Date.parse also takes "May 1 2026" or "1" as times; a file that says such things has no time.

const ISO = /^(\d{4})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?(Z|[+-]\d{2}(?::?\d{2})?)?)?$/i;

const leap = (y: number) => (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;
const daysIn = (y: number, month: number) => [31, leap(y) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1];

/** Milliseconds since 1970 of an ISO 8601 date or date and time (blanks around it allowed), NaN for anything else. */
export function isoMs(text: string): number {
  const m = ISO.exec(text.trim());
  if (!m) return NaN;
  const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const [hour, minute, second] = [Number(m[4] ?? 0), Number(m[5] ?? 0), Number(m[6] ?? 0)];
  const ms = m[7] ? Number(m[7].slice(0, 3).padEnd(3, "0")) : 0;
  if (month < 1 || month > 12 || day < 1 || day > daysIn(year, month)) return NaN;
  // 24:00 is the end of the day, as ISO 8601 allows; a leap second is not told apart.
  if (hour > 24 || minute > 59 || second > 59 || (hour === 24 && (minute || second || ms))) return NaN;
  let offsetMin = 0;
  const zone = m[8];
  if (zone && zone.toUpperCase() !== "Z") {
    const oh = Number(zone.slice(1, 3));
    const om = zone.length > 3 ? Number(zone.slice(-2)) : 0;
    if (oh > 23 || om > 59) return NaN;
    offsetMin = (zone[0] === "-" ? -1 : 1) * (oh * 60 + om);
  }
  const d = new Date(0);
  d.setUTCFullYear(year, month - 1, day); // not Date.UTC, which reads years below 100 as 19xx
  d.setUTCHours(hour, minute - offsetMin, second, ms);
  return d.getTime();
}
