// Every file without a browser: one row per file of the job with what the table, the map and the
// CSV list show of it, the filters with their counts, the search and the pager.
import { csvCell, csvLine, textCell } from "../../delivery/csv";
import { flat } from "../../delivery/flat";
import { hyphenDate } from "../../client/dates";
import { utcText } from "../../delivery/exportClip";
import { isClip, type MediaRecord } from "../../job/lists";
import type { Where } from "../../job/location/model";
import { namedPlaceAt, type NamedPlace, type Position } from "../../job/places/named";
import type { PlaceGroup } from "../../job/places/sensitive";
import { starsOf, type TagRecord } from "../../job/tagging/rules";

export const FILES_TEXTS = {
  heading: "Every file",
  intro: "What each file has now: position, place, keywords and caption, and whether they're saved into the file. Search by file name, keyword, place or caption, for example an estate name.",
  search: "Search files, keywords, places…",
  exportList: "Export list (CSV)",
  exportTitle: "Save this list (as filtered) as a spreadsheet",
  noMatch: "No files match.",
  below: "Double-click a tagged file to see it large. Saved means it's written into the raw file; video clips get theirs through the exports.",
  leaveOut: "Leave out",
  leaveOutTitle: "Skip this file in every step (test shots, duplicates)",
  bringBack: "Bring back",
  noFolder: "Choose an exports folder in Stills & video first.",
  listed: (n: number, path: string) => `${n} files listed in ${path}`,
  failed: (e: string) => `Couldn't save the list: ${e}`,
  mapNote: (n: number, m: number) =>
    `${n} of ${m} files shown have a position. Filled dots are saved in the file; rings are worked out from the track or a pin but not saved yet. Click a dot to see the picture.`,
};

export type FilesFilter = "all" | "noPosition" | "noPlace" | "notTagged" | "notApproved" | "approvedNotSaved" | "leftOut";

export const FILES_FILTERS: [FilesFilter, string][] = [
  ["all", "All"], ["noPosition", "No position"], ["noPlace", "No place name"], ["notTagged", "Not tagged"],
  ["notApproved", "Not approved"], ["approvedNotSaved", "Approved, not saved"], ["leftOut", "Left out"],
];

/**
 * Where a file's position stands: in the file from the camera, saved into it by Mavikord, worked
 * out from a pin or from the track and not saved yet, or none. The table's sentence and the map
 * dot's label are both made from it, so neither is read back from the other's words.
 */
export type PositionState = "camera" | "saved" | "pin" | "track" | "none";

/** The table's sentence for each position state. */
export const POSITION_TEXTS = {
  camera: "From the camera",
  saved: "Saved",
  savedWithPin: (pin: string) => `Saved · ${pin}`,
  pin: (pin: string) => `Pin: ${pin} (not saved)`,
  trackClip: "From the track (goes in exports)",
  trackStill: "From the track (not saved)",
  none: "None",
};

export type TableStatus = "Tagging failed" | "Saved" | "Approved (exports)" | "Approved, not saved" | "Not approved" | "Not tagged";

export interface FileRow {
  file: MediaRecord;
  path: string;
  fileName: string;
  folder: string;
  clip: boolean;
  camera: string;
  cameraKey: string;
  colour: string;
  /** The camera-clock time with the date written with hyphens; "" without one. */
  taken: string;
  day: string;
  position: { lat: number; lon: number; saved: boolean } | null;
  positionText: string;
  positionState: PositionState;
  /** The position is worked out (pin or track) and not in the file yet. */
  pending: boolean;
  pinName: string;
  place: string;
  /** The tag record's words when it has no error. */
  tag: Partial<TagRecord> | null;
  failed: boolean;
  fileKeywords: string[];
  status: TableStatus;
  leftOut: boolean;
  stars: number;
}

interface TagLike extends Partial<TagRecord> {
  error?: string;
}

export interface FilesJob {
  /** Every file of the job, the left-out ones too. */
  all: readonly MediaRecord[];
  excluded: ReadonlySet<string>;
  gpsSaved: ReadonlySet<string>;
  groupOf: (path: string) => { key: string; label: string; colour: string } | undefined;
  positionOf: (f: MediaRecord) => { lat: number; lon: number; where: Where } | null;
  pinOf: (path: string) => { name: string } | undefined;
  tags: Record<string, unknown>;
  picks: Record<string, number>;
  namedPlaces: readonly NamedPlace[];
  groupPlace: (path: string) => PlaceGroup | undefined;
}

const folderOf = (path: string) => {
  const i = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return i > 0 ? path.slice(0, i) : i === 0 ? path.slice(0, 1) : "";
};

function positionStateOf(where: Where, saved: boolean): PositionState {
  if (where === "file") return saved ? "saved" : "camera";
  if (where === "pin" || where === "track") return where;
  return "none";
}

function positionTextOf(f: MediaRecord, state: PositionState, pin: string | undefined): string {
  const T = POSITION_TEXTS;
  switch (state) {
    case "camera": return T.camera;
    case "saved": return pin ? T.savedWithPin(pin) : T.saved;
    case "pin": return T.pin(pin ?? "");
    case "track": return isClip(f) ? T.trackClip : T.trackStill;
    case "none": return T.none;
  }
}

/** The named place holding the position, then the place group's location, city and region: at most two, no repeats. */
function placeTextOf(position: Position | null, places: readonly NamedPlace[], g: PlaceGroup | undefined): string {
  const parts = [position ? namedPlaceAt(places, position.lat, position.lon)?.name ?? "" : "", g?.location, g?.city, g?.state]
    .map((p) => (p ?? "").trim())
    .filter((p) => p);
  return [...new Set(parts)].slice(0, 2).join(", ");
}

function statusOf(f: MediaRecord, tag: TagLike | undefined): TableStatus {
  if (!tag) return "Not tagged";
  if (tag.error) return "Tagging failed";
  if (!tag.approved) return "Not approved";
  if (isClip(f)) return "Approved (exports)";
  return tag.written ? "Saved" : "Approved, not saved";
}

export function fileRows(job: FilesJob): FileRow[] {
  return job.all.map((f) => {
    const tag = job.tags[f.path] as TagLike | undefined;
    const g = job.groupOf(f.path);
    const at = job.positionOf(f);
    const pin = job.pinOf(f.path)?.name;
    const state = positionStateOf(at?.where ?? null, job.gpsSaved.has(f.path));
    const pending = state === "pin" || state === "track";
    const position = at ? { lat: at.lat, lon: at.lon, saved: at.where === "file" } : null;
    const taken = hyphenDate(f.captured);
    return {
      file: f, path: f.path, fileName: f.fileName, folder: folderOf(f.path), clip: isClip(f),
      camera: g?.label ?? "", cameraKey: g?.key ?? "", colour: g?.colour ?? "#888888",
      taken, day: taken.slice(0, 10), position, positionText: positionTextOf(f, state, pin), positionState: state, pending, pinName: pin ?? "",
      place: placeTextOf(position, job.namedPlaces, job.groupPlace(f.path)),
      tag: tag && !tag.error ? tag : null, failed: !!tag?.error,
      fileKeywords: Array.isArray(f.keywords) ? f.keywords : [],
      status: statusOf(f, tag), leftOut: job.excluded.has(f.path),
      stars: isClip(f) ? 0 : starsOf(tag, job.picks[f.path]),
    };
  });
}

const FILTERS: Record<Exclude<FilesFilter, "all" | "leftOut">, (r: FileRow) => boolean> = {
  noPosition: (r) => r.positionState === "none",
  noPlace: (r) => r.place === "",
  notTagged: (r) => !r.tag,
  notApproved: (r) => !!r.tag && !r.tag.approved,
  approvedNotSaved: (r) => !r.clip && !!r.tag && !!r.tag.approved && !r.tag.written,
};

const five = (x: number) => x.toFixed(5);

/** The lines a map dot carries, and the count of other dots at its spot (to five decimals). */
export function dotLabel(r: FileRow, sameSpot: number): string {
  const lines = [r.fileName];
  if (r.taken) lines.push(`Taken ${r.taken} (camera clock)`);
  if (r.position) lines.push(`${five(r.position.lat)}, ${five(r.position.lon)}`);
  const s = r.positionState;
  if (s === "camera") lines.push("Recorded by the camera");
  else if (s === "saved" && r.pinName) lines.push(`Saved in the file · pin "${r.pinName}"`);
  else if (s === "saved") lines.push("Saved in the file");
  else if (s === "pin") lines.push(`Pin "${r.pinName}", not saved yet`);
  else if (r.clip) lines.push("From the track (goes into the exports)");
  else lines.push("From the track, not saved yet");
  if (r.place) lines.push(r.place);
  const k = r.tag?.keywords?.length ?? r.fileKeywords.length;
  lines.push(`${k} keywords${r.tag ? " · approved" : ""}`);
  if (sameSpot) lines.push(`${sameSpot} other ${sameSpot === 1 ? "file is" : "files are"} at this exact spot`);
  return lines.join("\n");
}

const passes = (r: FileRow, f: FilesFilter) =>
  f === "leftOut" ? r.leftOut : !r.leftOut && (f === "all" || FILTERS[f](r));

/** The whole search text, trimmed and in lower case, somewhere in one of the file's texts. */
export function matchesSearch(r: FileRow, search: string): boolean {
  const want = search.trim().toLowerCase();
  if (!want) return true;
  const texts = [r.fileName, r.camera, r.place, r.pinName, r.tag?.caption ?? "", ...(r.tag?.keywords ?? []), ...r.fileKeywords];
  return texts.some((t) => typeof t === "string" && t.toLowerCase().includes(want));
}

export interface FilesView {
  filter: FilesFilter;
  search: string;
  camera: string;
  day: string;
}

const narrowed = (rows: readonly FileRow[], v: Omit<FilesView, "filter">) =>
  rows.filter((r) => (!v.camera || r.cameraKey === v.camera) && (!v.day || r.day === v.day) && matchesSearch(r, v.search));

export const shownRows = (rows: readonly FileRow[], v: FilesView) => narrowed(rows, v).filter((r) => passes(r, v.filter));

/** Each button's number: the files it would show under the search, camera and day. */
export function filterCounts(rows: readonly FileRow[], v: Omit<FilesView, "filter">): Record<FilesFilter, number> {
  const base = narrowed(rows, v);
  return Object.fromEntries(FILES_FILTERS.map(([f]) => [f, base.filter((r) => passes(r, f)).length])) as Record<FilesFilter, number>;
}

export const PAGE_SIZE = 100;

export interface Pager {
  page: number;
  pages: number;
  first: number;
  last: number;
  range: string;
  label: string;
}

/** The page shown (held within the pages there are) and the pager's texts. */
export function pagerOf(total: number, page: number): Pager {
  const pages = Math.max(1, Math.ceil(total / PAGE_SIZE));
  const p = Math.min(Math.max(1, page), pages);
  const first = total ? (p - 1) * PAGE_SIZE + 1 : 0;
  const last = Math.min(total, p * PAGE_SIZE);
  return { page: p, pages, first, last, range: `${first}–${last} of ${total}`, label: `Page ${p} of ${pages}` };
}

/** "Keywords": the tag record's count and first four, else the file's own count, else a dash. */
export function keywordsCell(r: FileRow): string {
  const k = r.tag?.keywords ?? [];
  if (r.tag && k.length) return `${k.length}: ${k.slice(0, 4).join(", ")}${k.length > 4 ? "…" : ""}`;
  if (r.fileKeywords.length) return `${r.fileKeywords.length} in file`;
  return "–";
}

// --- the CSV list ---

export const CSV_COLUMNS = [
  "File Name", "Folder", "Camera", "Date and time (camera clock)", "Time (UTC, corrected)", "Latitude", "Longitude",
  "Position from", "Place", "Keywords", "Caption", "Rating", "Status", "Speech summary", "Headline",
] as const;

export interface CsvWorld {
  /** The camera time corrected by the file's zone or its camera's clock offset, UTC seconds; null when neither is known. */
  utcOf: (f: MediaRecord) => number | null;
  /** The position as exports give it: exact, rounded or none for sensitive places. */
  exportPosition: (f: MediaRecord) => Position | null;
  groupPlace: (path: string) => PlaceGroup | undefined;
  summaryOf: (path: string) => string;
}

const csvStatus = (r: FileRow) =>
  r.failed ? "Tagging failed" : !r.tag ? "Not tagged" : !r.tag.approved ? "Not approved" : r.tag.written ? "Saved" : "Approved";

/** "Place": the pin's name, then the place group's location, city, region and country, without repeats. */
function csvPlace(r: FileRow, g: PlaceGroup | undefined): string {
  const parts = [r.pinName, g?.location, g?.city, g?.state, g?.country].map((p) => (p ?? "").trim()).filter((p) => p);
  return [...new Set(parts)].join(", ");
}

/**
 * The list of `rows`, each row one template made flat as soon as it is whole. Rows held as arrays
 * of cells until the end, then joined cell by cell, took 2.3-2.9 times JSON.stringify of 52,000
 * rows (170-180 ms); this takes 1.5-1.9 times (100-115 ms), the same bytes. Every text from outside goes through `textCell` so a spreadsheet never runs it;
 * the positions, rating and status are digits or fixed words and need no quoting.
 */
export function filesCsv(rows: readonly FileRow[], w: CsvWorld): string {
  const q = (s: string | null | undefined) => csvCell(textCell(s));
  let out = "\uFEFF" + csvLine(CSV_COLUMNS) + "\r\n";
  for (const r of rows) {
    const utc = w.utcOf(r.file);
    const at = w.exportPosition(r.file);
    const tag = r.tag;
    const line =
      `${q(r.fileName)},${q(r.folder)},${q(r.camera)},${csvCell(r.taken)},${utc === null ? "" : csvCell(utcText(utc))},` +
      `${at ? at.lat.toFixed(6) : ""},${at ? at.lon.toFixed(6) : ""},${q(r.positionText)},${q(csvPlace(r, w.groupPlace(r.path)))},` +
      `${q((tag?.keywords ?? []).join("; "))},${q(tag?.caption)},${r.stars || ""},${csvStatus(r)},` +
      `${q(w.summaryOf(r.path))},${q(tag?.headline)}\r\n`;
    out += flat(line);
  }
  return out;
}
