// Where a job's files live, watching its folders for new cards, and the hand-off notes of an
// outside copy tool.
import type { FolderSignature } from "../client/answers/job";
import type { JobFileState } from "./jobFile";
import { GENERAL_PRESET } from "./tagging/rules";

export const JOB_FILE_NAME = "mavikord-job.json";
export const KEYWORDS_FILE_NAME = "mavikord-keywords.json";

export interface PathDeps {
  separator: string;
  baseName(path: string): string;
  defaultWorkDir(name: string): Promise<string>;
  fileExists(path: string): Promise<boolean>;
  readTextFile(path: string): Promise<string>;
}

export interface JobPlace {
  jobFile: string;
  workDir: string;
  previews: string;
  exports: string;
}

/** The folders a job file lists, or null when the text isn't one. */
function foldersOf(text: string): string[] | null {
  try {
    const doc = JSON.parse(text) as { version?: unknown; folders?: unknown };
    if (doc && doc.version === 1 && Array.isArray(doc.folders)) return doc.folders.filter((f) => typeof f === "string");
  } catch {
    // not a job file
  }
  return null;
}

/**
 * Where a new job's file goes: the work folder named after the first folder. A file already
 * there that belongs to a job sharing no folder with this one is another job's, so the name
 * takes " 2", " 3"… until the file is free or is this job's own.
 */
export async function placeJob(folders: string[], deps: PathDeps): Promise<JobPlace> {
  const first = folders[0];
  const sep = deps.separator;
  const name = deps.baseName(first);
  let workDir: string;
  let jobFile: string;
  try {
    workDir = await deps.defaultWorkDir(name);
    jobFile = await freeJobFile(workDir, name, folders, deps);
    workDir = jobFile.slice(0, jobFile.length - sep.length - JOB_FILE_NAME.length);
  } catch {
    workDir = `${first}${sep}Mavikord`;
    jobFile = `${first}${sep}Mavikord exports${sep}${JOB_FILE_NAME}`;
  }
  let previews = `${workDir}${sep}previews`;
  const onCard = `${first}${sep}Mavikord previews`;
  try {
    if (await deps.fileExists(`${onCard}${sep}${KEYWORDS_FILE_NAME}`)) previews = onCard;
  } catch {
    // keep the work folder's
  }
  return { jobFile, workDir, previews, exports: `${workDir}${sep}exports` };
}

async function freeJobFile(firstDir: string, name: string, folders: string[], deps: PathDeps): Promise<string> {
  const sep = deps.separator;
  for (let n = 1; n < 1000; n++) {
    const dir = n === 1 ? firstDir : await deps.defaultWorkDir(`${name} ${n}`);
    const file = `${dir}${sep}${JOB_FILE_NAME}`;
    if (!(await deps.fileExists(file))) return file;
    let theirs: string[] | null = null;
    try {
      theirs = foldersOf(await deps.readTextFile(file));
    } catch {
      theirs = null;
    }
    if (theirs && theirs.some((f) => folders.includes(f))) return file;
  }
  throw "No free job folder.";
}

// --- watching the folders ---

export interface WatchState {
  reference: FolderSignature | null;
  pending: FolderSignature | null;
}

export const newWatch = (): WatchState => ({ reference: null, pending: null });

const same = (a: FolderSignature | null, b: FolderSignature | null) =>
  !!a && !!b && a.files === b.files && a.bytes === b.bytes && a.newest === b.newest;

/**
 * One check of the watch. A change is reported only once the same new signature is seen twice
 * in a row, so a copy still going on never triggers it. The answer is the new file count when
 * the change is to report (0 when files didn't grow), else null.
 */
export function watchStep(state: WatchState, sig: FolderSignature): { state: WatchState; report: number | null } {
  if (!state.reference) return { state: { reference: sig, pending: null }, report: null };
  if (same(sig, state.reference)) return { state: { reference: state.reference, pending: null }, report: null };
  if (same(sig, state.pending)) {
    return { state: { reference: sig, pending: null }, report: Math.max(0, sig.files - state.reference.files) };
  }
  return { state: { reference: state.reference, pending: sig }, report: null };
}

export const watchNotice = (n: number) =>
  n > 0 ? `${n} new file${n === 1 ? " has" : "s have"} arrived in the job's folders.` : "The job's folders have changed.";

// --- the outside copy tool's notes ---

export interface HandOffNote {
  destination: string;
  preset: string;
  sources: string;
  started: string;
}

/** A note's fields, or null when it isn't a note this program takes. */
export function parseHandOffNote(text: string): HandOffNote | null {
  const fields = new Map<string, string>();
  for (const line of text.replace(/^\uFEFF/, "").split(/\r?\n/)) {
    const tab = line.indexOf("\t");
    if (tab > 0) fields.set(line.slice(0, tab), line.slice(tab + 1));
  }
  const destination = fields.get("destination") ?? "";
  if (fields.get("format") !== "1" || !destination.startsWith("/") || destination.includes("{")) return null;
  return { destination, preset: fields.get("preset") ?? "", sources: fields.get("sources") ?? "", started: fields.get("started") ?? "" };
}

/** What to do with a note: skip it (marked done, no question) or offer it. */
export function noteAction(text: string, folders: string[], inside: (path: string, folder: string) => boolean) {
  const note = parseHandOffNote(text);
  if (!note || folders.some((f) => inside(note.destination, f))) return { skip: true as const };
  return { skip: false as const, note };
}

// --- the keywords file shared by jobs on one previews folder ---

export interface KeywordsDoc {
  tags: Record<string, unknown>;
  previews: Record<string, unknown>;
  brief: string;
  prompt: string;
  promptFrom: string;
  transcripts: Record<string, unknown>;
}

// A new job starts on the general preset, text and origin together: the origin alone would name
// instructions the step then calls empty.
export const emptyKeywords = (): KeywordsDoc => ({ tags: {}, previews: {}, brief: "", prompt: GENERAL_PRESET, promptFrom: "general", transcripts: {} });

export function parseKeywords(text: string): KeywordsDoc {
  const d = JSON.parse(text) as Record<string, unknown>;
  const map = (v: unknown) => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {});
  return {
    tags: map(d.tags),
    previews: map(d.previews),
    brief: typeof d.brief === "string" ? d.brief : "",
    prompt: typeof d.prompt === "string" ? d.prompt : "",
    promptFrom: typeof d.promptFrom === "string" ? d.promptFrom : "edited",
    transcripts: map(d.transcripts),
  };
}

export type KeywordsChanged = { tags: Set<string>; previews: Set<string>; transcripts: Set<string> };

/**
 * What to write when another window may have written the file since it was read: records this
 * window changed take this window's version, every other record the file's.
 */
export function unionKeywords(mine: KeywordsDoc, onDisk: KeywordsDoc | null, changed: KeywordsChanged): KeywordsDoc {
  if (!onDisk) return mine;
  const pick = (m: Record<string, unknown>, d: Record<string, unknown>, c: Set<string>) => {
    const out: Record<string, unknown> = { ...m, ...d };
    for (const p of c) {
      if (p in m) out[p] = m[p];
      else delete out[p];
    }
    return out;
  };
  return {
    ...mine,
    tags: pick(mine.tags, onDisk.tags, changed.tags),
    previews: pick(mine.previews, onDisk.previews, changed.previews),
    transcripts: pick(mine.transcripts, onDisk.transcripts, changed.transcripts),
  };
}

export const keywordsText = (doc: KeywordsDoc) => JSON.stringify(doc, null, 2);

/** True when the two jobs share a folder: the same job saved twice rather than two jobs. */
export const sharesFolder = (a: JobFileState, folders: string[]) => a.folders.some((f) => folders.includes(f));

// --- the companion app's field folder ---

export interface FieldInfo {
  folder: string | null;
  phones: string[];
  days: { day: string; path: string; downloaded: boolean; person: string; phone: string; shoot: string }[];
}

const str = (v: unknown) => (typeof v === "string" ? v : "");

/** `field_info`'s answer as the page uses it; anything unreadable is no field folder. */
export function fieldInfoOf(json: unknown): FieldInfo {
  const o = json && typeof json === "object" ? (json as Record<string, unknown>) : {};
  const phones = Array.isArray(o.phones)
    ? o.phones.map((p) => (typeof p === "string" ? p : str((p as { device?: unknown } | null)?.device))).filter((p) => p)
    : [];
  const days = Array.isArray(o.days)
    ? o.days
      .filter((d): d is Record<string, unknown> => !!d && typeof d === "object" && /^\d{4}-\d{2}-\d{2}$/.test(str(d.day)) && str(d.path) !== "")
      .map((d) => ({ day: str(d.day), path: str(d.path), downloaded: d.downloaded !== false, person: str(d.person).trim(), phone: str(d.phone),
        shoot: str(d.shoot) }))
    : [];
  return { folder: str(o.folder) || null, phones, days };
}

/** The note under the track list on where the companion app's days come from. */
export function fieldNote(f: FieldInfo): string {
  const phones = f.phones.join(", ");
  if (f.folder) return `Mavikord Field: days are read from ${f.folder}${phones ? ` and from ${phones}` : ""}.`;
  if (phones) return `Mavikord Field: days come from ${phones} over the local network.`;
  return "Mavikord Field: get its days straight from the phone over Wi-Fi, or choose the folder they're synced to (iCloud Drive, OneDrive or Google Drive).";
}

/** The offer's closing line once the days are added. */
export function fieldDaysAdded(days: number, persons: string[]): string {
  const d = `Added ${days} Mavikord Field day${days === 1 ? "" : "s"}`;
  return persons.length
    ? `${d}, with the track${persons.length === 1 ? "" : "s"} of ${persons.join(", ")}. Say who shot what so their files use their own track.`
    : `${d}. Named places are in Credits & places.`;
}
