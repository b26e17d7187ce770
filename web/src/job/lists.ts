// The job's records and the lists derived from them after every scan: photos and clips one per
// path, every file in time order, and the job files (the ones not left out).
import type { PhotoRecord } from "../client/answers/photos";
import { extDot, extKind, FNV, lowerHash, stemNumber, textHash } from "./textNumbers";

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

/** Capture time text (none first), then path: the order every list of the job is shown in. */
const byTimeThenPath = (a: MediaRecord, b: MediaRecord): number => {
  const ta = a.captured ?? "";
  const tb = b.captured ?? "";
  if (ta !== tb) return ta < tb ? -1 : 1;
  return a.path < b.path ? -1 : a.path > b.path ? 1 : 0;
};

/**
 * The job's lists in their plain form: a map per path and one sort. `jobLists` answers the same
 * lists; this form is what it falls back to, and what lists.test.ts holds it to.
 */
export function plainJobLists(photos: PhotoRecord[], clips: MediaRecord[], excluded: string[]): JobLists {
  const photoByPath = new Map<string, MediaRecord>();
  for (const p of photos) photoByPath.set(p.path, p);
  const clipByPath = new Map<string, MediaRecord>();
  for (const c of clips) clipByPath.set(c.path, c);
  const p = photoByPath.size === photos.length ? (photos as MediaRecord[]) : [...photoByPath.values()];
  const c = clipByPath.size === clips.length ? clips : [...clipByPath.values()];
  const all = p.slice();
  for (const clip of c) if (!photoByPath.has(clip.path)) all.push(clip);
  all.sort(byTimeThenPath);
  return { photos: p, clips: c, all, files: withoutExcluded(all, excluded) };
}

// `jobLists` below is `plainJobLists` made to leave no garbage behind. The scan answer it reads
// is fresh, so every collection while it runs copies the answer's records too; and a sort calling
// back for every pair of records costs more than the rest of the derived lists. On bench/page-job
// (50,000 stills) the plain form took the derived lists to 4.3-5.3 times the reading of the scan
// answers and this one, with the twins' table in copies.ts, to 3.0-3.2 (the target is 4).
//
// It works on whole numbers of at most 31 bits held in typed arrays kept from call to call: the
// engine keeps such numbers out of the collected heap even in code it has not optimized yet (a
// fresh scan answer brings new object shapes, so the first run after one often is), where a
// larger number or a fraction would be a garbage object each time it is computed or read. Each
// step is a function of one loop: the engine optimizes each as a whole after its first call.
let rowHash = new Int32Array(0);
let kept = new Int32Array(0);
let timeHi = new Int32Array(0);
let timeLo = new Int32Array(0);
let orderA = new Int32Array(0);
let orderB = new Int32Array(0);
let fileRows = new Int32Array(0);
/** Each row's stem number, name number and what it is (`ListFacts`). */
let stemOf = new Int32Array(0);
let nameOf = new Int32Array(0);
let kindOf = new Uint8Array(0);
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
    fileRows = new Int32Array(size);
    stemOf = new Int32Array(size);
    nameOf = new Int32Array(size);
    kindOf = new Uint8Array(size);
  }
  let places = 2048;
  while (places < 2 * n) places *= 2;
  if (table.length < places) table = new Int32Array(places);
  table.fill(0, 0, places);
  return places - 1;
}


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
 * One record per path (a later row for a path replacing an earlier one, a clip only where no
 * photo has its path: the still scan reads more of a file than the clip scan), sorted by capture
 * time text (none first), then by path, and the job files without the excluded paths; where no
 * path repeats, `photos` and `clips` are the lists given. The rows are told apart by a table of
 * their paths' numbers, put in time order by the digits of their times, and only the rows of one
 * time sorted by path; capture texts of mixed shapes take the plain form.
 */
export function jobLists(photos: PhotoRecord[], clips: MediaRecord[], excluded: string[]): JobLists {
  const rows = photos as MediaRecord[];
  const n = rows.length + clips.length;
  const mask = scratch(n);
  // A copy of the rows is a list of the right length: one for each row's path, time and name.
  const paths = rows.concat(clips) as unknown[] as string[];
  const times = rows.concat(clips) as unknown[] as (string | null)[];
  const names = rows.concat(clips) as unknown[] as string[];
  readRows(rows, clips, paths, times, names);
  const dupes = keepOnePerPath(paths, times, names, rows.length, mask);
  // Where no row is left out, the times read with the paths are the kept rows' times.
  const m = allKept ? (timesRead ? n : -1) : readTimes(times, n);
  if (m < 0) return plainJobLists(photos, clips, excluded);
  keptRows(n);
  const order = rowsByTime(m);
  sortSameTimes(order, m, paths);
  const all = recordsInOrder(rows, clips, order, m);
  const files = excluded.length ? withoutExcludedRows(all, excluded, order, paths) : all;
  noteRows(all, order, n);
  if (files !== all) noteRows(files, fileRows, n);
  return {
    photos: dupes & 1 ? onePerPath(rows) : rows,
    clips: dupes & 2 ? onePerPath(clips) : clips,
    all,
    files,
  };
}

// The steps after the lists read every job file again: its camera, day, name, path, position.
// Read in time order, the files' records and their texts are met all over the heap, where the
// scan answer put them in the order it named them; past the processor's own cache each is a
// wait for memory, so the time per file grew with the job (bench/page-job: 7.7 times the files
// took the twins 30 times as long, the day rows 32 times). Here each row's name, stem and time
// are read with its path, where they lie beside it, and kept as numbers for each list made
// here; the steps after take them from there (`factsOf`) and read the records that are left
// to read in the order they lie. On bench/page-job's 54,000 files (the fastest of 21 rounds)
// the twins went from 15.9 to 1.4 ms, the copies from 10.3 to 3.0, the day rows from 12.5 to
// 1.8, the camera groups from 15.4 to 7.7 and the counts from 2.0 to 0.7, for 4 ms more here
// (26 to 30). From 7,000 files to 54,000 the derived lists now grow 1.0 to 1.3 times as much as
// reading the answers does, where they grew 1.3 to 1.45 times as much.

/**
 * What the lists answered here know of their files: their records in the order the scan
 * answered them (in `records` from `from` on) and the place of each in the list (`at`), and
 * for each place its capture time as `timeHi` and `timeLo` hold it, what it is (`kind`) and,
 * for the lists `jobLists` answers, the numbers of its stem and name (`stemNumber`, and
 * `lowerHash` of the file name). `byDay` where the times' first eight digits are their day
 * ("YYYY:MM:DD" or with "-"), so `hi[k]` is one more than the day's number (0 for no time).
 */
export interface ListFacts {
  /** The records from `from` on. */
  records: MediaRecord[];
  from: number;
  at: Int32Array;
  hi: Int32Array;
  lo: Int32Array;
  /** 1 a clip, 2 a file with its own position, and `extKind` of its path times 4. */
  kind: Uint8Array;
  stem: Int32Array | null;
  name: Int32Array | null;
  byDay: boolean;
}
const listFacts = new WeakMap<readonly MediaRecord[], ListFacts>();

/** Whether the capture texts' shape starts with its day as "YYYY:MM:DD" (or with "-"), the first eight of its digits. */
function dayLeads(): boolean {
  if (hiDigits !== 8 || shape.length < 10) return false;
  for (let i = 0; i < 10; i++) {
    const c = shape.charCodeAt(i);
    if (i === 4 || i === 7 ? c !== 58 && c !== 45 : c < 48 || c > 57) return false;
  }
  return true;
}

/**
 * Notes the facts of `list`, made of the rows `listRows` (in its order) of the `n` rows of this
 * `jobLists` call; `kept` takes each row's place in it (one more than it; 0 for none).
 */
function noteRows(list: MediaRecord[], listRows: Int32Array, n: number): void {
  const m = list.length;
  kept.fill(0, 0, n);
  const hi = new Int32Array(m);
  const lo = new Int32Array(m);
  const stem = new Int32Array(m);
  const name = new Int32Array(m);
  const kind = new Uint8Array(m);
  for (let k = 0; k < m; k++) {
    const row = listRows[k];
    kept[row] = k + 1;
    hi[k] = timeHi[row];
    lo[k] = timeLo[row];
    stem[k] = stemOf[row];
    name[k] = nameOf[row];
    kind[k] = kindOf[row];
  }
  const at = new Int32Array(m);
  const records = list.slice();
  for (let i = 0, q = 0; i < n; i++) {
    const k = kept[i] - 1;
    if (k < 0) continue;
    at[q] = k;
    records[q++] = list[k];
  }
  noteFacts(list, { records, from: 0, at, hi, lo, kind, stem, name, byDay: !shape || dayLeads() });
}

/** Notes the facts of `list`, a list in time order. */
export function noteFacts(list: MediaRecord[], facts: ListFacts): void {
  listFacts.set(list, facts);
}

/**
 * The facts of a list that `jobLists` or `cameraGroups` made (in time order), where every place
 * still holds the record it was given; else null. A loop over `at[j]` for each `j` reads the
 * same files as one over the list, each once.
 */
export function factsOf(list: readonly MediaRecord[]): ListFacts | null {
  const s = listFacts.get(list);
  if (!s || s.at.length !== list.length) return null;
  const { records, from, at } = s;
  for (let j = 0; j < at.length; j++) {
    if (list[at[j]] !== records[from + j]) {
      listFacts.delete(list);
      return null;
    }
  }
  return s;
}

const recordAt = (photos: MediaRecord[], clips: MediaRecord[], i: number) => (i < photos.length ? photos[i] : clips[i - photos.length]);

/**
 * Each row's path and time, read in one pass. The steps after it read only these lists of
 * texts, whose shapes never change, so the engine's optimized code for them outlives the scan
 * answer's objects, whose shapes are made anew with every answer.
 */
function readRows(photos: MediaRecord[], clips: MediaRecord[], paths: string[], times: (string | null)[], names: string[]): void {
  for (let i = 0; i < photos.length; i++) {
    const r = photos[i];
    paths[i] = r.path;
    times[i] = r.captured;
    names[i] = r.fileName;
    kindOf[i] = kindBits(r);
  }
  const at = photos.length;
  for (let i = 0; i < clips.length; i++) {
    const r = clips[i];
    paths[at + i] = r.path;
    times[at + i] = r.captured;
    names[at + i] = r.fileName;
    kindOf[at + i] = kindBits(r);
  }
}

/** A clip (1), and a file with its own position (2): `ListFacts.kind`. */
const kindBits = (r: MediaRecord) => (r.kind === "video" ? 1 : 0) | (r.lat !== null && r.lon !== null ? 2 : 0);

/** Whether no row was left out for another of its path, and whether every row's time was read (`keepOnePerPath`). */
let allKept = true;
let timesRead = true;

/**
 * Marks in `kept` the row kept for each path (0 for a row another replaces), with each row's path
 * number in `rowHash` and the kept row of each path in the table; says which kinds had two rows
 * for one path (1 photos, 2 clips). Photo rows come first, so a clip row finding a photo of its
 * path is dropped, and the photo marked (3) so a second such clip still counts as a clip twice.
 */
function keepOnePerPath(paths: string[], times: (string | null)[], names: string[], nPhotos: number, mask: number): number {
  let dupes = 0;
  allKept = true;
  timesRead = true;
  shape = "";
  for (let i = 0; i < paths.length; i++) {
    const path = paths[i];
    const h = textHash(path, FNV);
    rowHash[i] = h;
    kept[i] = 1;
    // The row's other texts are read while its path is in the processor's cache: they lie beside
    // it, and the steps after the lists would read each of them once more (see `ListFacts`).
    const dot = extDot(path);
    stemOf[i] = stemNumber(path, dot);
    kindOf[i] |= extKind(path, dot) << 2;
    const name = names[i];
    nameOf[i] = lowerHash(name, 0, name.length);
    if (timesRead && !readTime(times[i], i)) timesRead = false;
    for (let s = h & mask; ; s = (s + 1) & mask) {
      const e = table[s];
      if (e === 0) {
        table[s] = i + 1;
        break;
      }
      const j = e - 1;
      if (rowHash[j] !== h || paths[j] !== path) continue;
      allKept = false;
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

/** `all` without the excluded paths, their rows in `fileRows`. A path's number tells most files apart from them without reading the path again. */
function withoutExcludedRows(all: MediaRecord[], excluded: string[], order: Int32Array, paths: string[]): MediaRecord[] {
  const numbers = new Set<number>();
  for (const p of excluded) numbers.add(textHash(p, FNV));
  const out = new Set(excluded);
  const files = all.slice();
  let q = 0;
  for (let k = 0; k < all.length; k++) {
    const row = order[k];
    if (numbers.has(rowHash[row]) && out.has(paths[row])) continue;
    fileRows[q] = row;
    files[q++] = all[k];
  }
  files.length = q;
  return files;
}

function withoutExcluded(all: MediaRecord[], excluded: string[]): MediaRecord[] {
  if (!excluded.length) return all;
  const out = new Set(excluded);
  return all.filter((f) => !out.has(f.path));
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
