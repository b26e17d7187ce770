const MONTHS = [
  "January", "February", "March", "April", "May", "June",
  "July", "August", "September", "October", "November", "December",
];

/** "2026-03-07" reads "7 March 2026"; anything that is not a real date is returned unchanged. */
export function longDate(text: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return text;
  const year = Number(m[1]);
  const month = Number(m[2]);
  const day = Number(m[3]);
  if (month < 1 || month > 12 || day < 1) return text;
  const daysInMonth = new Date(Date.UTC(year, month, 0)).getUTCDate();
  if (day > daysInMonth) return text;
  return `${day} ${MONTHS[month - 1]} ${year}`;
}

const pad = (n: number, width = 2) => String(n).padStart(width, "0");

/** "YYYY-MM-DD HH:MM:SS" in UTC. */
export function utcStamp(date: Date): string {
  return (
    `${date.getUTCFullYear()}-${pad(date.getUTCMonth() + 1)}-${pad(date.getUTCDate())} ` +
    `${pad(date.getUTCHours())}:${pad(date.getUTCMinutes())}:${pad(date.getUTCSeconds())}`
  );
}

/** The UTC day "YYYY-MM-DD". */
export function utcDay(date: Date): string {
  return utcStamp(date).slice(0, 10);
}

/**
 * A camera clock's "2024:06:15 08:05:00" as "2024-06-15 08:05:00", the form every list and
 * export writes beside its UTC times, so one document never holds two date forms.
 */
export const hyphenDate = (captured: string | null | undefined) =>
  (captured ?? "").slice(0, 19).replace(/^(\d{4}):(\d{2}):(\d{2})/, "$1-$2-$3");
