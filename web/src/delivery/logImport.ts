// On-set and sound logs: reading a CSV, TSV or ALE export, the mapping of its columns and the
// matching of its rows to the job's clips. Pure; the screen and the job call these.
import type { LogDetails } from "./exportClip";
import { canDropFrame, parseTimecode } from "./timecode";

export interface LogTable {
  columns: string[];
  rows: string[][];
  heading: Record<string, string>;
}

export type MatchMode = "clip" | "source" | "tc";

export const LOG_FIELDS = ["scene", "shot", "take", "description", "comments", "circled", "keywords"] as const;
export type LogField = (typeof LOG_FIELDS)[number];

export interface LogMapping {
  name: string;
  match: MatchMode;
  clipColumn?: string;
  sourceColumn?: string;
  tapeColumn?: string;
  tcColumn?: string;
  fields: Partial<Record<LogField, string>>;
}

export const BUILT_IN_MAPPINGS: LogMapping[] = [
  { name: "Mavikord Field camera report (ALE)", match: "clip", clipColumn: "Name", fields: { scene: "Scene", take: "Take", circled: "Circled", comments: "Comments" } },
  { name: "Mavikord Field camera report (CSV)", match: "clip", clipColumn: "Clip", fields: { scene: "Scene", take: "Take", circled: "Circled", comments: "Notes" } },
  { name: "Mavikord Field sound report (CSV)", match: "source", sourceColumn: "File", fields: { scene: "Scene", take: "Take", circled: "Circled", comments: "Notes", keywords: "Species" } },
];

const stripBom = (s: string) => (s.charCodeAt(0) === 0xfeff ? s.slice(1) : s);

export function readAle(text: string): LogTable {
  const table: LogTable = { columns: [], rows: [], heading: {} };
  let section = "";
  let columnsRead = false;
  for (const raw of stripBom(text).split(/\r\n|\r|\n/)) {
    const trimmed = raw.trim();
    if (trimmed === "Heading" || trimmed === "Column" || trimmed === "Data") {
      section = trimmed;
      continue;
    }
    if (!trimmed) continue;
    if (section === "Heading") {
      const [key, ...rest] = raw.replace(/\s+$/, "").split("\t");
      table.heading[key!.trim()] = rest.join("\t").trim();
    } else if (section === "Column") {
      if (!columnsRead) table.columns = raw.split("\t").map((c) => c.trim());
      columnsRead = true;
    } else if (section === "Data") table.rows.push(raw.split("\t").map((c) => c.trim()));
  }
  return table;
}

/**
 * CSV by the spreadsheet rule: a quote opens a quoted run anywhere in a cell, two quotes in one
 * give one; a row of blank cells is dropped. One pass over the text, slices not characters.
 */
export function parseCsv(text: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let cell = "";
  let blank = true;
  const n = text.length;
  let i = 0;
  const endRow = () => {
    row.push(cell);
    if (row.some((c) => c.trim() !== "")) rows.push(row);
    row = [];
    cell = "";
    blank = true;
  };
  while (i < n) {
    const ch = text.charCodeAt(i);
    if (ch === 34) {
      // quoted run
      i++;
      for (;;) {
        const q = text.indexOf('"', i);
        if (q < 0) {
          cell += text.slice(i);
          i = n;
          break;
        }
        cell += text.slice(i, q);
        if (text.charCodeAt(q + 1) === 34) {
          cell += '"';
          i = q + 2;
        } else {
          i = q + 1;
          break;
        }
      }
      blank = false;
    } else if (ch === 44) {
      row.push(cell);
      cell = "";
      i++;
    } else if (ch === 13 || ch === 10) {
      endRow();
      i += ch === 13 && text.charCodeAt(i + 1) === 10 ? 2 : 1;
    } else {
      // a run of plain characters up to the next special one
      let j = i + 1;
      while (j < n) {
        const c = text.charCodeAt(j);
        if (c === 34 || c === 44 || c === 13 || c === 10) break;
        j++;
      }
      cell += text.slice(i, j);
      i = j;
    }
  }
  if (cell !== "" || row.length || !blank) endRow();
  return rows;
}

export const LOG_TEXTS = {
  noColumns: (fileName: string) => `${fileName} has no column names.`,
};

/** A CSV or tab-separated log; fails with the sentence the activity log shows. */
export function readLogTable(text: string, fileName: string): LogTable {
  const body = stripBom(text);
  const firstEnd = body.search(/\r\n|\r|\n/);
  const first = firstEnd < 0 ? body : body.slice(0, firstEnd);
  let cells: string[][];
  if (first.includes("\t") && !first.includes(",")) {
    cells = body.split(/\r?\n/).filter((l) => l.trim() !== "").map((l) => l.split("\t"));
  } else cells = parseCsv(body);
  const [head, ...rest] = cells;
  const columns = (head ?? []).map((c) => c.trim());
  if (!columns.some((c) => c)) throw new Error(LOG_TEXTS.noColumns(fileName));
  return { columns, rows: rest.map((r) => r.map((c) => c.trim())), heading: {} };
}

/** ALE by its name or a "Heading" line near the top; else CSV or TSV. */
export function readLog(text: string, fileName: string): LogTable {
  const ale = /\.ale$/i.test(fileName) || stripBom(text).slice(0, 200).split(/\r\n|\r|\n/).some((l) => l.trim() === "Heading");
  if (!ale) return readLogTable(text, fileName);
  const t = readAle(text);
  if (!t.columns.some((c) => c)) throw new Error(LOG_TEXTS.noColumns(fileName));
  return t;
}

export const clipKey = (name: string) => {
  const base = name.slice(Math.max(name.lastIndexOf("/"), name.lastIndexOf("\\")) + 1);
  const dot = base.lastIndexOf(".");
  return (dot > 0 ? base.slice(0, dot) : base).trim().toLowerCase();
};

const namedColumns = (m: LogMapping): string[] => {
  const keyCols =
    m.match === "clip" ? [m.clipColumn] : m.match === "source" ? [m.sourceColumn] : [m.tapeColumn, m.tcColumn];
  return [...keyCols, ...Object.values(m.fields)].filter((c): c is string => !!c);
};

/** The first mapping, saved ones before the built-in ones, whose every named column is in the table. */
export function firstFittingMapping(table: LogTable, saved: readonly LogMapping[]): LogMapping | null {
  const have = new Set(table.columns);
  return [...saved, ...BUILT_IN_MAPPINGS].find((m) => namedColumns(m).every((c) => have.has(c))) ?? null;
}

export interface LogClip {
  path: string;
  fileName: string;
  reel?: string | null;
  timecode?: string | null;
  fps?: number | null;
}

export interface Unmatched {
  row: number;
  text: string;
}

export interface LogMatch {
  matched: Map<string, LogDetails>;
  unmatched: Unmatched[];
}

const CIRCLED = new Set(["y", "yes", "true", "1", "x", "✓", "✔", "*", "circled", "circle", "good", "ok"]);

function sceneOf(scene: string, shot: string): string {
  if (!scene || !shot) return scene || shot;
  return /^\p{L}{1,2}$/u.test(shot) ? scene + shot.toUpperCase() : `${scene} ${shot}`;
}

const dropText = (tc: string) => /[;.,]/.test(tc);

/** The details the rows gave one clip so far. */
interface Slot {
  path: string;
  details: LogDetails | null;
}

/**
 * A cell without the blanks around it. The cells of a read table are trimmed already, and
 * a cell that starts and ends with a printable ASCII character has nothing to trim: skipping
 * trim() for those took a sixth off matchLog over 100,000 rows.
 */
const cellAt = (row: readonly string[], i: number) => {
  if (i < 0) return "";
  const s = row[i];
  if (s === undefined) return "";
  const n = s.length;
  if (n === 0) return s;
  const a = s.charCodeAt(0);
  const b = s.charCodeAt(n - 1);
  return a > 32 && a < 127 && b > 32 && b < 127 ? s : s.trim();
};

const keywordList = (cell: string) => cell.split(/[,;]/).map((s) => s.trim()).filter((s) => s);

const blankRow = (row: readonly string[]) => {
  for (let k = 0; k < row.length; k++) if (row[k]!.trim()) return false;
  return true;
};

/** A row as the list of unmatched rows shows it, its cells between TABs. */
const tabbed = (row: readonly string[]) => {
  let s = row.length ? row[0]! : "";
  for (let k = 1; k < row.length; k++) s += "\t" + row[k]!;
  return s;
};

export function matchLog(table: LogTable, mapping: LogMapping, clips: readonly LogClip[], defaultFps = 25): LogMatch {
  const col = (name: string | undefined) => (name ? table.columns.indexOf(name) : -1);
  const at = cellAt;
  // A clip's details hang off its slot, found with the row's key in one lookup; the map by path
  // is made once at the end, in order of each clip's first row. A map by path looked up on
  // every row took matchLog over 5,000 clips to 3 times one Map lookup a row.
  const byPath = new Map<string, Slot>();
  const slotOf = (c: LogClip) => {
    let slot = byPath.get(c.path);
    if (!slot) byPath.set(c.path, (slot = { path: c.path, details: null }));
    return slot;
  };
  const byKey = new Map<string, Slot | null>();
  const byReel = new Map<string, LogClip[]>();
  if (mapping.match === "tc") {
    for (const c of clips) {
      const reel = (c.reel ?? "").trim().toLowerCase();
      if (!reel || !c.timecode) continue;
      let l = byReel.get(reel);
      if (!l) byReel.set(reel, (l = []));
      l.push(c);
    }
  } else
    for (const c of clips) {
      const k = clipKey(c.fileName);
      byKey.set(k, byKey.has(k) ? null : slotOf(c));
    }
  const headingFps = Number(table.heading.FPS);
  const keyCol = col(mapping.match === "clip" ? mapping.clipColumn : mapping.sourceColumn);
  const tapeCol = col(mapping.tapeColumn);
  const tcCol = col(mapping.tcColumn);
  // Each field's column as a plain number read once, not looked up on every row.
  const sceneCol = col(mapping.fields.scene);
  const shotCol = col(mapping.fields.shot);
  const takeCol = col(mapping.fields.take);
  const descriptionCol = col(mapping.fields.description);
  const commentsCol = col(mapping.fields.comments);
  const circledCol = col(mapping.fields.circled);
  const keywordsCol = col(mapping.fields.keywords);
  // Kept out of the loop so the loop over rows stays small enough for the engine to inline
  // the cell and key helpers into it.
  const byTc = mapping.match !== "tc" ? null : (row: readonly string[]): Slot | null => {
    const roll = at(row, tapeCol).toLowerCase();
    const tc = at(row, tcCol);
    if (!roll || !tc) return null;
    const hits = (byReel.get(roll) ?? []).filter((c) => {
      const base = Math.round(c.fps || (Number.isFinite(headingFps) && headingFps > 0 ? headingFps : 0) || defaultFps);
      const mine = parseTimecode(c.timecode!, base, dropText(c.timecode!) && canDropFrame(base));
      const theirs = parseTimecode(tc, base, dropText(tc) && canDropFrame(base));
      return mine !== null && theirs !== null && Math.abs(mine - theirs) <= 1;
    });
    return hits.length === 1 ? slotOf(hits[0]!) : null;
  };
  const order: Slot[] = [];
  const unmatched: Unmatched[] = [];
  const rows = table.rows;
  for (let i = 0; i < rows.length; i++) {
    const row = rows[i]!;
    let slot: Slot | null = null;
    if (byTc) slot = byTc(row);
    else {
      const key = clipKey(at(row, keyCol));
      if (key) slot = byKey.get(key) ?? null;
    }
    if (!slot) {
      // A blank row has a blank key too, so only rows that found nothing are checked for it.
      if (!blankRow(row)) unmatched.push({ row: i + 1, text: tabbed(row) });
      continue;
    }
    let d = slot.details;
    if (!d) {
      d = slot.details = {};
      order.push(slot);
    }
    const scene = sceneOf(at(row, sceneCol), at(row, shotCol));
    if (scene) d.scene = scene;
    const take = at(row, takeCol);
    if (take) d.take = take;
    const description = at(row, descriptionCol);
    const comments = at(row, commentsCol);
    const notes = description && comments ? `${description} | ${comments}` : description || comments;
    if (notes) d.notes = notes;
    if (circledCol >= 0) {
      const mark = at(row, circledCol);
      d.circled = mark !== "" && CIRCLED.has(mark.toLowerCase());
    }
    const kwCell = at(row, keywordsCol);
    if (kwCell) {
      const kw = keywordList(kwCell);
      if (kw.length) d.keywords = kw;
    }
  }
  const matched = new Map<string, LogDetails>();
  for (const s of order) matched.set(s.path, s.details!);
  return { matched, unmatched };
}

// --- the companion app's takes ---

export interface TakeLike {
  dept: "camera" | "sound";
  name: string;
  circled: boolean;
  [field: string]: unknown;
}

const str = (v: unknown) => (typeof v === "string" ? v.trim() : typeof v === "number" ? String(v) : "");

/** One department's takes as the table the camera-report mapping reads. */
export function takesTable(takes: readonly TakeLike[], dept: "camera" | "sound"): LogTable {
  const rows = takes
    .filter((t) => t.dept === dept && t.name.trim())
    .map((t) => {
      const first =
        dept === "camera"
          ? [str(t.camera) && `Camera ${str(t.camera)}`, str(t.lens) && `Lens ${str(t.lens)}`]
          : [str(t.kind), str(t.tracks) && `Tracks ${str(t.tracks)}`];
      const comments = [first.filter((s) => s).join(", "), str(t.species), str(t.note)].filter((s) => s).join(" · ");
      return [t.name.trim(), [str(t.scene), str(t.slate)].filter((s) => s).join("/"), str(t.take), t.circled ? "Y" : "", comments];
    });
  return { columns: ["Name", "Scene", "Take", "Circled", "Comments"], rows, heading: {} };
}

export const TAKES_MAPPING: LogMapping = {
  name: "takes", match: "clip", clipColumn: "Name",
  fields: { scene: "Scene", take: "Take", circled: "Circled", comments: "Comments" },
};

const sameDetails = (a: LogDetails, b: LogDetails | undefined) => {
  if (!b) return false;
  const ka = Object.keys(a).filter((k) => a[k as keyof LogDetails] !== undefined);
  const kb = Object.keys(b).filter((k) => b[k as keyof LogDetails] !== undefined);
  return ka.length === kb.length && ka.every((k) => JSON.stringify(a[k as keyof LogDetails]) === JSON.stringify(b[k as keyof LogDetails]));
};

/** Details from the takes laid under what the clips already have: imported values win. */
export function withTakes(
  current: Readonly<Record<string, LogDetails>>, takes: readonly TakeLike[], clips: readonly LogClip[],
): Record<string, LogDetails> | null {
  const out: Record<string, LogDetails> = { ...current };
  let changed = false;
  for (const dept of ["camera", "sound"] as const) {
    const { matched } = matchLog(takesTable(takes, dept), TAKES_MAPPING, clips);
    for (const [path, fromTakes] of matched) {
      const merged = { ...fromTakes, ...(out[path] ?? {}) };
      if (!sameDetails(merged, out[path])) {
        out[path] = merged;
        changed = true;
      }
    }
  }
  return changed ? out : null;
}

/** The saved list as written: sorted by name, one blank of indentation. */
export const mappingsText = (list: readonly LogMapping[], add?: LogMapping): string =>
  JSON.stringify(withMapping(list, add), null, 1);

/** The saved list with `add` in place of one of the same name, sorted by name. */
export function withMapping(list: readonly LogMapping[], add?: LogMapping): LogMapping[] {
  const out = list.filter((m) => !add || m.name !== add.name);
  if (add) out.push(add);
  return out.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

export function parseMappings(json: unknown): LogMapping[] {
  if (!Array.isArray(json)) return [];
  return json.filter(
    (m): m is LogMapping =>
      !!m && typeof m === "object" && typeof m.name === "string" && ["clip", "source", "tc"].includes(m.match) &&
      !!m.fields && typeof m.fields === "object",
  );
}
