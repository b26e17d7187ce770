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

/** A clip's keywords: none, one list for all, which nothing can change. */
const NO_KEYWORDS: string[] = Object.freeze([]) as unknown as string[];

/**
 * A clip as the job keeps it: the scan answer's row itself, given the fields every job record has.
 * Copying it would double the garbage of reading the answer; the row is the answer's own, read
 * from JSON for this scan alone, as a photo row is. The fields are set one by one, so a
 * "__proto__" key in the answer stays an own key and never becomes the row's prototype.
 */
export function clipOf(row: ClipRecord): MediaRecord {
  const r = row as Record<string, unknown>;
  r.kind = "video";
  r.keywords = NO_KEYWORDS;
  r.caption = null;
  r.hasBackup = false;
  return row as MediaRecord;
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

// The lists below work on whole numbers of at most 31 bits held in typed arrays kept from call to
// call: the engine keeps such numbers out of the collected heap even in code it has not optimized
// yet (a fresh scan answer brings new object shapes, so the first run after one often is), where
// a larger number or a fraction would be a garbage object each time it is computed or read. Each
// step is a function of one loop: the engine optimizes each as a whole after its first call.
let rowHash = new Int32Array(0);
let kept = new Int32Array(0);
let timeHi = new Int32Array(0);
let timeLo = new Int32Array(0);
let orderA = new Int32Array(0);
let orderB = new Int32Array(0);
let table = new Int32Array(0);
const buckets = new Int32Array(1024);

/** The work lists, at least `n` long, and a hash table of at least twice `n` places (a power of two); the table's mask. */
function scratch(n: number): number {
  if (rowHash.length < n) {
    const size = Math.max(n, Math.ceil(rowHash.length * 1.5), 1024);
    rowHash = new Int32Array(size);
    kept = new Int32Array(size);
    timeHi = new Int32Array(size);
    timeLo = new Int32Array(size);
    orderA = new Int32Array(size);
    orderB = new Int32Array(size);
  }
  let places = 2048;
  while (places < 2 * n) places *= 2;
  if (table.length < places) table = new Int32Array(places);
  table.fill(0, 0, places);
  return places - 1;
}

/** A 32-bit number for a whole text, made without a new string. */
function textHash(s: string, h: number): number {
  for (let i = 0; i < s.length; i++) h = Math.imul(h ^ s.charCodeAt(i), 16777619);
  return h;
}

const FNV = 2166136261 | 0;

/**
 * The capture texts' shape: every text of a list has the same length, a digit where the first
 * text has one and the first text's character everywhere else ("2026:05:01 10:00:00"). Then
 * the order of the texts is the order of the numbers their digits make: the last six digits
 * (`timeLo`) under all those before them (`timeHi`, one more than their number; 0 for no time).
 */
let shape = "";
let hiDigits = 0;

/** Reads a capture text of the list's shape into `timeHi` and `timeLo` at `at`; false for a text of another shape. */
function readTime(t: string | null | undefined, at: number): boolean {
  timeHi[at] = 0;
  timeLo[at] = 0;
  if (!t) return true;
  if (t.length !== shape.length) {
    if (shape) return false;
    shape = t;
    let digits = 0;
    for (let i = 0; i < t.length; i++) if (t.charCodeAt(i) >= 48 && t.charCodeAt(i) <= 57) digits++;
    // More than 15 digits would not fit the two numbers.
    if (digits > 15) return false;
    hiDigits = Math.max(0, digits - 6);
  }
  let hi = 0;
  let lo = 0;
  let digits = 0;
  for (let i = 0; i < t.length; i++) {
    const c = t.charCodeAt(i);
    const want = shape.charCodeAt(i);
    if (want >= 48 && want <= 57) {
      if (c < 48 || c > 57) return false;
      if (digits++ < hiDigits) hi = hi * 10 + (c - 48);
      else lo = lo * 10 + (c - 48);
    } else if (c !== want) return false;
  }
  timeHi[at] = hi + 1;
  timeLo[at] = lo;
  return true;
}

/**
 * One record per path (photos first, a later row for a path replacing an earlier one, a clip
 * only where no photo has its path), sorted by capture time text (none first), then by path.
 * On a card of 50,000 stills a sort calling back for every pair of records, or an object per
 * file, costs several times the reading of the scan answers; so the rows are told apart by a
 * table of their paths' numbers, put in time order by the digits of their times, and only the
 * rows of one time sorted by path.
 */
export function jobLists(photos: PhotoRecord[], clips: MediaRecord[], excluded: string[]): JobLists {
  const rows = photos as MediaRecord[];
  const n = rows.length + clips.length;
  const mask = scratch(n);
  // A copy of the rows is a list of the right length: one for each row's path, one for its time.
  const paths = rows.concat(clips) as unknown[] as string[];
  const times = rows.concat(clips) as unknown[] as (string | null)[];
  readRows(rows, clips, paths, times);
  const dupes = keepOnePerPath(paths, rows.length, mask);
  const m = readTimes(times, n);
  if (m < 0) return jobListsByText(rows, clips, excluded);
  keptRows(n);
  const order = rowsByTime(m);
  sortSameTimes(order, m, paths);
  const all = recordsInOrder(rows, clips, order, m);
  return {
    photos: dupes & 1 ? onePerPath(rows) : rows,
    clips: dupes & 2 ? onePerPath(clips) : clips,
    all,
    files: excluded.length ? withoutExcludedRows(all, excluded, order, paths) : all,
  };
}

const recordAt = (photos: MediaRecord[], clips: MediaRecord[], i: number) => (i < photos.length ? photos[i] : clips[i - photos.length]);

/**
 * Each row's path and time, read in one pass. The steps after it read only these lists of
 * texts, whose shapes never change, so the engine's optimized code for them outlives the scan
 * answer's objects, whose shapes are made anew with every answer.
 */
function readRows(photos: MediaRecord[], clips: MediaRecord[], paths: string[], times: (string | null)[]): void {
  for (let i = 0; i < photos.length; i++) {
    const r = photos[i];
    paths[i] = r.path;
    times[i] = r.captured;
  }
  const at = photos.length;
  for (let i = 0; i < clips.length; i++) {
    const r = clips[i];
    paths[at + i] = r.path;
    times[at + i] = r.captured;
  }
}

/**
 * Marks in `kept` the row kept for each path (0 for a row another replaces), with each row's path
 * number in `rowHash` and the kept row of each path in the table; says which kinds had two rows
 * for one path (1 photos, 2 clips). Photo rows come first, so a clip row finding a photo of its
 * path is dropped, and the photo marked (3) so a second such clip still counts as a clip twice.
 */
function keepOnePerPath(paths: string[], nPhotos: number, mask: number): number {
  let dupes = 0;
  for (let i = 0; i < paths.length; i++) {
    const path = paths[i];
    const h = textHash(path, FNV);
    rowHash[i] = h;
    kept[i] = 1;
    for (let s = h & mask; ; s = (s + 1) & mask) {
      const e = table[s];
      if (e === 0) {
        table[s] = i + 1;
        break;
      }
      const j = e - 1;
      if (rowHash[j] !== h || paths[j] !== path) continue;
      if (i >= nPhotos && j < nPhotos) {
        if (kept[j] === 3) dupes |= 2;
        kept[j] = 3;
        kept[i] = 0;
      } else {
        dupes |= i < nPhotos ? 1 : 2;
        kept[j] = 0;
        table[s] = i + 1;
      }
      break;
    }
  }
  return dupes;
}

/** The kept rows' times in `timeHi` and `timeLo`; how many rows are kept, or -1 when the times are texts of mixed shapes. */
function readTimes(times: (string | null)[], n: number): number {
  shape = "";
  let m = 0;
  for (let i = 0; i < n; i++) {
    if (kept[i] === 0) continue;
    if (!readTime(times[i], i)) return -1;
    m++;
  }
  return m;
}

/** The kept rows in row order in `orderA`. */
function keptRows(n: number): void {
  let q = 0;
  for (let i = 0; i < n; i++) if (kept[i] !== 0) orderA[q++] = i;
}

/**
 * Sorts the rows of each time by path, merging through the other work list: no call per
 * comparison and no garbage. A card's files mostly have a second of their own, so most of the
 * rows need no sorting at all.
 */
function sortSameTimes(order: Int32Array, m: number, paths: string[]): void {
  const tmp = order === orderA ? orderB : orderA;
  for (let k = 0; k < m; ) {
    const hi = timeHi[order[k]];
    const lo = timeLo[order[k]];
    let e = k + 1;
    while (e < m && timeHi[order[e]] === hi && timeLo[order[e]] === lo) e++;
    if (e - k > 1) sortRowsByPath(order, tmp, k, e, paths);
    k = e;
  }
}

/** Sorts the row numbers `rows[from]` up to `rows[to]` by their paths, merging through `tmp`. */
function sortRowsByPath(rows: Int32Array, tmp: Int32Array, from: number, to: number, paths: string[]): void {
  if (to - from <= 12) {
    for (let i = from + 1; i < to; i++) {
      const r = rows[i];
      const path = paths[r];
      let j = i - 1;
      while (j >= from && paths[rows[j]] > path) {
        rows[j + 1] = rows[j];
        j--;
      }
      rows[j + 1] = r;
    }
    return;
  }
  const mid = (from + to) >> 1;
  sortRowsByPath(rows, tmp, from, mid, paths);
  sortRowsByPath(rows, tmp, mid, to, paths);
  if (paths[rows[mid - 1]] <= paths[rows[mid]]) return;
  let a = from;
  let b = mid;
  let o = from;
  while (a < mid && b < to) tmp[o++] = paths[rows[b]] < paths[rows[a]] ? rows[b++] : rows[a++];
  while (a < mid) tmp[o++] = rows[a++];
  while (b < to) tmp[o++] = rows[b++];
  for (let k = from; k < to; k++) rows[k] = tmp[k];
}

/**
 * `orderA`'s rows put in time order, the order among rows of one time kept: a sort by ten bits of
 * the time at a time, lowest first, leaving out the passes where every row has the same ten bits.
 * Answers the list holding the result.
 */
function rowsByTime(m: number): Int32Array {
  let from = orderA;
  let to = orderB;
  for (let pass = 0; pass < 5; pass++) {
    const key = pass < 2 ? timeLo : timeHi;
    const shift = (pass < 2 ? pass : pass - 2) * 10;
    if (radixPass(from, to, m, key, shift)) {
      const t = from;
      from = to;
      to = t;
    }
  }
  return from;
}

/** One pass of the sort by ten bits of `key`: `from`'s rows into `to`; false when they all have the same ten bits. */
function radixPass(from: Int32Array, to: Int32Array, m: number, key: Int32Array, shift: number): boolean {
  if (m < 2) return false;
  buckets.fill(0);
  for (let k = 0; k < m; k++) buckets[(key[from[k]] >> shift) & 1023]++;
  if (buckets[(key[from[0]] >> shift) & 1023] === m) return false;
  let at = 0;
  for (let b = 0; b < 1024; b++) {
    const c = buckets[b];
    buckets[b] = at;
    at += c;
  }
  for (let k = 0; k < m; k++) {
    const r = from[k];
    to[buckets[(key[r] >> shift) & 1023]++] = r;
  }
  return true;
}

/** The records in the rows' order. A copy of the rows is a list of the right length, filled in order. */
function recordsInOrder(photos: MediaRecord[], clips: MediaRecord[], order: Int32Array, m: number): MediaRecord[] {
  const all = photos.concat(clips);
  for (let k = 0; k < m; k++) all[k] = recordAt(photos, clips, order[k]);
  all.length = m;
  return all;
}

/** `all` without the excluded paths. A path's number tells most files apart from them without reading the path again. */
function withoutExcludedRows(all: MediaRecord[], excluded: string[], order: Int32Array, paths: string[]): MediaRecord[] {
  const numbers = new Set<number>();
  for (const p of excluded) numbers.add(textHash(p, FNV));
  const out = new Set(excluded);
  const files = all.slice();
  let q = 0;
  for (let k = 0; k < all.length; k++) {
    const row = order[k];
    if (numbers.has(rowHash[row]) && out.has(paths[row])) continue;
    files[q++] = all[k];
  }
  files.length = q;
  return files;
}

function withoutExcluded(all: MediaRecord[], excluded: string[]): MediaRecord[] {
  if (!excluded.length) return all;
  const out = new Set(excluded);
  const files: MediaRecord[] = [];
  for (const f of all) if (!out.has(f.path)) files.push(f);
  return files;
}

/**
 * The same lists for capture texts of mixed shapes, or more rows than the packed numbers hold:
 * two stable sorts of one array, by path, where the rows of a path stand together in the order
 * they came (photo rows before clip rows), then by time, which keeps the path order among files
 * of the same second.
 */
function jobListsByText(photos: MediaRecord[], clips: MediaRecord[], excluded: string[]): JobLists {
  const all = photos.concat(clips).sort(byPath);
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
  const p = photoDupes ? onePerPath(photos) : photos;
  const c = clipDupes ? onePerPath(clips) : clips;
  return { photos: p, clips: c, all, files: withoutExcluded(all, excluded) };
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
  const n = files.length;
  scratch(n);
  // Each file's group and, where its group is split at clock days, its part.
  const groupIds = orderA;
  const partOf = orderB;
  const groups = new Map<string, Group>();
  const byId: Group[] = [];
  // make → model → serial → group: a camera's key text is made once, not once per file.
  const byCamera = new Map<string, Map<string, Map<string, Group>>>();
  let last: Group | undefined;
  let lastMake = "";
  let lastModel = "";
  let lastSerial = "";
  for (let i = 0; i < n; i++) {
    const f = files[i];
    const make = f.make ?? "";
    const model = f.model ?? "";
    const serial = f.serial ?? "";
    if (last === undefined || make !== lastMake || model !== lastModel || serial !== lastSerial) {
      last = groupOf(f, make, model, serial, byCamera, groups, byId);
      lastMake = make;
      lastModel = model;
      lastSerial = serial;
    }
    groupIds[i] = last.id;
    last.count++;
  }
  // Serial-less files join the one serial body of their model, after the body's own files.
  for (const [key, g] of [...groups]) {
    if (g.serial) continue;
    const bodies = [...groups.values()].filter((o) => o.serial && o.mm === g.mm);
    if (bodies.length === 1) {
      g.into = bodies[0];
      bodies[0].sources.push(g);
      groups.delete(key);
    }
  }
  for (const [key, g] of groups) {
    const days = [...(splits[key] ?? [])].sort();
    if (days.length) g.days = days;
  }
  countParts(files, byId, groupIds, partOf);
  // Each part's list made at its size, each source's files placed after the sources before it.
  for (const g of groups.values()) {
    const parts = g.days ? g.days.length + 1 : 1;
    for (let p = 0; p < parts; p++) {
      let size = 0;
      for (const s of g.sources) {
        s.cursor[p] = size;
        size += s.partCounts[p] ?? 0;
      }
      g.parts.push(new Array(size));
    }
  }
  for (let i = 0; i < n; i++) {
    const s = byId[groupIds[i]];
    const g = s.into ?? s;
    const p = g.days ? partOf[i] : 0;
    g.parts[p][s.cursor[p]++] = files[i];
  }
  const out: { key: string; label: string; files: MediaRecord[] }[] = [];
  for (const [key, g] of groups) {
    if (!g.days) {
      out.push({ key, label: g.label, files: g.parts[0] });
      continue;
    }
    const days = g.days;
    out.push({ key, label: `${g.label}, before ${dayAndMonth(days[0])}`, files: g.parts[0] });
    days.forEach((day, i) => out.push({ key: `${key} @${day}`, label: `${g.label}, from ${dayAndMonth(day)}`, files: g.parts[i + 1] }));
  }
  return out
    .filter((g) => g.files.length > 0)
    .sort((a, b) => b.files.length - a.files.length)
    .map((g, i) => ({ ...g, colour: GROUP_COLOURS[i % GROUP_COLOURS.length] }));
}

interface Group {
  id: number;
  label: string;
  mm: string;
  serial: boolean;
  count: number;
  /** The group this one's files joined, or null. */
  into: Group | null;
  /** The groups whose files this one shows: itself first. */
  sources: Group[];
  /** The sorted clock-split days, or null. */
  days: string[] | null;
  /** Of this group's own files, how many fall in each part, and where the next one goes. */
  partCounts: number[];
  cursor: number[];
  parts: MediaRecord[][];
}

/** The group of a file's camera, made on its first file. */
function groupOf(
  f: MediaRecord, make: string, model: string, serial: string,
  byCamera: Map<string, Map<string, Map<string, Group>>>, groups: Map<string, Group>, byId: Group[],
): Group {
  let models = byCamera.get(make);
  if (!models) byCamera.set(make, (models = new Map()));
  let serials = models.get(model);
  if (!serials) models.set(model, (serials = new Map()));
  let g = serials.get(serial);
  if (!g) {
    const key = cameraKey(f);
    g = groups.get(key);
    if (!g) {
      g = {
        id: byId.length, label: cameraLabel(f), mm: makeModel(f), serial: !!f.serial, count: 0,
        into: null, sources: [], days: null, partCounts: [], cursor: [], parts: [],
      };
      g.sources.push(g);
      byId.push(g);
      groups.set(key, g);
    }
    serials.set(serial, g);
  }
  return g;
}

/**
 * How many of each group's files fall in each part of the group they show in; for a group
 * split at clock days, each file's part goes in `partOf`: the part after the last day that
 * is not later than the file's own, 0 before the first.
 */
function countParts(files: MediaRecord[], byId: Group[], groupIds: Int32Array, partOf: Int32Array): void {
  let split = false;
  for (const s of byId) {
    if ((s.into ?? s).days) split = true;
    else s.partCounts[0] = s.count;
  }
  if (!split) return;
  for (const s of byId) if ((s.into ?? s).days) s.partCounts = new Array((s.into ?? s).days!.length + 1).fill(0);
  for (let i = 0; i < files.length; i++) {
    const s = byId[groupIds[i]];
    const days = (s.into ?? s).days;
    if (!days) continue;
    const day = dayOf(files[i].captured);
    let part = 0;
    while (part < days.length && days[part] <= day) part++;
    partOf[i] = part;
    s.partCounts[part]++;
  }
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

/**
 * Groups of two or more job files that are the same shot: file name (any case), serial, model
 * and time. The files' numbers for these go in a table, each shot's files chained from its
 * first, so no object is made per file; files whose numbers meet are compared again. The
 * groups come in the order of their first file in time order.
 */
export function duplicateGroups(files: MediaRecord[]): MediaRecord[][] {
  const n = files.length;
  if (n < 2) return [];
  const mask = scratch(n);
  let inOrder = files;
  let shots = readShots(files);
  if (!timeRuns(shots.captured)) {
    inOrder = files.slice().sort(byTime);
    shots = readShots(inOrder);
    timeRuns(shots.captured);
  }
  // For each shot's first file: how many files it has and its last; for every file: the next of its shot.
  const count = kept;
  const last = orderA;
  const next = orderB;
  const groups = chainShots(shots, n, mask, count, last, next);
  const out: MediaRecord[][] = new Array(groups);
  let q = 0;
  let split = false;
  for (let k = 0; k < n && (q < groups || split); k++) {
    const c = count[k];
    if (c < 2) continue;
    const g = c === 2 ? [inOrder[k], inOrder[next[k]]] : new Array<MediaRecord>(c);
    if (c > 2) for (let i = 0, j = k; i < c; i++, j = next[j]) g[i] = inOrder[j];
    let oneBody = true;
    for (let i = 1; i < c && oneBody; i++) oneBody = sameBody(g[0], g[i]);
    if (oneBody) out[q++] = sortedByPath(g);
    else {
      split = true;
      for (const shot of byBody(g)) if (shot.length > 1) out[q++] = sortedByPath(shot);
    }
  }
  out.length = q;
  // Shots split by body start where their first file stands, after shots that start earlier.
  if (split) out.sort((a, b) => firstPlace(inOrder, a) - firstPlace(inOrder, b));
  return out;
}

/** The files of one name and time split by camera body, each list in the order the files came. */
function byBody(files: MediaRecord[]): MediaRecord[][] {
  const shots: MediaRecord[][] = [];
  for (const f of files) {
    const shot = shots.find((s) => sameBody(s[0], f));
    if (shot) shot.push(f);
    else shots.push([f]);
  }
  return shots;
}

/** Where the earliest of a shot's files stands in the list. */
const firstPlace = (list: MediaRecord[], shot: MediaRecord[]) => Math.min(...shot.map((f) => list.indexOf(f)));

interface Shots {
  name: string[];
  captured: string[];
}

/**
 * The file names and times, read in one pass as lists of texts (see `readRows`). Serials and
 * models are read from the files only where a name and a time meet: the names and times
 * already tell nearly all files apart.
 */
function readShots(files: MediaRecord[]): Shots {
  // Copies of the list are lists of the right length.
  const name = files.slice() as unknown[] as string[];
  const captured = files.slice() as unknown[] as string[];
  for (let i = 0; i < files.length; i++) {
    const f = files[i];
    name[i] = f.fileName;
    captured[i] = f.captured ?? "";
  }
  return { name, captured };
}

/**
 * Marks in `timeHi` each file's run of files with one time text: the place of the run's first
 * file. False when the list is not in time order.
 */
function timeRuns(captured: string[]): boolean {
  const run = timeHi;
  run[0] = 0;
  for (let i = 1; i < captured.length; i++) {
    const c = captured[i];
    const p = captured[i - 1];
    if (c === p) run[i] = run[i - 1];
    else if (p > c) return false;
    else run[i] = i;
  }
  return true;
}

/**
 * Chains the files of each name and time (any case) as `duplicateGroups` says; answers how many
 * chains have two files or more. The files of a shot share a time, so only files in one run of a
 * time are compared, and a file alone at its time is a shot of its own without reading its name.
 * Only lists of texts are read here; the chains' bodies are compared after.
 */
function chainShots(shots: Shots, n: number, mask: number, count: Int32Array, last: Int32Array, next: Int32Array): number {
  const { name } = shots;
  const run = timeHi;
  let groups = 0;
  for (let k = 0; k < n; k++) {
    count[k] = 1;
    last[k] = k;
    next[k] = -1;
    const r = run[k];
    if ((k === 0 || run[k - 1] !== r) && (k + 1 === n || run[k + 1] !== r)) continue;
    const h = Math.imul(lowerHash(name[k], 0, name[k].length, FNV) ^ r, 16777619);
    rowHash[k] = h;
    for (let s = h & mask; ; s = (s + 1) & mask) {
      const e = table[s];
      if (e === 0) {
        table[s] = k + 1;
        break;
      }
      const j = e - 1;
      if (rowHash[j] !== h || run[j] !== r) continue;
      if (name[j] !== name[k] && name[j].toLowerCase() !== name[k].toLowerCase()) continue;
      count[k] = 0;
      next[last[j]] = k;
      last[j] = k;
      if (++count[j] === 2) groups++;
      break;
    }
  }
  return groups;
}

const sameBody = (a: MediaRecord, b: MediaRecord) => (a.serial ?? "") === (b.serial ?? "") && (a.model ?? "") === (b.model ?? "");

/** A short list sorted by path in place without the work lists a sort makes on every call. */
function sortedByPath(list: MediaRecord[]): MediaRecord[] {
  if (list.length > 16) return list.sort(byPath);
  for (let i = 1; i < list.length; i++) {
    const f = list[i];
    let j = i - 1;
    while (j >= 0 && list[j].path > f.path) {
      list[j + 1] = list[j];
      j--;
    }
    list[j + 1] = f;
  }
  return list;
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
  const at = dot + 1;
  if ((path.charCodeAt(at) | 32) !== 106 || (path.charCodeAt(at + 1) | 32) !== 112) return false;
  return n === 3 ? (path.charCodeAt(at + 2) | 32) === 103 : (path.charCodeAt(at + 2) | 32) === 101 && (path.charCodeAt(at + 3) | 32) === 103;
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

/** The extensions of NOT_RAW as numbers, one byte per lower-case letter. */
const NOT_RAW_CODES = new Set([...NOT_RAW].map((e) => extCode(e, -1)));

/** Up to four ASCII letters after `dot` as one number, lower-cased; -1 for longer or other extensions. */
function extCode(path: string, dot: number): number {
  const n = path.length - dot - 1;
  if (n < 1 || n > 4) return -1;
  let code = 0;
  for (let i = dot + 1; i < path.length; i++) {
    const c = path.charCodeAt(i) | 32;
    if (c < 97 || c > 122) return -1;
    code = code * 256 + c;
  }
  return code;
}

/** Whether two paths are alike in any case up to `aEnd` and `bEnd`. */
function sameInAnyCase(a: string, aEnd: number, b: string, bEnd: number): boolean {
  if (aEnd === bEnd) {
    let i = 0;
    for (; i < aEnd; i++) {
      let x = a.charCodeAt(i);
      let y = b.charCodeAt(i);
      if (x === y) continue;
      if (x > 127 || y > 127) break;
      if (x >= 65 && x <= 90) x += 32;
      if (y >= 65 && y <= 90) y += 32;
      if (x !== y) return false;
    }
    if (i === aEnd) return true;
  }
  return a.slice(0, aEnd).toLowerCase() === b.slice(0, bEnd).toLowerCase();
}

/** JPEGs beside a raw of the same name, in the list's order. */
export function jpegTwins(files: MediaRecord[]): string[] {
  const n = files.length;
  const mask = scratch(n);
  // The paths read in one pass as a list of texts (see `readRows`), with which files are clips.
  const paths = files.slice() as unknown[] as string[];
  const clip = kept;
  for (let i = 0; i < n; i++) {
    const f = files[i];
    paths[i] = f.path;
    clip[i] = isClip(f) ? 1 : 0;
  }
  return twinsOf(paths, clip, mask);
}

function twinsOf(paths: string[], clip: Int32Array, mask: number): string[] {
  const n = paths.length;
  // One pass over the paths: each name's stem number, and the JPEGs by it: the table holds the
  // last JPEG of each number, `next` the one before it (one more than its place; 0 for none).
  const next = orderA;
  const twin = orderB;
  let jpegs = 0;
  for (let i = 0; i < n; i++) {
    twin[i] = 0;
    const path = paths[i];
    const dot = extDot(path);
    const h = stemHash(path, dot);
    rowHash[i] = h;
    if (dot < 0 || !isJpegExt(path, dot)) continue;
    jpegs++;
    let s = h & mask;
    while (table[s] !== 0 && rowHash[table[s] - 1] !== h) s = (s + 1) & mask;
    next[i] = table[s];
    table[s] = i + 1;
  }
  if (!jpegs) return [];
  // Then only the files whose stem number a JPEG has are read again.
  let found = 0;
  for (let i = 0; i < n; i++) {
    if (clip[i]) continue;
    const h = rowHash[i];
    let s = h & mask;
    while (table[s] !== 0 && rowHash[table[s] - 1] !== h) s = (s + 1) & mask;
    if (table[s] === 0) continue;
    const path = paths[i];
    const dot = extDot(path);
    if (dot >= 0 && NOT_RAW_CODES.has(extCode(path, dot))) continue;
    const end = dot < 0 ? path.length : dot;
    for (let j = table[s] - 1; j >= 0; j = next[j] - 1) {
      const jpeg = paths[j];
      if (twin[j] || !sameInAnyCase(path, end, jpeg, extDot(jpeg))) continue;
      twin[j] = 1;
      found++;
    }
  }
  const out: string[] = new Array(found);
  for (let i = 0, q = 0; q < found; i++) if (twin[i]) out[q++] = paths[i];
  return out;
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
  const index = new Map<string, number>();
  const rows: DayRow[] = [];
  // A group's files per row, added to the row's camera counts once the group is through.
  const counts: number[] = [];
  for (const g of groups) {
    counts.fill(0);
    countDays(g.files, index, rows, counts, isPlaced);
    for (let k = 0; k < rows.length; k++) if (counts[k]) rows[k].cameras[g.label] = (rows[k].cameras[g.label] ?? 0) + counts[k];
  }
  return rows.sort((a, b) => (a.day < b.day ? -1 : a.day > b.day ? 1 : 0));
}

/**
 * Adds one group's files to the day rows. A loop of its own, so the engine optimizes it once
 * for every group rather than each group's run of it again inside the loop over the groups.
 */
function countDays(files: MediaRecord[], index: Map<string, number>, rows: DayRow[], counts: number[], isPlaced: (f: MediaRecord) => boolean): void {
  // Files of one day mostly follow each other, and `dayOf` gives one text per day.
  let lastDay: string | null = null;
  let k = 0;
  for (let i = 0; i < files.length; i++) {
    const f = files[i];
    const day = dayOf(f.captured);
    if (day !== lastDay) {
      let at = index.get(day);
      if (at === undefined) {
        at = rows.length;
        index.set(day, at);
        rows.push({ day, files: 0, cameras: {}, ownGps: 0, placed: 0, none: 0 });
        counts.push(0);
      }
      k = at;
      lastDay = day;
    }
    const r = rows[k];
    r.files++;
    counts[k]++;
    if (f.lat !== null && f.lon !== null) r.ownGps++;
    else if (isPlaced(f)) r.placed++;
    else r.none++;
  }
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
