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

const byPath = (a: { path: string }, b: { path: string }) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0);
const byTime = (a: MediaRecord, b: MediaRecord) => {
  const ta = a.captured ?? "";
  const tb = b.captured ?? "";
  return ta === tb ? 0 : ta < tb ? -1 : 1;
};

/**
 * One record per path (photos first, a later row for a path replacing an earlier one, a clip
 * only where no photo has its path), sorted by capture time text (none first), then by path.
 * Two stable sorts of one array do it without a table of paths: by path, where the rows of a
 * path stand together in the order they came (photo rows before clip rows), then by time,
 * which keeps the path order among files of the same second. On a card of 50,000 stills a
 * hash table of the paths costs more than both sorts, most of it in the garbage collector.
 */
export function jobLists(photos: PhotoRecord[], clips: MediaRecord[], excluded: string[]): JobLists {
  const all = (photos as MediaRecord[]).concat(clips).sort(byPath);
  let photoDupes = false;
  let clipDupes = false;
  let n = 0;
  for (let i = 0; i < all.length; ) {
    let j = i + 1;
    while (j < all.length && all[j].path === all[i].path) j++;
    let pick = all[j - 1];
    if (j - i > 1) {
      let photoRows = 0;
      for (let k = i; k < j; k++) {
        if (isClip(all[k])) continue;
        photoRows++;
        pick = all[k];
      }
      if (photoRows > 1) photoDupes = true;
      if (j - i - photoRows > 1) clipDupes = true;
    }
    all[n++] = pick;
    i = j;
  }
  all.length = n;
  all.sort(byTime);
  const p = photoDupes ? onePerPath(photos as MediaRecord[]) : (photos as MediaRecord[]);
  const c = clipDupes ? onePerPath(clips) : clips;
  const out = new Set(excluded);
  return { photos: p, clips: c, all, files: out.size ? all.filter((f) => !out.has(f.path)) : all };
}

const dayCache = new Map<number, string>();

/** The digits of "YYYY?MM?DD" at the start of a text as one number, or -1. */
function dayNumber(t: string): number {
  if (t.length < 10) return -1;
  let n = 0;
  for (let i = 0; i < 10; i++) {
    if (i === 4 || i === 7) continue;
    const d = t.charCodeAt(i) - 48;
    if (d < 0 || d > 9) return -1;
    n = n * 10 + d;
  }
  const sep1 = t.charCodeAt(4);
  return sep1 === t.charCodeAt(7) && (sep1 === 58 || sep1 === 45) ? n : -1;
}

/**
 * "YYYY-MM-DD" of a capture time, or "" when there is none. A card holds a few days, so a
 * day's text is made once and looked up by its digits after that, without a string per file.
 */
export const dayOf = (captured: string | null | undefined): string => {
  if (!captured) return "";
  const n = dayNumber(captured);
  if (n < 0) return captured.slice(0, 10).replace(/:/g, "-");
  if (n === lastDay) return lastDayText;
  let day = dayCache.get(n);
  if (day === undefined) dayCache.set(n, (day = captured.slice(0, 10).replace(/:/g, "-")));
  lastDay = n;
  lastDayText = day;
  return day;
};
let lastDay = -1;
let lastDayText = "";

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
  type Group = { label: string; files: MediaRecord[]; mm: string; serial: boolean };
  const groups = new Map<string, Group>();
  // make → model → serial → group: a camera's key text is made once, not once per file.
  const byCamera = new Map<string, Map<string, Map<string, Group>>>();
  for (const f of files) {
    const make = f.make ?? "";
    const model = f.model ?? "";
    const serial = f.serial ?? "";
    let models = byCamera.get(make);
    if (!models) byCamera.set(make, (models = new Map()));
    let serials = models.get(model);
    if (!serials) models.set(model, (serials = new Map()));
    let g = serials.get(serial);
    if (!g) {
      const key = cameraKey(f);
      g = groups.get(key);
      if (!g) groups.set(key, (g = { label: cameraLabel(f), files: [], mm: makeModel(f), serial: !!f.serial }));
      serials.set(serial, g);
    }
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

/**
 * A number for `s` lower-cased, mixed into `h`, made without a new string: the lists below
 * compare 50,000 names, and a lower-cased copy of each is garbage the moment it is compared.
 * Equal texts after lower-casing always get equal numbers; equal numbers are checked again.
 */
function lowerHash(s: string, start: number, end: number, h: number): number {
  for (let i = start; i < end; i++) {
    let c = s.charCodeAt(i);
    if (c >= 65 && c <= 90) c += 32;
    else if (c > 127) return textHash(s.slice(start, end).toLowerCase(), h);
    h = Math.imul(h ^ c, 16777619);
  }
  return h;
}

function textHash(s: string, h: number): number {
  for (let i = 0; i < s.length; i++) h = Math.imul(h ^ s.charCodeAt(i), 16777619);
  return h;
}

const FNV = 2166136261;

/**
 * Groups of two or more job files that are the same shot: file name (any case), serial, model
 * and time. The job files come in time order, so the files of one second stand together and
 * no table of times is needed; a list in another order is sorted first.
 */
export function duplicateGroups(files: MediaRecord[]): MediaRecord[][] {
  let inOrder = files;
  for (let i = 1; i < files.length; i++) {
    if (byTime(files[i - 1], files[i]) > 0) {
      inOrder = files.slice().sort(byTime);
      break;
    }
  }
  const same = (a: MediaRecord, b: MediaRecord) =>
    (a.serial ?? "") === (b.serial ?? "") && (a.model ?? "") === (b.model ?? "") &&
    (a.fileName === b.fileName || a.fileName.toLowerCase() === b.fileName.toLowerCase());
  const out: MediaRecord[][] = [];
  for (let i = 0; i < inOrder.length; ) {
    const t = inOrder[i].captured ?? "";
    let j = i + 1;
    while (j < inOrder.length && (inOrder[j].captured ?? "") === t) j++;
    if (j - i > 1) {
      // A number holds its first file alone until a second one comes: most shots have no copy.
      const by = new Map<number, MediaRecord | MediaRecord[]>();
      const others: MediaRecord[][] = [];
      for (let k = i; k < j; k++) {
        const f = inOrder[k];
        const h = textHash(f.model ?? "", textHash(f.serial ?? "", lowerHash(f.fileName, 0, f.fileName.length, FNV)));
        const had = by.get(h);
        if (had === undefined) by.set(h, f);
        else if (same(Array.isArray(had) ? had[0] : had, f)) {
          if (Array.isArray(had)) had.push(f);
          else by.set(h, [had, f]);
        } else {
          // Another shot whose number is taken: rare, so a list searched in turn.
          const g = others.find((l) => same(l[0], f));
          if (g) g.push(f);
          else others.push([f]);
        }
      }
      for (const g of by.values()) if (Array.isArray(g)) out.push(g.sort(byPath));
      for (const g of others) if (g.length > 1) out.push(g.sort(byPath));
    }
    i = j;
  }
  return out;
}

/** Every copy but the one whose path sorts first in each group. */
export const extraCopies = (groups: MediaRecord[][]): string[] => groups.flatMap((g) => g.slice(1).map((f) => f.path));

const NOT_RAW = new Set(["jpg", "jpeg", "heic", "heif", "hif", "tif", "tiff"]);

/** Where the extension's dot is, or -1 when the file name has none. */
function extDot(path: string): number {
  for (let i = path.length - 1; i >= 0; i--) {
    const c = path.charCodeAt(i);
    if (c === 46) return i;
    if (c === 47 || c === 92) return -1;
  }
  return -1;
}

/** Whether the extension after `dot` is "jpg" or "jpeg" in any case. */
function isJpegExt(path: string, dot: number): boolean {
  const n = path.length - dot - 1;
  if (n !== 3 && n !== 4) return false;
  const c = (i: number) => path.charCodeAt(dot + 1 + i) | 32;
  return n === 3 ? c(0) === 106 && c(1) === 112 && c(2) === 103 : c(0) === 106 && c(1) === 112 && c(2) === 101 && c(3) === 103;
}

/** Where the file name starts: after the last "/" or "\\". */
function nameStart(path: string, dot: number): number {
  for (let i = (dot < 0 ? path.length : dot) - 1; i >= 0; i--) {
    const c = path.charCodeAt(i);
    if (c === 47 || c === 92) return i + 1;
  }
  return 0;
}

/** A number for the file name's stem in any case: the table below is keyed by it, the whole stem checked after. */
function stemHash(path: string, dot: number): number {
  return lowerHash(path, nameStart(path, dot), dot < 0 ? path.length : dot, FNV);
}

/** JPEGs beside a raw of the same name. */
export function jpegTwins(files: MediaRecord[]): string[] {
  const jpegs = new Map<number, MediaRecord | MediaRecord[]>();
  for (const f of files) {
    const dot = extDot(f.path);
    if (dot < 0 || !isJpegExt(f.path, dot)) continue;
    const h = stemHash(f.path, dot);
    const had = jpegs.get(h);
    if (had === undefined) jpegs.set(h, f);
    else if (Array.isArray(had)) had.push(f);
    else jpegs.set(h, [had, f]);
  }
  if (!jpegs.size) return [];
  const twins = new Set<string>();
  for (const f of files) {
    if (isClip(f)) continue;
    const dot = extDot(f.path);
    const found = jpegs.get(stemHash(f.path, dot));
    if (found === undefined) continue;
    const candidates = Array.isArray(found) ? found : [found];
    if (dot >= 0 && NOT_RAW.has(f.path.slice(dot + 1).toLowerCase())) continue;
    const stem = f.path.slice(0, dot < 0 ? f.path.length : dot).toLowerCase();
    for (const j of candidates) if (j.path.slice(0, extDot(j.path)).toLowerCase() === stem) twins.add(j.path);
  }
  return files.filter((f) => twins.has(f.path)).map((f) => f.path);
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
 * The same rows from the camera groups, which hold every job file once: the camera counts come
 * from the group's label without a lookup per file.
 */
export function cameraDayRows(groups: CameraGroup[], isPlaced: (f: MediaRecord) => boolean): DayRow[] {
  const rows = new Map<string, DayRow>();
  for (const g of groups) {
    for (const f of g.files) {
      const day = dayOf(f.captured);
      let r = rows.get(day);
      if (!r) rows.set(day, (r = { day, files: 0, cameras: {}, ownGps: 0, placed: 0, none: 0 }));
      r.files++;
      r.cameras[g.label] = (r.cameras[g.label] ?? 0) + 1;
      if (f.lat !== null && f.lon !== null) r.ownGps++;
      else if (isPlaced(f)) r.placed++;
      else r.none++;
    }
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
