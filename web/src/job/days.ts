// The capture days of the job's files, and what the files step and the overview count per day.
import { factsOf, type ListFacts, type MediaRecord } from "./lists";
import { clockDay } from "./location/time";

/** "YYYY-MM-DD" of a capture time, or "" when there is none. */
export function dayOf(captured: string | null | undefined): string {
  if (!captured) return "";
  // The files of one day mostly follow each other: their day is made once for the run.
  if (lastText.length === 10 && captured.startsWith(lastText)) return lastDay;
  lastText = captured.slice(0, 10);
  lastDay = lastText.replace(/:/g, "-");
  return lastDay;
}
let lastText = "";
let lastDay = "";

const SHORT_MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
export const dayAndMonth = (day: string) => `${Number(day.slice(8, 10))} ${SHORT_MONTHS[Number(day.slice(5, 7)) - 1] ?? ""}`;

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
  for (let i = 0; i < files.length; i++) count(rows, files[i], labelOf(files[i]), isPlaced);
  return inDayOrder(rows);
}

/** The same rows from the camera groups, which hold every job file once, each counted under its group's label. */
export function cameraDayRows(groups: { label: string; files: MediaRecord[] }[], isPlaced: (f: MediaRecord) => boolean): DayRow[] {
  const rows = new Map<string, DayRow>();
  const days = new DayCounts(rows);
  for (const g of groups) {
    const facts = factsOf(g.files);
    if (facts?.byDay) {
      countByDay(days, g.files, facts, isPlaced);
      days.underCamera(g.label);
    } else countInTimeOrder(rows, g, isPlaced);
  }
  return inDayOrder(rows);
}

/**
 * Counts a group's files in the order their records lie in memory, each on the day the job's
 * lists read from its time (see lists.ts); the group's camera is counted once a day when the
 * group is done. The rows come out as from the files in their order: a row's cameras are named
 * in the order of the groups.
 */
function countByDay(days: DayCounts, files: MediaRecord[], { at, hi, kind }: ListFacts, isPlaced: (f: MediaRecord) => boolean): void {
  for (let j = 0; j < at.length; j++) {
    const i = at[j];
    const f = files[i];
    const r = days.count(hi[i], f);
    r.files++;
    if (kind[i] & 2) r.ownGps++;
    else if (isPlaced(f)) r.placed++;
    else r.none++;
  }
}

/**
 * The day rows by the number of their day, and how many files of the group being counted each
 * has. Looking up the day last met first: the files of a day mostly follow each other.
 */
class DayCounts {
  private readonly byNumber = new Map<number, DayCount>();
  private readonly counted: DayCount[] = [];
  private last: DayCount | undefined;
  private lastDay = -1;

  constructor(private readonly rows: Map<string, DayRow>) {}

  /** Counts a file of the day `day` (a `ListFacts` day number) in the group; answers the day's row. */
  count(day: number, f: MediaRecord): DayRow {
    let e = day === this.lastDay ? this.last : this.byNumber.get(day);
    if (!e) {
      e = { row: rowOf(this.rows, dayOf(f.captured)), files: 0 };
      this.byNumber.set(day, e);
    }
    this.last = e;
    this.lastDay = day;
    if (e.files++ === 0) this.counted.push(e);
    return e.row;
  }

  /** Counts the group's files of each day under its label; the next group starts from none. */
  underCamera(label: string): void {
    for (const e of this.counted) {
      e.row.cameras[label] = (e.row.cameras[label] ?? 0) + e.files;
      e.files = 0;
    }
    this.counted.length = 0;
  }
}

interface DayCount {
  row: DayRow;
  /** The files of the day in the group being counted. */
  files: number;
}

/**
 * Counts a group's files in their order, which is time order, so its files of a day follow each
 * other: the row is looked up and the camera counted once a run of one day, not once a file.
 * Indexed loops: a for-of loop over 50,000 files makes an object a file until the engine
 * optimizes it, garbage that on a fresh scan answer makes a collection copy the answer's records
 * as well (2.2 MB for 54,000 files on bench/page-job).
 */
function countInTimeOrder(rows: Map<string, DayRow>, g: { label: string; files: MediaRecord[] }, isPlaced: (f: MediaRecord) => boolean): void {
  const files = g.files;
  let r: DayRow | undefined;
  let inRun = 0;
  for (let i = 0; i < files.length; i++) {
    const f = files[i];
    const day = dayOf(f.captured);
    if (!r || day !== r.day) {
      if (r) r.cameras[g.label] = (r.cameras[g.label] ?? 0) + inRun;
      r = rowOf(rows, day);
      inRun = 0;
    }
    inRun++;
    place(r, f, isPlaced);
  }
  if (r) r.cameras[g.label] = (r.cameras[g.label] ?? 0) + inRun;
}

function rowOf(rows: Map<string, DayRow>, day: string): DayRow {
  let r = rows.get(day);
  if (!r) rows.set(day, (r = { day, files: 0, cameras: {}, ownGps: 0, placed: 0, none: 0 }));
  return r;
}

/** Counts one file in its day's row by what places it (its own position first). */
function place(r: DayRow, f: MediaRecord, isPlaced: (f: MediaRecord) => boolean): void {
  r.files++;
  if (f.lat !== null && f.lon !== null) r.ownGps++;
  else if (isPlaced(f)) r.placed++;
  else r.none++;
}

/** Counts one file in its day's row: under its camera, and by what places it (its own position first). */
function count(rows: Map<string, DayRow>, f: MediaRecord, label: string, isPlaced: (f: MediaRecord) => boolean): void {
  const r = rowOf(rows, dayOf(f.captured));
  r.cameras[label] = (r.cameras[label] ?? 0) + 1;
  place(r, f, isPlaced);
}

const inDayOrder = (rows: Map<string, DayRow>) => [...rows.values()].sort((a, b) => (a.day < b.day ? -1 : a.day > b.day ? 1 : 0));

/**
 * How many track points fall on each UTC day ("YYYY-MM-DD"), the points' times in seconds; points
 * without a usable time are left out. One pass over the points, which come in time order, so
 * each day's name is made once: counting them day by day walked every point once a day.
 */
export function pointsByDay(points: readonly { t: number }[]): Map<string, number> {
  const out = new Map<string, number>();
  let day = NaN;
  let name = "";
  for (let i = 0; i < points.length; i++) {
    const t = points[i].t;
    if (!Number.isFinite(t)) continue;
    const d = Math.floor(t / 86400);
    if (d !== day) {
      day = d;
      name = clockDay(d * 86400);
    }
    out.set(name, (out.get(name) ?? 0) + 1);
  }
  return out;
}
