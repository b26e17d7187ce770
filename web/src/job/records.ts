// The job's records and the lists derived from them after every scan: photos and clips one per
// path, every file in time order, the job files, cameras, duplicate copies, raw + JPEG twins and
// the capture days.
import type { PhotoRecord } from "./photoAnswers";

/** One clip as the clip scan answers it; the page adds its own fields on arrival. */
export interface ClipRecord {
  path: string;
  fileName: string;
  make: string;
  model: string;
  serial: string;
  captured: string | null;
  tzOffset?: string | null;
  lat: number | null;
  lon: number | null;
  durationSec?: number;
  audioOnly?: boolean;
  hasAudio?: boolean;
  [field: string]: unknown;
}

export type MediaRecord =
  | (PhotoRecord & { kind?: undefined })
  | (ClipRecord & { kind: "video"; keywords: string[]; caption: string | null; hasBackup: false });

export const isClip = (r: MediaRecord): boolean => r.kind === "video";

/** A clip as the job keeps it. */
export function clipOf(row: ClipRecord): MediaRecord {
  return { ...row, kind: "video", keywords: [], caption: null, hasBackup: false } as MediaRecord;
}

/** One record per path; a later row for the same path replaces the earlier one. */
export function onePerPath<T extends { path: string }>(rows: T[]): T[] {
  const byPath = new Map<string, T>();
  for (const r of rows) byPath.set(r.path, r);
  return [...byPath.values()];
}

export interface JobLists {
  photos: MediaRecord[];
  clips: MediaRecord[];
  all: MediaRecord[];
  files: MediaRecord[];
}

/**
 * One record per path (photos first, a later row for a path replacing an earlier one), sorted
 * by capture time text (none first), then by path. Sorting plain texts is much faster than
 * sorting with a comparator; "\u0000" sorts below every character of a time text, so the joined
 * text orders by time first and then by path, and the path is cut back out of it.
 */
function inTimeOrder(byPath: Map<string, MediaRecord>): MediaRecord[] {
  const keys: string[] = [];
  for (const r of byPath.values()) keys.push(`${r.captured ?? ""}\u0000${r.path}`);
  keys.sort();
  const out: MediaRecord[] = new Array(keys.length);
  for (let i = 0; i < keys.length; i++) out[i] = byPath.get(keys[i].slice(keys[i].indexOf("\u0000") + 1))!;
  return out;
}

export function jobLists(photos: PhotoRecord[], clips: MediaRecord[], excluded: string[]): JobLists {
  const byPath = new Map<string, MediaRecord>();
  for (const r of photos) byPath.set(r.path, r as MediaRecord);
  const p = byPath.size === photos.length ? (photos as MediaRecord[]) : [...byPath.values()];
  const c = onePerPath(clips);
  for (const r of c) if (!byPath.has(r.path)) byPath.set(r.path, r);
  const all = inTimeOrder(byPath);
  const out = new Set(excluded);
  return { photos: p, clips: c, all, files: out.size ? all.filter((f) => !out.has(f.path)) : all };
}

/** "YYYY-MM-DD" of a capture time, or "" when there is none. */
export const dayOf = (captured: string | null | undefined): string =>
  captured ? captured.slice(0, 10).replace(/:/g, "-") : "";

// --- cameras ---

export const GROUP_COLOURS = ["#1F6FB2", "#D98E04", "#7A4FC4", "#0E8A7A", "#B23A48"];

const makeModel = (f: { make?: string; model?: string }) => `${f.make ?? ""} ${f.model ?? ""}`.trim() || "Unknown camera";

export function cameraKey(f: { make?: string; model?: string; serial?: string }): string {
  const base = makeModel(f);
  return f.serial ? `${base} #${f.serial}` : base;
}

export function cameraLabel(f: { make?: string; model?: string; serial?: string }): string {
  const make = (f.make ?? "").trim();
  const model = (f.model ?? "").trim();
  let label = model || "Unknown camera";
  const first = make.split(/\s+/)[0]?.toLowerCase() ?? "";
  if (make && !label.toLowerCase().includes(first)) label = `${make} ${label}`;
  if (f.serial) label += ` (body ${f.serial})`;
  return label;
}

export interface CameraGroup {
  key: string;
  label: string;
  colour: string;
  files: MediaRecord[];
}

const SHORT_MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
export const dayAndMonth = (day: string) => `${Number(day.slice(8, 10))} ${SHORT_MONTHS[Number(day.slice(5, 7)) - 1] ?? ""}`;

/** The job files by camera, serial-less files joined to the one serial body of their model, split at clock-split days. */
export function cameraGroups(files: MediaRecord[], splits: Record<string, string[]>): CameraGroup[] {
  const groups = new Map<string, { label: string; files: MediaRecord[]; mm: string; serial: boolean }>();
  for (const f of files) {
    const key = cameraKey(f);
    let g = groups.get(key);
    if (!g) groups.set(key, (g = { label: cameraLabel(f), files: [], mm: makeModel(f), serial: !!f.serial }));
    g.files.push(f);
  }
  for (const [key, g] of [...groups]) {
    if (g.serial) continue;
    const bodies = [...groups.values()].filter((o) => o.serial && o.mm === g.mm);
    if (bodies.length === 1) {
      bodies[0].files.push(...g.files);
      groups.delete(key);
    }
  }
  const out: { key: string; label: string; files: MediaRecord[] }[] = [];
  for (const [key, g] of groups) {
    const days = [...(splits[key] ?? [])].sort();
    if (!days.length) {
      out.push({ key, label: g.label, files: g.files });
      continue;
    }
    const before = g.files.filter((f) => dayOf(f.captured) < days[0]);
    out.push({ key, label: `${g.label}, before ${dayAndMonth(days[0])}`, files: before });
    days.forEach((day, i) => {
      const next = days[i + 1];
      const part = g.files.filter((f) => dayOf(f.captured) >= day && (next === undefined || dayOf(f.captured) < next));
      out.push({ key: `${key} @${day}`, label: `${g.label}, from ${dayAndMonth(day)}`, files: part });
    });
  }
  return out
    .filter((g) => g.files.length > 0)
    .sort((a, b) => b.files.length - a.files.length)
    .map((g, i) => ({ ...g, colour: GROUP_COLOURS[i % GROUP_COLOURS.length] }));
}

// --- copies and twins ---

/** Groups of two or more job files that are the same shot: file name, serial, model and time. */
export function duplicateGroups(files: MediaRecord[]): MediaRecord[][] {
  const byTime = new Map<string, MediaRecord | MediaRecord[]>();
  for (const f of files) {
    const t = f.captured ?? "";
    const had = byTime.get(t);
    if (had === undefined) byTime.set(t, f);
    else if (Array.isArray(had)) had.push(f);
    else byTime.set(t, [had, f]);
  }
  const out: MediaRecord[][] = [];
  for (const same of byTime.values()) {
    if (!Array.isArray(same)) continue;
    const by = new Map<string, MediaRecord[]>();
    for (const f of same) {
      const key = `${f.fileName.toLowerCase()}\u0000${f.serial ?? ""}\u0000${f.model ?? ""}`;
      const list = by.get(key);
      if (list) list.push(f);
      else by.set(key, [f]);
    }
    for (const g of by.values()) if (g.length > 1) out.push(g.sort((a, b) => (a.path < b.path ? -1 : 1)));
  }
  return out;
}

/** Every copy but the one whose path sorts first in each group. */
export const extraCopies = (groups: MediaRecord[][]): string[] => groups.flatMap((g) => g.slice(1).map((f) => f.path));

const NOT_RAW = new Set(["jpg", "jpeg", "heic", "heif", "hif", "tif", "tiff"]);

/** The path without its extension, lower-cased, and the extension, lower-cased. */
function splitExt(path: string): [string, string] {
  const dot = path.lastIndexOf(".");
  if (dot < 0 || dot < path.lastIndexOf("/") || dot < path.lastIndexOf("\\")) return [path.toLowerCase(), ""];
  return [path.slice(0, dot).toLowerCase(), path.slice(dot + 1).toLowerCase()];
}

/** JPEGs beside a raw of the same name. */
export function jpegTwins(files: MediaRecord[]): string[] {
  const raws = new Set<string>();
  const jpegs: [string, string][] = [];
  for (const f of files) {
    const [stem, ext] = splitExt(f.path);
    if (ext === "jpg" || ext === "jpeg") jpegs.push([stem, f.path]);
    else if (!isClip(f) && !NOT_RAW.has(ext)) raws.add(stem);
  }
  return jpegs.filter(([stem]) => raws.has(stem)).map(([, path]) => path);
}

// --- what the step and the overview count ---

export interface DayRow {
  day: string;
  files: number;
  cameras: Record<string, number>;
  ownGps: number;
  placed: number;
  none: number;
}

/** One row per capture day ("" for files without a time), in day order. */
export function dayRows(
  files: MediaRecord[],
  labelOf: (f: MediaRecord) => string,
  isPlaced: (f: MediaRecord) => boolean,
): DayRow[] {
  const rows = new Map<string, DayRow>();
  for (const f of files) {
    const day = dayOf(f.captured);
    let r = rows.get(day);
    if (!r) rows.set(day, (r = { day, files: 0, cameras: {}, ownGps: 0, placed: 0, none: 0 }));
    r.files++;
    const label = labelOf(f);
    r.cameras[label] = (r.cameras[label] ?? 0) + 1;
    if (f.lat !== null && f.lon !== null) r.ownGps++;
    else if (isPlaced(f)) r.placed++;
    else r.none++;
  }
  return [...rows.values()].sort((a, b) => (a.day < b.day ? -1 : a.day > b.day ? 1 : 0));
}

/**
 * Positions the cameras recorded themselves, added after a scan: a file with a position, no
 * backup and never saved to by this program. Known paths keep their first position.
 */
export function withNativeGps(
  known: [string, { lat: number; lon: number }][],
  files: MediaRecord[],
  savedHere: string[],
): [string, { lat: number; lon: number }][] {
  const have = new Set(known.map(([p]) => p));
  const saved = new Set(savedHere);
  const added: [string, { lat: number; lon: number }][] = [];
  for (const f of files) {
    if (f.lat === null || f.lon === null || f.hasBackup || have.has(f.path) || saved.has(f.path)) continue;
    have.add(f.path);
    added.push([f.path, { lat: f.lat, lon: f.lon }]);
  }
  return added.length ? [...known, ...added] : known;
}
