// Pure rules for one file's line on the contact sheet and one day's lines.
import { reportDuration } from "./page";
import type { TrackPoint } from "../readers/gpx";
import { travelledKm } from "../readers/travel";

const CARD_MARKERS = new Set(["xdroot", "private", "dcim", "clip", "contents", "m4root", "avchd", "sound"]);

/** The card a file came from: the folder above the last card-structure folder, else its parent's name. */
export function cardOf(parts: string[]): string {
  // parts: the path's folders and file name, root first.
  const folders = parts.slice(0, -1);
  for (let i = folders.length - 1; i >= 1; i--) {
    if (CARD_MARKERS.has(folders[i].toLowerCase())) return folders[i - 1];
  }
  return folders[folders.length - 1] ?? "";
}

/** "H:MM:SS" or "M:SS". */
export function clipLength(seconds: number): string {
  const s = Math.round(seconds);
  const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), r = s % 60;
  const two = (n: number) => String(n).padStart(2, "0");
  return h > 0 ? `${h}:${two(m)}:${two(r)}` : `${m}:${two(r)}`;
}

/** The day of a capture text "YYYY:MM:DD HH:MM:SS"; "No date" without one. */
export function reportDay(captured: string | null | undefined): string {
  return captured && captured.length >= 10 ? captured.slice(0, 10).replace(/:/g, "-") : "No date";
}

/** The main location of a day: the 0.05° cell with most files, and its mean position. */
export function dayLocation<T>(items: { item: T; lat: number; lon: number }[]): { lat: number; lon: number; first: T } | null {
  const cells = new Map<string, { n: number; lat: number; lon: number; first: T }>();
  let best: { n: number; lat: number; lon: number; first: T } | null = null;
  for (const it of items) {
    const key = `${Math.round(it.lat * 20)},${Math.round(it.lon * 20)}`;
    let c = cells.get(key);
    if (!c) cells.set(key, (c = { n: 0, lat: 0, lon: 0, first: it.item }));
    c.n++;
    c.lat += it.lat;
    c.lon += it.lon;
    if (!best || c.n > best.n) best = c;
  }
  return best && { lat: best.lat / best.n, lon: best.lon / best.n, first: best.first };
}

const gapText = (seconds: number) => {
  const m = Math.round(seconds / 60);
  return m >= 60 ? `${Math.floor(m / 60)}h ${String(m % 60).padStart(2, "0")}m` : `${m}m`;
};

/** "12 km on the recorded track", with the gaps without GPS counted as straight lines; "" below 0.1 km. */
export function travelText(km: number, gaps: number[]): string {
  if (!(km >= 0.1)) return "";
  let text = `${km < 10 ? km.toFixed(1) : Math.round(km)} km on the recorded track`;
  if (gaps.length === 1) text += `, including a gap with no GPS (${gapText(gaps[0])}) counted as a straight line`;
  else if (gaps.length > 1) text += `, including ${gaps.length} gaps with no GPS (${gaps.map(gapText).join(", ")}) counted as a straight line`;
  return text;
}

/** The longest of the crew's own tracks that day, else the merged track's; null without two points. */
export function dayKm(perPerson: TrackPoint[][], merged: TrackPoint[]): number | null {
  const own = perPerson.filter((p) => p.length > 1);
  if (own.length) return Math.max(...own.map(travelledKm));
  return merged.length > 1 ? travelledKm(merged) : null;
}

/** One field-log entry as the report lists it. */
export function fieldLogText(hhmm: string, kind: string, text: string): string {
  if (kind === "good") return `${hhmm} ★ Good take`;
  if (kind === "card") return `${hhmm} Card: ${text}`;
  if (kind === "sighting") return `${hhmm} Sighting: ${text}`;
  return `${hhmm} ${text}`;
}

export { reportDuration };
