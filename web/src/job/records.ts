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
  // Spreading a row read from JSON costs several times the row itself in garbage; copying it
  // with Object.assign does not. A "__proto__" key in the answer would set the copy's prototype
  // there, so such a row is spread.
  const extra = { kind: "video", keywords: [], caption: null, hasBackup: false };
  if (Object.prototype.hasOwnProperty.call(row, "__proto__")) return { ...row, ...extra } as MediaRecord;
  return Object.assign({}, row, extra) as MediaRecord;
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

// The lists below sort numbers packed as `key * SLOT + index` in a Float64Array, which the engine
// sorts natively without calling back into script and without a garbage object per file. A key
// below 2^32 and an index below 2^21 stay exact in a double.
const SLOT = 2 ** 21;
let scratchA = new Float64Array(0);
let scratchB = new Float64Array(0);
let scratchI = new Int32Array(0);
let scratchH = new Int32Array(0);
let scratchT = new Int32Array(0);

/** The work lists of numbers and places, at least `n` long, kept from call to call and outside the collected heap. */
function scratch(n: number): void {
  if (scratchA.length >= n) return;
  const size = Math.max(n, Math.ceil(scratchA.length * 1.5), 1024);
  scratchA = new Float64Array(size);
  scratchB = new Float64Array(size);
  scratchI = new Int32Array(size);
  scratchH = new Int32Array(size);
  scratchT = new Int32Array(size);
}

/** A 32-bit number for a whole text, made without a new string. */
function textHash(s: string, h: number): number {
  for (let i = 0; i < s.length; i++) h = Math.imul(h ^ s.charCodeAt(i), 16777619);
  return h;
}

const FNV = 2166136261;

/**
 * The capture texts' shape: every text of a list has the same length, a digit where the first
 * text has one and the first text's character everywhere else ("2026:05:01 10:00:00"). Then
 * the order of the texts is the order of the numbers their digits make.
 */
let shape = "";

/** The number of a capture text of the list's shape, -1 for none, -2 for a text of another shape. */
function timeNumber(t: string | null | undefined): number {
  if (!t) return -1;
  if (t.length !== shape.length) {
    if (shape) return -2;
    shape = t;
  }
  let n = 0;
  let digits = 0;
  for (let i = 0; i < t.length; i++) {
    const c = t.charCodeAt(i);
    const d = c - 48;
    const want = shape.charCodeAt(i) - 48;
    if (want >= 0 && want <= 9) {
      if (d < 0 || d > 9) return -2;
      n = n * 10 + d;
      digits++;
    } else if (c !== want + 48) return -2;
  }
  // More than 15 digits would no longer be exact in a double.
  return digits > 15 ? -2 : n;
}

/**
 * One record per path (photos first, a later row for a path replacing an earlier one, a clip
 * only where no photo has its path), sorted by capture time text (none first), then by path.
 * On a card of 50,000 stills a table of the paths, or a sort calling back for every pair of
 * records, costs several times the reading of the scan answers, most of it in the garbage
 * collector; so the paths are told apart by a sorted list of their numbers, the times ordered by
 * their digits, and only the files of one second are sorted by path.
 */
export function jobLists(photos: PhotoRecord[], clips: MediaRecord[], excluded: string[]): JobLists {
  const rows = photos as MediaRecord[];
  const n = rows.length + clips.length;
  if (n >= SLOT) return jobListsByText(rows, clips, excluded);
  // Each step is a function of one loop: the engine optimizes each as a whole after its first
  // call, where one function of many loops runs its later loops unoptimized for several calls.
  scratch(2 * n);
  hashPaths(rows, clips);
  const dupes = dropSamePaths(rows, clips, n);
  const m = readTimes(rows, clips, n);
  if (m < 0) return jobListsByText(rows, clips, excluded);
  rankTimes(m);
  const order = scratchB.subarray(0, m);
  order.sort();
  rowsInOrder(n, m);
  sortSameSeconds(rows, clips, n, m);
  const all = recordsInOrder(rows, clips, n, m);
  return {
    photos: dupes & 1 ? onePerPath(rows) : rows,
    clips: dupes & 2 ? onePerPath(clips) : clips,
    all,
    files: excluded.length ? withoutExcludedRows(all, excluded, n) : all,
  };
}

const recordAt = (photos: MediaRecord[], clips: MediaRecord[], i: number) => (i < photos.length ? photos[i] : clips[i - photos.length]);

/** Each row's path number in `scratchH`, and packed with the row's place in `scratchA`. */
function hashPaths(photos: MediaRecord[], clips: MediaRecord[]): void {
  const n = photos.length + clips.length;
  for (let i = 0; i < n; i++) {
    const h = textHash(recordAt(photos, clips, i).path, FNV);
    scratchH[i] = h;
    scratchA[i] = (h >>> 0) * SLOT + i;
  }
  scratchA.subarray(0, n).sort();
}

/**
 * Marks with -1 in `scratchI` every row that another row of its path replaces; says which kinds
 * had two rows for one path (1 photos, 2 clips).
 */
function dropSamePaths(photos: MediaRecord[], clips: MediaRecord[], n: number): number {
  const keys = scratchA;
  scratchI.fill(0, 0, n);
  let dupes = 0;
  for (let i = 0; i < n; ) {
    const h = Math.floor(keys[i] / SLOT);
    let j = i + 1;
    while (j < n && Math.floor(keys[j] / SLOT) === h) j++;
    if (j - i > 1) dupes |= dropSamePath(photos, clips, keys, i, j, scratchI);
    i = j;
  }
  return dupes;
}

/**
 * The kept rows' time numbers in `scratchB` and their row numbers in `scratchI`, in row order;
 * how many, or -1 when the times are texts of mixed shapes.
 */
function readTimes(photos: MediaRecord[], clips: MediaRecord[], n: number): number {
  shape = "";
  let m = 0;
  for (let i = 0; i < n; i++) {
    if (scratchI[i] < 0) continue;
    const t = timeNumber(recordAt(photos, clips, i).captured);
    if (t === -2) return -1;
    scratchB[m] = t;
    scratchI[m++] = i;
  }
  return m;
}

/** Replaces each time number in `scratchB` by its rank among the distinct times, packed with its place. */
function rankTimes(m: number): void {
  const distinct = scratchA.subarray(0, m);
  distinct.set(scratchB.subarray(0, m));
  distinct.sort();
  let u = 0;
  for (let i = 0; i < m; i++) if (i === 0 || distinct[i] !== distinct[u - 1]) distinct[u++] = distinct[i];
  let last = NaN;
  let lastRank = 0;
  for (let i = 0; i < m; i++) {
    const t = scratchB[i];
    if (t !== last) {
      let lo = 0;
      let hi = u - 1;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (distinct[mid] < t) lo = mid + 1;
        else hi = mid;
      }
      last = t;
      lastRank = lo;
    }
    scratchB[i] = lastRank * SLOT + i;
  }
}

/** The row numbers in time order, from `n` on in `scratchH` (the rows' path numbers stay below `n`). */
function rowsInOrder(n: number, m: number): void {
  for (let k = 0; k < m; k++) scratchH[n + k] = scratchI[scratchB[k] % SLOT];
}

/** Sorts the rows of each second by path. */
function sortSameSeconds(photos: MediaRecord[], clips: MediaRecord[], n: number, m: number): void {
  const order = scratchB;
  for (let k = 0; k < m; ) {
    const rank = Math.floor(order[k] / SLOT);
    let e = k + 1;
    while (e < m && Math.floor(order[e] / SLOT) === rank) e++;
    if (e - k > 1) sortRowsByPath(scratchH, scratchT, n + k, n + e, photos, clips);
    k = e;
  }
}

/** The records in time order. Copying the rows gives a list of the right length, filled in order. */
function recordsInOrder(photos: MediaRecord[], clips: MediaRecord[], n: number, m: number): MediaRecord[] {
  const all = photos.concat(clips);
  for (let k = 0; k < m; k++) all[k] = recordAt(photos, clips, scratchH[n + k]);
  all.length = m;
  return all;
}

/** `all` without the excluded paths. A path's number tells most files apart from them without reading the path again. */
function withoutExcludedRows(all: MediaRecord[], excluded: string[], n: number): MediaRecord[] {
  const numbers = new Set<number>();
  for (const p of excluded) numbers.add(textHash(p, FNV));
  const out = new Set(excluded);
  const files = all.slice();
  let q = 0;
  for (let k = 0; k < all.length; k++) {
    const f = all[k];
    if (numbers.has(scratchH[scratchH[n + k]]) && out.has(f.path)) continue;
    files[q++] = f;
  }
  files.length = q;
  return files;
}

/**
 * Sorts the row numbers `rows[from]` up to `rows[to]` by their rows' paths, merging through
 * `tmp`: no call per comparison and no garbage.
 */
function sortRowsByPath(rows: Int32Array, tmp: Int32Array, from: number, to: number, photos: MediaRecord[], clips: MediaRecord[]): void {
  if (to - from <= 12) {
    for (let i = from + 1; i < to; i++) {
      const r = rows[i];
      const path = recordAt(photos, clips, r).path;
      let j = i - 1;
      while (j >= from && recordAt(photos, clips, rows[j]).path > path) {
        rows[j + 1] = rows[j];
        j--;
      }
      rows[j + 1] = r;
    }
    return;
  }
  const mid = (from + to) >> 1;
  sortRowsByPath(rows, tmp, from, mid, photos, clips);
  sortRowsByPath(rows, tmp, mid, to, photos, clips);
  if (recordAt(photos, clips, rows[mid - 1]).path <= recordAt(photos, clips, rows[mid]).path) return;
  let a = from;
  let b = mid;
  let o = from;
  while (a < mid && b < to) {
    tmp[o++] = recordAt(photos, clips, rows[b]).path < recordAt(photos, clips, rows[a]).path ? rows[b++] : rows[a++];
  }
  while (a < mid) tmp[o++] = rows[a++];
  while (b < to) tmp[o++] = rows[b++];
  for (let k = from; k < to; k++) rows[k] = tmp[k];
}


/**
 * Among rows whose paths got one number (`keys` from `from` to `to`, in row order), marks in
 * `keep` with -1 every row that another row of its path replaces (a later photo row, else a
 * later clip row), and says which kinds had two rows for one path (1 photos, 2 clips).
 */
function dropSamePath(
  photos: MediaRecord[], clips: MediaRecord[], keys: Float64Array, from: number, to: number, keep: Int32Array,
): number {
  const nPhotos = photos.length;
  let out = 0;
  const rowAt = (k: number) => keys[k] % SLOT;
  const pathOf = (i: number) => (i < nPhotos ? photos[i] : clips[i - nPhotos]).path;
  const done = new Set<number>();
  for (let a = from; a < to; a++) {
    if (done.has(a)) continue;
    const path = pathOf(rowAt(a));
    let pick = -1;
    let lastRow = -1;
    let photoRows = 0;
    let clipRows = 0;
    for (let b = a; b < to; b++) {
      const i = rowAt(b);
      if (done.has(b) || pathOf(i) !== path) continue;
      done.add(b);
      keep[i] = -1;
      lastRow = i;
      if (i < nPhotos) {
        photoRows++;
        pick = i;
      } else clipRows++;
    }
    keep[pick >= 0 ? pick : lastRow] = 0;
    if (photoRows > 1) out |= 1;
    if (clipRows > 1) out |= 2;
  }
  return out;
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
    scratchI[i] = last.id;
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
  countParts(files, byId);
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
    const s = byId[scratchI[i]];
    const g = s.into ?? s;
    const p = g.days ? scratchH[i] : 0;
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
 * split at clock days, each file's part goes in `scratchH`: the part after the last day that
 * is not later than the file's own, 0 before the first.
 */
function countParts(files: MediaRecord[], byId: Group[]): void {
  let split = false;
  for (const s of byId) {
    if ((s.into ?? s).days) split = true;
    else s.partCounts[0] = s.count;
  }
  if (!split) return;
  for (const s of byId) if ((s.into ?? s).days) s.partCounts = new Array((s.into ?? s).days!.length + 1).fill(0);
  for (let i = 0; i < files.length; i++) {
    const s = byId[scratchI[i]];
    const days = (s.into ?? s).days;
    if (!days) continue;
    const day = dayOf(files[i].captured);
    let part = 0;
    while (part < days.length && days[part] <= day) part++;
    scratchH[i] = part;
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
 * and time. Each file's number for these is packed with its place and the list sorted, so the
 * files of one shot stand together without a table; files whose numbers meet are compared
 * again. The groups come in the order of their first file in time order.
 */
export function duplicateGroups(files: MediaRecord[]): MediaRecord[][] {
  let inOrder = files;
  for (let i = 1; i < files.length; i++) {
    if (byTime(files[i - 1], files[i]) > 0) {
      inOrder = files.slice().sort(byTime);
      break;
    }
  }
  const n = inOrder.length;
  if (n < 2) return [];
  if (n >= SLOT) return duplicateGroupsByTable(inOrder);
  scratch(n);
  const keys = scratchA.subarray(0, n);
  for (let k = 0; k < n; k++) keys[k] = (shotHash(inOrder[k]) >>> 0) * SLOT + k;
  keys.sort();
  const found: MediaRecord[][] = [];
  const places: number[] = [];
  for (let i = 0; i < n; ) {
    const h = Math.floor(keys[i] / SLOT);
    let j = i + 1;
    while (j < n && Math.floor(keys[j] / SLOT) === h) j++;
    if (j - i > 1) addSameShots(inOrder, keys, i, j, found, places);
    i = j;
  }
  // Each group's first place packed with its index in `found`, to give them in time order.
  const count = found.length;
  for (let k = 0; k < count; k++) scratchB[k] = places[k] * SLOT + k;
  const order = scratchB.subarray(0, count);
  order.sort();
  const out: MediaRecord[][] = new Array(count);
  for (let k = 0; k < count; k++) out[k] = sortedByPath(found[order[k] % SLOT]);
  return out;
}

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

function shotHash(f: MediaRecord): number {
  const name = f.fileName;
  const h = textHash(f.model ?? "", textHash(f.serial ?? "", lowerHash(name, 0, name.length, FNV)));
  return textHash(f.captured ?? "", h);
}

const sameShot = (a: MediaRecord, b: MediaRecord) =>
  (a.captured ?? "") === (b.captured ?? "") && (a.serial ?? "") === (b.serial ?? "") && (a.model ?? "") === (b.model ?? "") &&
  (a.fileName === b.fileName || a.fileName.toLowerCase() === b.fileName.toLowerCase());

/**
 * Adds to `found` the groups of two or more among files whose numbers are one (`keys` from
 * `from` to `to`, in place order), and each group's first place to `places`.
 */
function addSameShots(files: MediaRecord[], keys: Float64Array, from: number, to: number, found: MediaRecord[][], places: number[]): void {
  const first = files[keys[from] % SLOT];
  let all = true;
  for (let k = from + 1; k < to && all; k++) all = sameShot(first, files[keys[k] % SLOT]);
  if (all) {
    const g = to - from === 2 ? [first, files[keys[from + 1] % SLOT]] : [];
    for (let k = from + g.length; k < to; k++) g.push(files[keys[k] % SLOT]);
    found.push(g);
    places.push(keys[from] % SLOT);
    return;
  }
  // Two shots whose numbers meet: rare, so a list searched in turn.
  const shots: { place: number; files: MediaRecord[] }[] = [];
  for (let k = from; k < to; k++) {
    const f = files[keys[k] % SLOT];
    const shot = shots.find((s) => sameShot(s.files[0], f));
    if (shot) shot.files.push(f);
    else shots.push({ place: keys[k] % SLOT, files: [f] });
  }
  for (const s of shots) {
    if (s.files.length < 2) continue;
    found.push(s.files);
    places.push(s.place);
  }
}

/** The same groups for more files than the packed numbers hold. */
function duplicateGroupsByTable(inOrder: MediaRecord[]): MediaRecord[][] {
  type Shot = { first: number; files: MediaRecord[] };
  const by = new Map<number, Shot[]>();
  const out: Shot[] = [];
  inOrder.forEach((f, i) => {
    const h = shotHash(f);
    let shots = by.get(h);
    if (!shots) by.set(h, (shots = []));
    const g = shots.find((l) => sameShot(l.files[0], f));
    if (!g) shots.push({ first: i, files: [f] });
    else {
      if (g.files.length === 1) out.push(g);
      g.files.push(f);
    }
  });
  return out.sort((a, b) => a.first - b.first).map((g) => g.files.sort(byPath));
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
  // The JPEGs' places by the number of their name's stem.
  const jpegs = new Map<number, number | number[]>();
  for (let i = 0; i < files.length; i++) {
    const path = files[i].path;
    const dot = extDot(path);
    if (dot < 0 || !isJpegExt(path, dot)) continue;
    const h = stemHash(path, dot);
    const had = jpegs.get(h);
    if (had === undefined) jpegs.set(h, i);
    else if (typeof had === "number") jpegs.set(h, [had, i]);
    else had.push(i);
  }
  if (!jpegs.size) return [];
  let twins: Uint8Array | null = null;
  for (let i = 0; i < files.length; i++) {
    const f = files[i];
    if (isClip(f)) continue;
    const path = f.path;
    const dot = extDot(path);
    const found = jpegs.get(stemHash(path, dot));
    if (found === undefined) continue;
    if (dot >= 0 && NOT_RAW_CODES.has(extCode(path, dot))) continue;
    const end = dot < 0 ? path.length : dot;
    for (let k = 0, count = typeof found === "number" ? 1 : found.length; k < count; k++) {
      const j = typeof found === "number" ? found : found[k];
      const jpeg = files[j].path;
      if (!sameInAnyCase(path, end, jpeg, extDot(jpeg))) continue;
      twins ??= new Uint8Array(files.length);
      twins[j] = 1;
    }
  }
  const out: string[] = [];
  if (twins) for (let i = 0; i < files.length; i++) if (twins[i]) out.push(files[i].path);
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
    const files = g.files;
    for (let i = 0; i < files.length; i++) {
      const f = files[i];
      const day = dayOf(f.captured);
      let k = index.get(day);
      if (k === undefined) {
        k = rows.length;
        index.set(day, k);
        rows.push({ day, files: 0, cameras: {}, ownGps: 0, placed: 0, none: 0 });
        counts.push(0);
      }
      const r = rows[k];
      r.files++;
      counts[k]++;
      if (f.lat !== null && f.lon !== null) r.ownGps++;
      else if (isPlaced(f)) r.placed++;
      else r.none++;
    }
    for (let k = 0; k < rows.length; k++) if (counts[k]) rows[k].cameras[g.label] = (rows[k].cameras[g.label] ?? 0) + counts[k];
  }
  return rows.sort((a, b) => (a.day < b.day ? -1 : a.day > b.day ? 1 : 0));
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
