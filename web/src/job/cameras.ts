// The job's cameras: each body's files under one key and label, split where its clock was set
// on a given day, and coloured in order of size.
import { dayAndMonth, dayOf } from "./days";
import { factsOf, noteFacts, type ListFacts, type MediaRecord } from "./lists";

export const GROUP_COLOURS = ["#1F6FB2", "#D98E04", "#7A4FC4", "#0E8A7A", "#B23A48"];

const UNKNOWN = "Unknown camera";
const makeModel = (f: { make?: string; model?: string }) => `${f.make ?? ""} ${f.model ?? ""}`.trim() || UNKNOWN;

/** The group of files that name no camera, and whose card names none either: counted apart, never as a camera. */
export const NO_CAMERA_LABEL = "No camera named";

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

/**
 * The camera as an export records it: its label, or "" for a file that names no camera (a
 * sound recorder's WAV, a picture from the web), so a manifest leaves the field out and an ALE
 * cell stays empty rather than saying "Unknown camera" to the library that reads it.
 */
export function recordedCamera(f: { make?: string; model?: string; serial?: string }): string {
  return (f.make ?? "").trim() || (f.model ?? "").trim() || f.serial ? cameraLabel(f) : "";
}

export interface CameraGroup {
  key: string;
  label: string;
  /** The camera's own label, without the part of a split clock (the label where not given). */
  camera?: string;
  colour: string;
  files: MediaRecord[];
  /**
   * Files that name no camera (a clip ffmpeg wrote, a picture from the web) on no card that names
   * one: no body, so no clock to set, and never counted among the job's cameras.
   */
  unnamed?: boolean;
}

/** How many cameras the groups are: each body once, however its clock was split, and none for the files that name none. */
export function cameraCount(groups: CameraGroup[]): number {
  const keys = new Set<string>();
  for (const g of groups) if (!g.unnamed) keys.add(g.key.replace(/ @\d{4}-\d{2}-\d{2}$/, ""));
  return keys.size;
}

/** "3 clips with no camera named", "2 photos and 1 clip with no camera named": where the cameras are counted. */
export function noCameraText(photos: number, clips: number): string {
  const parts = [photos ? `${photos} photo${photos === 1 ? "" : "s"}` : "", clips ? `${clips} clip${clips === 1 ? "" : "s"}` : ""].filter(Boolean);
  return `${parts.join(" and ")} with no camera named`;
}

/**
 * The copy each file lies in, from the records of the hash lists the offload left beside it
 * (the list's folder, "ascmhl" left out): the card the file came from. Undefined without records.
 */
export function cardsOfRecords(records: Record<string, unknown>): ((f: MediaRecord) => string | undefined) | undefined {
  // Whether there is any record: the loop stops at the first, where a list of the keys would hold every path.
  for (const _ in records) {
    return (f) => {
      const list = (records[f.path] as { mhlFile?: unknown } | undefined)?.mhlFile;
      if (typeof list !== "string" || !list) return undefined;
      const at = Math.max(list.lastIndexOf("/"), list.lastIndexOf("\\"));
      const folder = list.slice(0, Math.max(0, at));
      const up = Math.max(folder.lastIndexOf("/"), folder.lastIndexOf("\\"));
      return folder.slice(up + 1).toLowerCase() === "ascmhl" ? folder.slice(0, Math.max(0, up)) : folder;
    };
  }
  return undefined;
}

interface Camera {
  key: string;
  label: string;
  /** Make and model, which a serial-less file shares with the bodies it may belong to. */
  mm: string;
  serial: boolean;
  /** How many files are this camera's own. */
  count: number;
  /** The camera whose group its files join (its own number unless a serial-less camera joins a body). */
  into: number;
  /** For a body, the serial-less camera joined after its own files; -1 for none. */
  joined: number;
}

// The groups are made without garbage: which camera each file is goes in a list of whole
// numbers, and each group's list is made at its full length and filled. Growing a list a file at
// a time, and a key text made for each file when the bodies take turns, is garbage that on a
// fresh scan answer makes every collection copy the answer's records as well. On bench/page-job
// the groups of 54,000 files took 37-75 ms that way, two collections of the answer among them,
// and take 11-16 ms so.
let cameraOf = new Int32Array(0);
let partOf = new Int32Array(0);
/** Each file's place in its part's list. */
let placeOf = new Int32Array(0);

/**
 * The cameras by the make, model and serial a file gives, as they stand: looking up the three
 * texts makes no new one. The first few bodies are compared field by field, which takes a
 * tenth of the time of a lookup in the maps behind them (0.5 ms against 3.5 ms for 54,000 files
 * of three bodies taking turns).
 */
class CameraTable {
  private readonly byMake = new Map<unknown, Map<unknown, Map<unknown, number>>>();
  private readonly first: { make: unknown; model: unknown; serial: unknown; camera: number }[] = [];

  get(f: MediaRecord): number | undefined {
    for (let k = 0; k < this.first.length; k++) {
      const e = this.first[k];
      if (e.make === f.make && e.model === f.model && e.serial === f.serial) return e.camera;
    }
    return this.byMake.get(f.make)?.get(f.model)?.get(f.serial);
  }

  set(f: MediaRecord, camera: number): void {
    if (this.first.length < 8) {
      this.first.push({ make: f.make, model: f.model, serial: f.serial, camera });
      return;
    }
    let byModel = this.byMake.get(f.make);
    if (!byModel) this.byMake.set(f.make, (byModel = new Map()));
    let bySerial = byModel.get(f.model);
    if (!bySerial) byModel.set(f.model, (bySerial = new Map()));
    bySerial.set(f.serial, camera);
  }
}

/** Each file's camera in `cameraOf`, and the cameras in the order their first files come. */
function camerasOfFiles(files: MediaRecord[]): Camera[] {
  if (cameraOf.length < files.length) {
    const size = Math.max(files.length, Math.ceil(cameraOf.length * 1.5), 1024);
    cameraOf = new Int32Array(size);
    partOf = new Int32Array(size);
    placeOf = new Int32Array(size);
  }
  const cameras: Camera[] = [];
  const byKey = new Map<string, number>();
  const table = new CameraTable();
  let c = -1;
  let last: MediaRecord | undefined;
  for (let i = 0; i < files.length; i++) {
    const f = files[i];
    // A camera's files mostly follow each other, and where bodies take turns each is found by its three texts.
    if (!last || f.make !== last.make || f.model !== last.model || f.serial !== last.serial) {
      const known = table.get(f);
      if (known !== undefined) c = known;
      else {
        // Two spellings of a body may make one key: they are one camera.
        const key = cameraKey(f);
        c = byKey.get(key) ?? -1;
        if (c < 0) {
          c = cameras.length;
          byKey.set(key, c);
          cameras.push({ key, label: cameraLabel(f), mm: makeModel(f), serial: !!f.serial, count: 0, into: c, joined: -1 });
        }
        table.set(f, c);
      }
      last = f;
    }
    cameraOf[i] = c;
    cameras[c].count++;
  }
  return cameras;
}

// The two loops over the files below are functions of their own, each optimized as a whole
// after its first call: in the middle of `cameraGroups` they ran their 54,000 files
// (bench/page-job) in the engine's first code while the whole of it was being optimized. On the
// job's own lists the split days are told by the day numbers the lists read (see lists.ts), no
// capture text read again: the groups of bench/page-job's 54,000 files took 15 ms, and take 8.

/** Each file of a split camera's part in `partOf`, counted in `counts`. */
function splitParts(files: MediaRecord[], cameras: Camera[], daysOf: string[][], counts: number[][]): void {
  for (let i = 0; i < files.length; i++) {
    const c = cameraOf[i];
    const days = daysOf[cameras[c].into];
    if (!days.length) continue;
    const day = dayOf(files[i].captured);
    let part = 0;
    while (part < days.length && days[part] <= day) part++;
    partOf[i] = part;
    counts[c][part]++;
  }
}

/** A day "YYYY-MM-DD" as `ListFacts` hold a capture time's day: one more than the number of its digits; -1 for another text. */
function dayNumber(day: string): number {
  if (day.length !== 10) return -1;
  let n = 0;
  for (let i = 0; i < 10; i++) {
    const c = day.charCodeAt(i);
    if (i === 4 || i === 7) {
      if (c !== 45) return -1;
    } else if (c >= 48 && c <= 57) n = n * 10 + (c - 48);
    else return -1;
  }
  return n + 1;
}

/**
 * `splitParts` from the days the job's lists read, without a capture text read again, where
 * they know the days and every split day is "YYYY-MM-DD" (so its order among the days is its
 * number's); false, with nothing counted, otherwise.
 */
function splitPartsByDay(facts: ListFacts, cameras: Camera[], daysOf: string[][], counts: number[][]): boolean {
  if (!facts.byDay) return false;
  const numbers = daysOf.map((days) => days.map(dayNumber));
  for (const days of numbers) for (const d of days) if (d < 0) return false;
  const hi = facts.hi;
  for (let i = 0; i < hi.length; i++) {
    const c = cameraOf[i];
    const days = numbers[cameras[c].into];
    if (!days.length) continue;
    const day = hi[i];
    let part = 0;
    while (part < days.length && days[part] <= day) part++;
    partOf[i] = part;
    counts[c][part]++;
  }
  return true;
}

/** Puts each file in its part's list, at the next place of its camera's files there. */
function fillLists(files: MediaRecord[], cameras: Camera[], daysOf: string[][], lists: MediaRecord[][][], next: number[][]): void {
  for (let i = 0; i < files.length; i++) {
    const c = cameraOf[i];
    const into = cameras[c].into;
    const part = daysOf[into].length ? partOf[i] : 0;
    const at = next[c][part]++;
    lists[into][part][at] = files[i];
    placeOf[i] = at;
  }
}

/** A list of `n` places to fill (at most as many as the files), made at its full length. */
const listOf = (files: MediaRecord[], n: number): MediaRecord[] => files.slice(0, n);

/**
 * A file that names no camera of its own takes the camera of the card it came from, where the
 * card's other files name one camera: a clip ffmpeg wrote on a Canon's card is that Canon's, and
 * counted as a third camera it gave the job a third clock to set from no photos. Where the card
 * names none, or two, the file stays in the group of its own, counted apart.
 */
function unnamedToTheirCards(files: MediaRecord[], cameras: Camera[], cardOf: (f: MediaRecord) => string | undefined): void {
  const u = cameras.findIndex((c) => c.key === UNKNOWN);
  if (u < 0 || cameras[u].into !== u) return;
  const cards = new Set<string>();
  for (let i = 0; i < files.length; i++) {
    if (cameraOf[i] !== u) continue;
    const card = cardOf(files[i]);
    if (card !== undefined) cards.add(card);
  }
  if (!cards.size) return;
  // Each card's camera: the one body its named files are, -1 where they are two.
  const cameraOfCard = new Map<string, number>();
  for (let i = 0; i < files.length; i++) {
    if (cameraOf[i] === u) continue;
    const card = cardOf(files[i]);
    if (card === undefined || !cards.has(card)) continue;
    const c = cameras[cameraOf[i]].into;
    const was = cameraOfCard.get(card);
    if (was === undefined) cameraOfCard.set(card, c);
    else if (was !== c) cameraOfCard.set(card, -1);
  }
  for (let i = 0; i < files.length; i++) {
    if (cameraOf[i] !== u) continue;
    const card = cardOf(files[i]);
    const c = card === undefined ? undefined : cameraOfCard.get(card);
    if (c === undefined || c < 0) continue;
    cameraOf[i] = c;
    cameras[u].count--;
    cameras[c].count++;
  }
}

/**
 * The job files by camera, serial-less files joined after the files of the one serial body of
 * their model (with two bodies of a model they can't be told apart, so they stay a group of
 * their own), files that name no camera in the camera of their card (`cardOf`: the copy a file
 * lies in) where it names one, split at clock-split days; the groups by size, largest first.
 */
export function cameraGroups(files: MediaRecord[], splits: Record<string, string[]>, cardOf?: (f: MediaRecord) => string | undefined): CameraGroup[] {
  const cameras = camerasOfFiles(files);
  for (let n = 0; n < cameras.length; n++) {
    const c = cameras[n];
    if (c.serial) continue;
    const bodies = cameras.filter((o) => o.serial && o.mm === c.mm);
    if (bodies.length !== 1) continue;
    c.into = cameras.indexOf(bodies[0]);
    bodies[0].joined = n;
  }
  if (cardOf) unnamedToTheirCards(files, cameras, cardOf);
  // Each kept camera's parts: one without split days, else the part before the first day and one from each day on.
  // Files that name no camera have no clock to split, whatever days the job file names for them.
  const daysOf = cameras.map((c, n) => (c.into === n && c.key !== UNKNOWN ? [...(splits[c.key] ?? [])].sort() : []));
  // How many of each camera's files fall in each part of its group; counted below where the group is split.
  const counts = cameras.map((c) => (daysOf[c.into].length ? new Array<number>(daysOf[c.into].length + 1).fill(0) : [c.count]));
  let split = false;
  for (const d of daysOf) if (d.length) split = true;
  const facts = factsOf(files);
  if (split && !(facts && splitPartsByDay(facts, cameras, daysOf, counts))) splitParts(files, cameras, daysOf, counts);
  // Each part's list, and where each camera's files of it start: a body's own first, then the joined ones.
  const lists = cameras.map((c, n) => (c.into === n ? counts[n].map((own, k) => listOf(files, own + (c.joined < 0 ? 0 : counts[c.joined][k]))) : []));
  const next = cameras.map((c, n) => (c.into === n ? counts[n].map(() => 0) : counts[c.into].slice()));
  fillLists(files, cameras, daysOf, lists, next);
  if (facts) noteGroupFacts(files, facts, cameras, daysOf, lists);
  const out: Omit<CameraGroup, "colour">[] = [];
  cameras.forEach((c, n) => {
    if (c.into !== n) return;
    if (c.key === UNKNOWN) {
      out.push({ key: c.key, label: NO_CAMERA_LABEL, camera: NO_CAMERA_LABEL, files: lists[n][0], unnamed: true });
      return;
    }
    const days = daysOf[n];
    if (!days.length) {
      out.push({ key: c.key, label: c.label, camera: c.label, files: lists[n][0] });
      return;
    }
    out.push({ key: c.key, label: `${c.label}, before ${dayAndMonth(days[0])}`, camera: c.label, files: lists[n][0] });
    days.forEach((day, i) => out.push({ key: `${c.key} @${day}`, label: `${c.label}, from ${dayAndMonth(day)}`, camera: c.label, files: lists[n][i + 1] }));
  });
  return out
    .filter((g) => g.files.length > 0)
    .sort((a, b) => b.files.length - a.files.length)
    .map((g, i) => ({ ...g, colour: GROUP_COLOURS[i % GROUP_COLOURS.length] }));
}

/**
 * Notes the facts of each part's list (see lists.ts) from the files' own: the list's records in
 * the order the scan answered them, with their places in it, and the time of each place. The
 * lists' facts share one list of records and one of each kind of number, each list a stretch
 * of them: a list of a few thousand files is small enough for the collected heap's young part,
 * which after a fresh scan answer holds little more than the answer itself (bench/page-job: a
 * list of each list's records made a collection that copied the answer, 10-20 ms).
 */
function noteGroupFacts(files: MediaRecord[], facts: ListFacts, cameras: Camera[], daysOf: string[][], lists: MediaRecord[][][]): void {
  // The lists numbered one after another from the first number of each kept camera's parts,
  // and where each one's stretch starts.
  const first = new Int32Array(cameras.length);
  const flat: MediaRecord[][] = [];
  for (let n = 0; n < cameras.length; n++) {
    first[n] = flat.length;
    for (const list of lists[n]) flat.push(list);
  }
  const start = new Int32Array(flat.length + 1);
  for (let l = 0; l < flat.length; l++) start[l + 1] = start[l] + flat[l].length;
  const filled = start.slice(0, flat.length);
  const n = files.length;
  const records = files.slice();
  const at = new Int32Array(n);
  const hi = new Int32Array(n);
  const lo = new Int32Array(n);
  const kind = new Uint8Array(n);
  for (let j = 0; j < n; j++) {
    const i = facts.at[j];
    const into = cameras[cameraOf[i]].into;
    const l = first[into] + (daysOf[into].length ? partOf[i] : 0);
    const q = filled[l]++;
    const k = start[l] + placeOf[i];
    at[q] = placeOf[i];
    records[q] = files[i];
    hi[k] = facts.hi[i];
    lo[k] = facts.lo[i];
    kind[k] = facts.kind[i];
  }
  for (let l = 0; l < flat.length; l++) {
    const from = start[l];
    const to = start[l + 1];
    noteFacts(flat[l], { records, from, at: at.subarray(from, to), hi: hi.subarray(from, to), lo: lo.subarray(from, to),
      kind: kind.subarray(from, to), stem: null, name: null, byDay: facts.byDay });
  }
}
