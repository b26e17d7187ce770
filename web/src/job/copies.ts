// Copies and twins among the job files: the same shot found in more than one folder (a card
// offloaded twice, a backup scanned with it), and the JPEGs a camera wrote beside its raws.
import { factsOf, isClip, type ListFacts, type MediaRecord } from "./lists";
import { extDot, extKind, lowerHash, sameInAnyCase, stemNumber as stemOfPath } from "./textNumbers";

const timeOf = (f: MediaRecord) => f.captured ?? "";
const byTime = (a: MediaRecord, b: MediaRecord) => {
  const ta = timeOf(a);
  const tb = timeOf(b);
  return ta === tb ? 0 : ta < tb ? -1 : 1;
};
const byPath = (a: MediaRecord, b: MediaRecord) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0);

/**
 * Groups of two or more job files that are the same shot: file name (any case), serial, model
 * and time. Each group is in path order, so its first file is the one kept; the groups come in
 * the order of their first file in time order.
 */
export function duplicateGroups(files: MediaRecord[]): MediaRecord[][] {
  // The job's lists are in time order and their records read in the order they lie in memory
  // (see lists.ts); another list already in time order is taken as it is, else through a stable sort.
  const facts = factsOf(files);
  const groups = facts ? shotsInScanOrder(files, facts) : (shotsInTimeOrder(files) ?? shotsInTimeOrder(files.slice().sort(byTime))!);
  for (let k = 0; k < groups.length; k++) inPathOrder(groups[k]);
  return groups;
}

/**
 * The shots of two or more files among files in time order, or null when the files are not in
 * time order: the times are read once, for the order and for the runs of one time together.
 */
function shotsInTimeOrder(files: MediaRecord[]): MediaRecord[][] | null {
  shotScratch(files.length);
  const groups: MediaRecord[][] = [];
  // The copies of a shot share its time, so only the files of one time are compared.
  for (let i = 0; i < files.length; ) {
    const time = timeOf(files[i]);
    let end = i + 1;
    for (; end < files.length; end++) {
      const t = timeOf(files[end]);
      if (t === time) continue;
      if (t < time) return null;
      break;
    }
    if (end - i > 1) shotsOfOneTime(files, i, end, groups);
    i = end;
  }
  return groups;
}

/**
 * Sorts a shot's files by path, in place and stably. A shot mostly has two or three files, which
 * are put in order by hand: the engine's sort makes close to a kilobyte of work lists a call,
 * 1.8 MB for the 2,000 shots of bench/page-job, garbage that on a fresh scan answer makes a collection copy
 * the answer's records as well.
 */
function inPathOrder(files: MediaRecord[]): void {
  if (files.length > 8) {
    files.sort(byPath);
    return;
  }
  for (let i = 1; i < files.length; i++) {
    const f = files[i];
    let j = i - 1;
    while (j >= 0 && files[j].path > f.path) {
      files[j + 1] = files[j];
      j--;
    }
    files[j + 1] = f;
  }
}

// The shots of one time are told apart by a number for each lower-cased name in a table of whole
// numbers, not by a lower-cased copy of each name in a map: on a fresh scan answer every
// collection copies the answer's records as well. Only names whose numbers meet are compared.
// With the shots' lists made at their full length and put in order by hand (below), the copies of
// bench/page-job's 54,000 files leave 0.2 MB of garbage where they left 2.2 MB, and no longer
// bring on the two collections of the answer that cost 40-60 ms.
let nameNumber = new Int32Array(0);
/** The first file of each file's shot (one more than its place), and the next shot of the same name number after a shot's first file. */
let shotOf = new Int32Array(0);
let nextShot = new Int32Array(0);
let shotSize = new Int32Array(0);
let shotTable = new Int32Array(0);

function shotScratch(n: number): void {
  if (nameNumber.length >= n) return;
  const size = Math.max(n, Math.ceil(nameNumber.length * 1.5), 1024);
  nameNumber = new Int32Array(size);
  shotOf = new Int32Array(size);
  nextShot = new Int32Array(size);
  shotSize = new Int32Array(size);
}

/**
 * Adds to `groups` the shots of two or more files among `files[from]` up to `files[to]`, in the
 * order of their first file, each in the files' order: a shot's group is made where its first
 * file is met, at its full length (`shotSize` of its first file then holds the group's number,
 * below zero, and `nextShot` the files put in).
 */
function groupShots(files: MediaRecord[], from: number, to: number, groups: MediaRecord[][]): void {
  for (let i = from; i < to; i++) {
    const lead = shotOf[i] - 1;
    let group = shotSize[lead];
    if (group === 1) continue;
    if (group > 1) {
      groups.push(new Array<MediaRecord>(group));
      shotSize[lead] = group = -groups.length;
      nextShot[lead] = 0;
    }
    groups[-group - 1][nextShot[lead]++] = files[i];
  }
}

/** Adds to `groups` the shots of two or more among `files[from]` up to `files[to]`, all of one time, in the order of their first file. */
function shotsOfOneTime(files: MediaRecord[], from: number, to: number, groups: MediaRecord[][]): void {
  const mask = emptyShotTable(to - from);
  let repeated = false;
  for (let i = from; i < to; i++) {
    const f = files[i];
    if (intoShot(files, i, lowerHash(f.fileName, 0, f.fileName.length), mask, f, null, null)) repeated = true;
  }
  if (repeated) groupShots(files, from, to, groups);
}

/** Empties the shots' table for `n` files: at least twice `n` places, a power of two. Its mask. */
function emptyShotTable(n: number): number {
  let places = 16;
  while (places < 2 * n) places *= 2;
  if (shotTable.length < places) shotTable = new Int32Array(places);
  shotTable.fill(0, 0, places);
  return places - 1;
}

/**
 * Puts `files[i]`, whose shot number is `h`, in its shot: that of the first file in the table's
 * chain of `h` with the same body and the same name in any case (and, given the times `hi` and
 * `lo` of the lists, the same time), else a shot of its own. Whether it joined one. `f` is the
 * record where the caller read it already; else it is read only once a file of its number (and
 * time) is met.
 */
function intoShot(files: MediaRecord[], i: number, h: number, mask: number, f: MediaRecord | undefined, hi: Int32Array | null, lo: Int32Array | null): boolean {
  nameNumber[i] = h;
  let s = h & mask;
  while (shotTable[s] !== 0 && nameNumber[shotTable[s] - 1] !== h) s = (s + 1) & mask;
  for (let k = shotTable[s] - 1; k >= 0; k = nextShot[k] - 1) {
    if (hi && (hi[k] !== hi[i] || lo![k] !== lo![i])) continue;
    f ??= files[i];
    const other = files[k];
    if (sameBody(other, f) && sameInAnyCase(other.fileName, other.fileName.length, f.fileName, f.fileName.length)) {
      shotOf[i] = k + 1;
      shotSize[k]++;
      return true;
    }
  }
  // A shot of its own: the newest first file of its number leads the table's chain.
  shotOf[i] = i + 1;
  shotSize[i] = 1;
  nextShot[i] = shotTable[s];
  shotTable[s] = i + 1;
  return false;
}

/**
 * The shots of two or more files of a list the job's lists made, its files read in the order of
 * their records (see lists.ts), each time as the lists read it. A shot's files share their time,
 * so a shot is known by its time and name: one table of the numbers of both holds the shots as
 * their first files are read. The groups are then made as for the files of one time (`groupShots`), in the
 * order of their first file in the list, each file in the list's order: the order the files are
 * read in changes nothing of them.
 */
function shotsInScanOrder(files: MediaRecord[], { at: order, hi, lo, name: names }: ListFacts): MediaRecord[][] {
  const n = files.length;
  shotScratch(n);
  const mask = emptyShotTable(n);
  let repeated = false;
  for (let j = 0; j < n; j++) {
    const i = order[j];
    // The record is read only where another file has the shot's number, unless the lists have no number for its name.
    const f = names ? undefined : files[i];
    const nameNo = f ? lowerHash(f.fileName, 0, f.fileName.length) : names![i];
    const h = Math.imul(Math.imul(nameNo ^ hi[i], 16777619) ^ lo[i], 16777619);
    if (intoShot(files, i, h, mask, f, hi, lo)) repeated = true;
  }
  const groups: MediaRecord[][] = [];
  if (repeated) groupShots(files, 0, n, groups);
  return groups;
}

const sameBody = (a: MediaRecord, b: MediaRecord) => (a.serial ?? "") === (b.serial ?? "") && (a.model ?? "") === (b.model ?? "");

/** Every copy but the one whose path sorts first in each group. */
export const extraCopies = (groups: MediaRecord[][]): string[] => groups.flatMap((g) => g.slice(1).map((f) => f.path));

// --- raw + JPEG twins ---
//
// Finding the twins makes no string per file: a lower-cased copy of each of 50,000 paths is
// garbage the moment it is compared, and on a fresh scan answer every collection of it copies
// the answer's records as well. Each name's stem gets a number, read from the path's characters,
// and the JPEGs sit in a table of whole numbers by it; only files whose number a JPEG has are
// compared again. With `jobLists` (see lists.ts) this took bench/page-job's derived lists from
// 4.3-5.3 to 3.0-3.2 times the reading of the scan answers (the target is 4); with the plain
// form of the twins beside it (a lower-cased stem per path in a set), 3.7-4.3. copies.test.ts
// holds it to that plain form. On the job's own lists the stems' numbers are the ones the lists
// read with the paths (see lists.ts), and only the paths of possible twins are read again.

/** Work lists kept from call to call, at least `n` long, and a table of at least twice `n` places (a power of two); the table's mask. */
function scratch(n: number): number {
  if (stemNumber.length < n) {
    const size = Math.max(n, Math.ceil(stemNumber.length * 1.5), 1024);
    stemNumber = new Int32Array(size);
    earlier = new Int32Array(size);
    twin = new Int32Array(size);
    clip = new Int32Array(size);
  }
  let places = 2048;
  while (places < 2 * n) places *= 2;
  if (table.length < places) table = new Int32Array(places);
  table.fill(0, 0, places);
  return places - 1;
}
let stemNumber = new Int32Array(0);
let earlier = new Int32Array(0);
let twin = new Int32Array(0);
let clip = new Int32Array(0);
let table = new Int32Array(0);

/** JPEGs beside a raw of the same name (the path without its extension, in any case), in the list's order. */
export function jpegTwins(files: MediaRecord[]): string[] {
  const n = files.length;
  const mask = scratch(n);
  // The paths read in one pass as a list of texts, whose shape never changes, with which files
  // are clips; the records and their paths read in the order they lie in memory where the job's
  // lists know it (see lists.ts). Which JPEGs have a raw beside them doesn't hang on the order
  // the files are read in; they are answered in the list's order.
  const facts = factsOf(files);
  if (facts?.stem) return twinsByNumbers(files, facts.stem, facts.kind, mask);
  const order = facts?.at ?? null;
  const paths = files.slice() as unknown[] as string[];
  for (let j = 0; j < n; j++) {
    const i = order ? order[j] : j;
    const f = files[i];
    paths[i] = f.path;
    clip[i] = isClip(f) ? 1 : 0;
  }
  return twinsOf(paths, mask, order);
}

function twinsOf(paths: string[], mask: number, order: Int32Array | null): string[] {
  const n = paths.length;
  // Each stem's number, and the JPEGs by it: the table holds the last JPEG of each number,
  // `earlier` the one before it (one more than its place; 0 for none).
  let jpegs = 0;
  for (let j = 0; j < n; j++) {
    const i = order ? order[j] : j;
    twin[i] = 0;
    const path = paths[i];
    const dot = extDot(path);
    const h = stemOfPath(path, dot);
    stemNumber[i] = h;
    if (extKind(path, dot) !== 1) continue;
    jpegs++;
    const s = stemSlot(h, mask);
    earlier[i] = table[s];
    table[s] = i + 1;
  }
  if (!jpegs) return [];
  // Then only the raws whose stem number a JPEG has are read again.
  let found = 0;
  for (let j = 0; j < n; j++) {
    const i = order ? order[j] : j;
    if (clip[i]) continue;
    const h = stemNumber[i];
    const s = stemSlot(h, mask);
    if (table[s] === 0) continue;
    const path = paths[i];
    const dot = extDot(path);
    if (extKind(path, dot) !== 0) continue;
    const end = dot < 0 ? path.length : dot;
    for (let j = table[s] - 1; j >= 0; j = earlier[j] - 1) {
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

/** The place of stem number `h` in the twins' table: the one holding its JPEGs, else the empty one where they go. */
function stemSlot(h: number, mask: number): number {
  let s = h & mask;
  while (table[s] !== 0 && stemNumber[table[s] - 1] !== h) s = (s + 1) & mask;
  return s;
}

/**
 * `twinsOf` from the stem numbers and kinds the job's lists read (see lists.ts): no path is read
 * but those of the raws whose stem number a JPEG has, and of the JPEGs beside them.
 */
function twinsByNumbers(files: MediaRecord[], stems: Int32Array, kinds: Uint8Array, mask: number): string[] {
  const n = files.length;
  let jpegs = 0;
  for (let i = 0; i < n; i++) {
    twin[i] = 0;
    const h = stems[i];
    stemNumber[i] = h;
    if (kinds[i] >> 2 !== 1) continue;
    jpegs++;
    const s = stemSlot(h, mask);
    earlier[i] = table[s];
    table[s] = i + 1;
  }
  if (!jpegs) return [];
  let found = 0;
  for (let i = 0; i < n; i++) {
    // A clip, or a file that is no raw, has no twin beside it.
    if (kinds[i] & 1 || kinds[i] >> 2 !== 0) continue;
    const h = stemNumber[i];
    const s = stemSlot(h, mask);
    if (table[s] === 0) continue;
    const path = files[i].path;
    const dot = extDot(path);
    const end = dot < 0 ? path.length : dot;
    for (let j = table[s] - 1; j >= 0; j = earlier[j] - 1) {
      const jpeg = files[j].path;
      if (twin[j] || !sameInAnyCase(path, end, jpeg, extDot(jpeg))) continue;
      twin[j] = 1;
      found++;
    }
  }
  const out: string[] = new Array(found);
  for (let i = 0, q = 0; q < found; i++) if (twin[i]) out[q++] = files[i].path;
  return out;
}
