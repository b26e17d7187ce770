// The job file "mavikord-job.json": the user's part of a job, read whole into a fresh state and
// written whole with its keys in one fixed order; and the merge of another job's file into this one.
import type { ExportFormats } from "../delivery/exportRun";
import type { JobTrackRef } from "../delivery/readers/gpxWriter";
import type { JobLook } from "../shell/jobState";

export type { JobTrackRef };

export interface Pin {
  id: string;
  name: string;
  lat: number;
  lon: number;
  paths: string[];
}

export type { ExportFormats };

export interface Protection {
  on: boolean;
  words: string[];
  mode: "round" | "remove";
  inFiles: boolean;
}

export interface People {
  on: boolean;
  faces: { id: string }[];
  groups: { id: string }[];
  notIn: Record<string, string[]>;
  nameKeywords: boolean;
}

export interface Fill {
  person: string;
  from: number;
  to: number;
  use: string;
}

export interface FieldLog {
  t: number;
  kind: string;
  text: string;
}

type Json = unknown;

/** The job file's keys as the page keeps them; `savedAt` lives only in the file. */
export interface JobFileState {
  workspace: JobLook | null;
  edits: Record<string, Json>;
  folders: string[];
  tracks: JobTrackRef[];
  usePhotoTrack: boolean;
  nativeGps: [string, { lat: number; lon: number }][];
  clocks: Record<string, Json>;
  maxGapMin: number;
  skipTagged: boolean;
  pins: Pin[];
  outDir: string;
  exportDir: string;
  maxPx: number;
  framesPerMin: number;
  logBoost: boolean;
  exportFormats: ExportFormats;
  model: string;
  job: string;
  placeGroups: Record<string, Json>;
  photoPlace: Record<string, string>;
  client: string;
  locationKeyword: boolean;
  cameraCredit: Record<string, string>;
  cardCredit: Record<string, string>;
  fills: Fill[];
  kitNotes: Record<string, Json[]>;
  crewShotList: string[];
  crew: { name: string; role: string }[];
  setupDone: boolean;
  cameraSplits: Record<string, string[]>;
  excluded: string[];
  pickFirst: boolean;
  picks: Record<string, number>;
  picksSaved: Record<string, number>;
  captionDateline: boolean;
  namedPlaces: { name: string }[];
  protection: Protection;
  sentLog: Json[];
  confidential: boolean;
  fieldLogs: FieldLog[];
  fieldReleases: { id: string; t?: number }[];
  releaseCovers: Record<string, Json>;
  fieldTakes: { id: string; t?: number }[];
  stockCategories: string;
  stockEditorial: boolean;
  findParks: boolean;
  writeCredits: boolean;
  writePlaces: boolean;
  keepExisting: boolean;
  includeCaptions: boolean;
  keywordMode: "keep" | "replace";
  stillWrite: "inside" | "sidecar";
  rawWriteOk: boolean;
  logValues: Record<string, Json>;
  people: People;
  done: number[];
  step: number;
  /** Paths whose positions this program saved into the files: never camera-recorded positions. */
  gpsSaved: string[];
}

export const DEFAULT_PROTECTION_WORDS = ["rhino", "rhinoceros", "pangolin", "den", "nest", "roost", "burrow"];
export const DEFAULT_MODEL = "gemini-2.5-flash";

export const newExportFormats = (): ExportFormats => ({
  shotLog: true, resolve: true, fcp: true, avid: true, premiere: true, xmp: false, manifest: false,
});

const newProtection = (): Protection => ({ on: true, words: [...DEFAULT_PROTECTION_WORDS], mode: "round", inFiles: true });
const newPeople = (): People => ({ on: false, faces: [], groups: [], notIn: {}, nameKeywords: true });

/** A brand-new job: what the page holds before any folder is added. */
export function newJobState(): JobFileState {
  return {
    workspace: null, edits: {}, folders: [], tracks: [], usePhotoTrack: true, nativeGps: [], clocks: {}, maxGapMin: 30,
    skipTagged: true, pins: [], outDir: "", exportDir: "", maxPx: 2048, framesPerMin: 3, logBoost: true,
    exportFormats: newExportFormats(), model: DEFAULT_MODEL, job: "", placeGroups: {}, photoPlace: {}, client: "",
    locationKeyword: true, cameraCredit: {}, cardCredit: {}, fills: [], kitNotes: {}, crewShotList: [], crew: [],
    setupDone: false, cameraSplits: {}, excluded: [], pickFirst: false, picks: {}, picksSaved: {},
    captionDateline: false, namedPlaces: [], protection: newProtection(), sentLog: [], confidential: false,
    fieldLogs: [], fieldReleases: [], releaseCovers: {}, fieldTakes: [], stockCategories: "", stockEditorial: false,
    findParks: true, writeCredits: true, writePlaces: true, keepExisting: false, includeCaptions: true,
    keywordMode: "keep", stillWrite: "inside", rawWriteOk: false, logValues: {}, people: newPeople(), done: [], step: 0,
    gpsSaved: [],
  };
}

/** The keys in the order the file holds them. */
export const JOB_FILE_KEYS = [
  "version", "savedAt", "workspace", "edits", "folders", "tracks", "usePhotoTrack", "nativeGps", "clocks", "maxGapMin",
  "skipTagged", "pins", "outDir", "exportDir", "maxPx", "framesPerMin", "logBoost", "exportFormats", "model", "job",
  "placeGroups", "photoPlace", "client", "locationKeyword", "cameraCredit", "cardCredit", "fills", "kitNotes",
  "crewShotList", "crew", "setupDone", "cameraSplits", "excluded", "pickFirst", "picks", "picksSaved",
  "captionDateline", "namedPlaces", "protection", "sentLog", "confidential", "fieldLogs", "fieldReleases",
  "releaseCovers", "fieldTakes", "stockCategories", "stockEditorial", "findParks", "writeCredits", "writePlaces",
  "keepExisting", "includeCaptions", "keywordMode", "stillWrite", "rawWriteOk", "logValues", "people", "done", "step",
  "gpsSaved",
] as const;

export const NOT_A_JOB_FILE =
  "That isn't a Mavikord job file. A saved job is the mavikord-job.json inside Pictures › Mavikord › the job's folder. To start a new job from photos and clips, use Add folders of photos and clips.";
export const NOT_A_JOB_FILE_SHORT = "That isn't a Mavikord job file.";

/** The text written: one blank of indentation, `edits` left out when empty. */
export function jobFileText(state: JobFileState, savedAt: Date): string {
  const out: Record<string, unknown> = {};
  for (const key of JOB_FILE_KEYS) {
    if (key === "version") out.version = 1;
    else if (key === "savedAt") out.savedAt = savedAt.toISOString();
    else if (key === "edits") {
      if (Object.keys(state.edits).length) out.edits = state.edits;
    } else out[key] = state[key];
  }
  return JSON.stringify(out, null, 1);
}

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

type Kind = "flag" | "number" | "text" | "list" | "map";

const KINDS: Partial<Record<keyof JobFileState, Kind>> = {
  edits: "map", tracks: "list", usePhotoTrack: "flag", nativeGps: "list", clocks: "map", maxGapMin: "number",
  skipTagged: "flag", pins: "list", outDir: "text", exportDir: "text", maxPx: "number", framesPerMin: "number",
  logBoost: "flag", exportFormats: "map", model: "text", job: "text", placeGroups: "map", photoPlace: "map",
  client: "text", locationKeyword: "flag", cameraCredit: "map", cardCredit: "map", fills: "list", kitNotes: "map",
  crewShotList: "list", crew: "list", setupDone: "flag", cameraSplits: "map", excluded: "list", pickFirst: "flag",
  picks: "map", picksSaved: "map", captionDateline: "flag", namedPlaces: "list", protection: "map", sentLog: "list",
  confidential: "flag", fieldLogs: "list", fieldReleases: "list", releaseCovers: "map", fieldTakes: "list",
  stockCategories: "text", stockEditorial: "flag", findParks: "flag", writeCredits: "flag", writePlaces: "flag",
  keepExisting: "flag", includeCaptions: "flag", keywordMode: "text", stillWrite: "text", rawWriteOk: "flag",
  logValues: "map", people: "map", done: "list", step: "number", gpsSaved: "list",
};

const KIND_WORDS: Record<Kind, string> = {
  flag: "true or false", number: "a number", text: "a text", list: "a list", map: "an object",
};

function fits(value: unknown, kind: Kind): boolean {
  switch (kind) {
    case "flag": return typeof value === "boolean";
    case "number": return typeof value === "number" && Number.isFinite(value);
    case "text": return typeof value === "string";
    case "list": return Array.isArray(value);
    case "map": return isObj(value);
  }
}

const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, Math.round(n)));
const star = (n: unknown) => (typeof n === "number" && Number.isFinite(n) ? clamp(n, 0, 5) : 0);
const stars = (m: Record<string, unknown>) =>
  Object.fromEntries(Object.entries(m).map(([k, v]) => [k, star(v)]));
const texts = (l: unknown[]) => l.filter((v): v is string => typeof v === "string");

// What lies inside a list or map comes from a file anyone may have edited. An element of the
// wrong shape is dropped, as a key of no use is: left in, it breaks the merge and the screens
// that read it ("Cannot read properties of null") long after the file was accepted.
const isText = (v: unknown): v is string => typeof v === "string";
const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const objects = (l: unknown, ok: (o: Record<string, unknown>) => boolean) =>
  (Array.isArray(l) ? l : []).filter((e): e is Record<string, unknown> => isObj(e) && ok(e));
const withId = (o: Record<string, unknown>) => isText(o.id);
const timedRecord = (o: Record<string, unknown>) => isText(o.id) && (o.t === undefined || isNumber(o.t));
const entriesWhere = <T>(m: unknown, ok: (v: unknown) => v is T): Record<string, T> =>
  Object.fromEntries(Object.entries(isObj(m) ? m : {}).filter((e): e is [string, T] => ok(e[1])));
const textLists = (m: unknown) =>
  Object.fromEntries(Object.entries(entriesWhere(m, Array.isArray)).map(([k, l]) => [k, texts(l as unknown[])]));

function readPins(l: unknown): Pin[] {
  return objects(l, (p) => isText(p.id) && isText(p.name) && isNumber(p.lat) && isNumber(p.lon))
    .map((p) => ({ ...(p as unknown as Pin), paths: texts(Array.isArray(p.paths) ? p.paths : []) }));
}

function readPeople(v: unknown): People {
  const p = isObj(v) ? v : {};
  const d = newPeople();
  return {
    ...(p as Partial<People>),
    on: typeof p.on === "boolean" ? p.on : d.on,
    faces: objects(p.faces, withId) as People["faces"],
    groups: objects(p.groups, withId) as People["groups"],
    notIn: textLists(p.notIn),
    nameKeywords: typeof p.nameKeywords === "boolean" ? p.nameKeywords : d.nameKeywords,
  };
}

function readProtection(v: unknown): Protection {
  const p = isObj(v) ? v : {};
  const d = newProtection();
  return {
    ...(p as Partial<Protection>),
    on: typeof p.on === "boolean" ? p.on : d.on,
    words: Array.isArray(p.words) ? texts(p.words) : d.words,
    mode: p.mode === "remove" ? "remove" : "round",
    inFiles: typeof p.inFiles === "boolean" ? p.inFiles : d.inFiles,
  };
}

export interface ReadJob {
  state: JobFileState;
  savedAt: string;
}

/**
 * Reads a job file whole into a fresh state, missing keys taking their opening values. Nothing
 * outside is touched, so a refusal or a key of the wrong kind leaves the open job as it is.
 * `current` gives what a missing `model` and the stored export flags lie over.
 */
export function readJobFile(text: string, current: JobFileState, refusal = NOT_A_JOB_FILE): ReadJob {
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    throw refusal;
  }
  if (!isObj(doc) || doc.version !== 1 || !Array.isArray(doc.folders)) throw refusal;
  for (const [key, kind] of Object.entries(KINDS) as [keyof JobFileState, Kind][]) {
    const v = doc[key];
    if (v !== undefined && v !== null && !fits(v, kind)) throw `"${key}" in the job file isn't ${KIND_WORDS[kind]}.`;
  }
  if (doc.workspace !== undefined && doc.workspace !== null && !isObj(doc.workspace)) {
    throw `"workspace" in the job file isn't ${KIND_WORDS.map}.`;
  }
  const s = newJobState();
  s.setupDone = true; // a saved job opens with its set-up closed unless it says otherwise
  const d = doc as Record<string, unknown>;
  for (const key of Object.keys(KINDS) as (keyof JobFileState)[]) {
    const v = d[key];
    if (v === undefined || v === null) continue;
    (s as unknown as Record<string, unknown>)[key] = v;
  }
  s.workspace = isObj(d.workspace) ? (d.workspace as unknown as JobLook) : null;
  s.folders = texts(d.folders as unknown[]);
  s.excluded = texts(s.excluded);
  s.gpsSaved = texts(s.gpsSaved);
  s.crewShotList = texts(s.crewShotList);
  s.model = typeof d.model === "string" && d.model !== "" ? d.model : current.model;
  s.exportFormats = { ...current.exportFormats };
  if (isObj(d.exportFormats)) {
    for (const k of Object.keys(s.exportFormats) as (keyof ExportFormats)[]) {
      if (typeof d.exportFormats[k] === "boolean") s.exportFormats[k] = d.exportFormats[k] as boolean;
    }
  }
  s.keywordMode = d.keywordMode === "replace" ? "replace" : "keep";
  s.stillWrite = d.stillWrite === "sidecar" ? "sidecar" : "inside";
  s.step = typeof d.step === "number" ? clamp(d.step, 0, 8) : 0;
  s.framesPerMin = clamp(s.framesPerMin, 1, 12);
  if (![1600, 2048, 3072].includes(s.maxPx)) s.maxPx = 2048;
  s.done = [...new Set(s.done.filter((n): n is number => Number.isInteger(n) && n >= 0 && n <= 8))].sort((a, b) => a - b);
  s.picks = stars(s.picks);
  s.picksSaved = stars(s.picksSaved);
  s.nativeGps = s.nativeGps.filter(
    (e): e is [string, { lat: number; lon: number }] =>
      Array.isArray(e) && typeof e[0] === "string" && isObj(e[1]) && typeof e[1].lat === "number" && typeof e[1].lon === "number",
  );
  s.tracks = s.tracks
    .filter((t): t is JobTrackRef => isObj(t) && typeof t.path === "string" && t.path !== "")
    .map((t) => {
      const ref: JobTrackRef = { path: t.path, kind: t.kind === "timeline" ? "timeline" : "gpx" };
      if (typeof t.carriedBy === "string" && t.carriedBy) ref.carriedBy = t.carriedBy;
      return ref;
    });
  s.protection = readProtection(d.protection);
  s.people = readPeople(d.people);
  s.pins = readPins(s.pins);
  s.fills = objects(s.fills, (f) => isText(f.person) && isNumber(f.from) && isNumber(f.to) && isText(f.use)) as unknown as Fill[];
  s.fieldLogs = objects(s.fieldLogs, (f) => isNumber(f.t) && isText(f.kind) && isText(f.text)) as unknown as FieldLog[];
  s.crew = objects(s.crew, (c) => isText(c.name)).map((c) => ({ ...c, name: c.name as string, role: isText(c.role) ? c.role : "" }));
  s.namedPlaces = objects(s.namedPlaces, (p) => isText(p.name)) as JobFileState["namedPlaces"];
  s.fieldReleases = objects(s.fieldReleases, timedRecord) as JobFileState["fieldReleases"];
  s.fieldTakes = objects(s.fieldTakes, timedRecord) as JobFileState["fieldTakes"];
  s.cameraCredit = entriesWhere(s.cameraCredit, isText);
  s.cardCredit = entriesWhere(s.cardCredit, isText);
  s.photoPlace = entriesWhere(s.photoPlace, isText);
  s.cameraSplits = textLists(s.cameraSplits);
  s.kitNotes = entriesWhere(s.kitNotes, Array.isArray);
  return { state: s, savedAt: typeof d.savedAt === "string" ? d.savedAt : "" };
}

// --- merging another job's file into this one ---

const unionMap = <T>(mine: Record<string, T>, other: Record<string, T>) => ({ ...other, ...mine });

function addBy<T>(mine: T[], other: T[], key: (t: T) => string): T[] {
  const seen = new Set(mine.map(key));
  const out = [...mine];
  for (const t of other) {
    const k = key(t);
    if (!seen.has(k)) {
      seen.add(k);
      out.push(t);
    }
  }
  return out;
}

function mergeById<T extends { id: string; t?: number }>(mine: T[], other: T[]): T[] {
  const byId = new Map(mine.map((r) => [r.id, r]));
  for (const r of other) byId.set(r.id, r);
  return [...byId.values()].sort((a, b) => (a.t ?? 0) - (b.t ?? 0));
}

export interface MergeResult {
  state: JobFileState;
  newFolders: string[];
  newTracks: JobTrackRef[];
}

/** This job's state with the other job's laid in, key by key; the other state is only read. */
export function mergeJobStates(mine: JobFileState, other: JobFileState): MergeResult {
  const s: JobFileState = structuredClone(mine);
  const knownGps = new Set(mine.nativeGps.map(([p]) => p));
  s.nativeGps = [...mine.nativeGps, ...other.nativeGps.filter(([p]) => !knownGps.has(p))];
  s.clocks = unionMap(mine.clocks, other.clocks);
  s.placeGroups = unionMap(mine.placeGroups, other.placeGroups);
  s.photoPlace = unionMap(mine.photoPlace, other.photoPlace);
  s.cameraCredit = unionMap(mine.cameraCredit, other.cameraCredit);
  s.cardCredit = unionMap(mine.cardCredit, other.cardCredit);
  s.kitNotes = unionMap(mine.kitNotes, other.kitNotes);
  s.cameraSplits = unionMap(mine.cameraSplits, other.cameraSplits);
  s.picks = unionMap(mine.picks, other.picks);
  s.picksSaved = unionMap(mine.picksSaved, other.picksSaved);
  s.edits = unionMap(mine.edits, other.edits);
  s.logValues = unionMap(mine.logValues, other.logValues);
  s.releaseCovers = unionMap(mine.releaseCovers, other.releaseCovers);
  s.pins = addBy(s.pins, other.pins, (p) => p.id);
  s.fills = addBy(s.fills, other.fills, (f) => JSON.stringify(f));
  s.fieldLogs = addBy(s.fieldLogs, other.fieldLogs, (f) => JSON.stringify(f));
  s.crew = addBy(s.crew, other.crew, (c) => c.name);
  s.namedPlaces = addBy(s.namedPlaces, other.namedPlaces, (p) => p.name);
  s.excluded = [...new Set([...mine.excluded, ...other.excluded])];
  s.gpsSaved = [...new Set([...mine.gpsSaved, ...other.gpsSaved])];
  s.pickFirst = mine.pickFirst || other.pickFirst;
  s.fieldReleases = mergeById(mine.fieldReleases, other.fieldReleases);
  s.fieldTakes = mergeById(mine.fieldTakes, other.fieldTakes);
  s.people = {
    ...s.people,
    on: mine.people.on || other.people.on,
    faces: addBy(s.people.faces, other.people.faces, (f) => f.id),
    groups: addBy(s.people.groups, other.people.groups, (g) => g.id),
    notIn: { ...s.people.notIn },
  };
  for (const [face, names] of Object.entries(other.people.notIn)) {
    s.people.notIn[face] = [...new Set([...(s.people.notIn[face] ?? []), ...names])];
  }
  if (!mine.job.trim()) s.job = other.job;
  if (!mine.client.trim()) s.client = other.client;
  const newFolders = other.folders.filter((f) => !mine.folders.includes(f));
  s.folders = [...mine.folders, ...newFolders];
  const knownTracks = new Set(mine.tracks.map((t) => t.path));
  const newTracks = other.tracks.filter((t) => !knownTracks.has(t.path));
  return { state: s, newFolders, newTracks };
}
