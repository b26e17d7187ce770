// What the overview and the Files step work out from the job: the summary, the next step,
// suggestions, the companion app's days to offer, the log entries of a file and its stars.
import { dayOf, factsOf, isClip, type ListFacts, type MediaRecord } from "./records";
import type { FieldLog } from "./jobFile";

export interface JobCounts {
  stills: number;
  clips: number;
  inFile: number;
  pending: number;
  placedClips: number;
  unplaced: number;
  previewed: number;
  stillsWithPreview: number;
}

export function jobCounts(
  files: MediaRecord[],
  placed: (f: MediaRecord) => boolean,
  hasPreview: (path: string) => boolean,
): JobCounts {
  const c: JobCounts = { stills: 0, clips: 0, inFile: 0, pending: 0, placedClips: 0, unplaced: 0, previewed: 0, stillsWithPreview: 0 };
  const facts = factsOf(files);
  if (facts) countByKind(c, files, facts, placed, hasPreview);
  else {
    for (let i = 0; i < files.length; i++) {
      const f = files[i];
      count(c, f, isClip(f), f.lat !== null && f.lon !== null, placed, hasPreview);
    }
  }
  return c;
}

/** The counts from what the job's lists read of each file (see lists.ts), the files in the order their records lie in memory. */
function countByKind(c: JobCounts, files: MediaRecord[], { at, kind }: ListFacts, placed: (f: MediaRecord) => boolean, hasPreview: (path: string) => boolean): void {
  for (let j = 0; j < at.length; j++) {
    const i = at[j];
    count(c, files[i], (kind[i] & 1) !== 0, (kind[i] & 2) !== 0, placed, hasPreview);
  }
}

function count(c: JobCounts, f: MediaRecord, clip: boolean, own: boolean, placed: (f: MediaRecord) => boolean, hasPreview: (path: string) => boolean): void {
  if (clip) c.clips++;
  else c.stills++;
  const preview = hasPreview(f.path);
  if (preview) {
    c.previewed++;
    if (!clip) c.stillsWithPreview++;
  }
  if (own) c.inFile++;
  else if (placed(f)) {
    if (clip) c.placedClips++;
    else c.pending++;
  } else c.unplaced++;
}

export interface Suggestion {
  text: string;
  feature: string;
  label: string;
}

export interface SuggestionFacts {
  showsStills: boolean;
  showsVideo: boolean;
  stillsWithPreview: number;
  inUse: (feature: string) => boolean;
  clipsWithSoundUntranscribed: number;
  geminiKey: boolean;
  clips: number;
  locationOn: boolean;
  hasTrack: boolean;
  fieldLogs: number;
}

/** The first three suggestions that apply, in their fixed order. */
export function suggestions(f: SuggestionFacts): Suggestion[] {
  const out: Suggestion[] = [];
  if (f.showsStills && f.stillsWithPreview >= 30 && !f.inUse("pick")) {
    out.push({ text: `${f.stillsWithPreview} stills: pick your selects first and tag only those (faster, fewer requests).`,
      feature: "pick", label: "Pick selects" });
  }
  const n = f.clipsWithSoundUntranscribed;
  if (f.showsVideo && n > 0 && f.geminiKey && !f.inUse("speech")) {
    out.push({ text: n === 1 ? `${n} clip has sound: write out what's said, with a summary for the shot log.`
      : `${n} clips have sound: write out what's said, with a summary for the shot log.`, feature: "speech", label: "Speech in clips" });
  }
  if (f.showsVideo && f.clips > 0 && !f.inUse("logs")) {
    out.push({ text: "Have a MovieSlate, QTake or sound report? Bring scene, take and circled takes into the clips.",
      feature: "logs", label: "On-set and sound logs" });
  }
  if (f.locationOn && !f.hasTrack && f.fieldLogs === 0) {
    out.push({ text: "No GPS track yet. Mavikord Field on your phone records one, with named places and the clock photo.",
      feature: "field", label: "Mavikord Field" });
  }
  return out.slice(0, 3);
}

/** The first shown step after step 0 that is neither done nor without work, or null. */
export function nextUp(visible: number[], toneOf: (step: number) => string): number | null {
  for (const step of visible) if (step > 0 && toneOf(step) !== "done" && toneOf(step) !== "na") return step;
  return null;
}

const DAY = /^\d{4}-\d{2}-\d{2}$/;

/** The day n days after `day`, or "" for a day the calendar doesn't have (a camera clock at "0000:00:00"). */
const addDays = (day: string, n: number) => {
  const t = Date.parse(`${day}T00:00:00Z`);
  return DAY.test(day) && Number.isFinite(t) ? new Date(t + n * 86400000).toISOString().slice(0, 10) : "";
};

/**
 * The companion app's days worth offering: from the day before the first file day to the day
 * after the last, on a file day or next to one, whose track isn't in the job yet.
 */
export function offeredDays<T extends { day: string; path: string }>(
  days: T[],
  files: MediaRecord[],
  trackPaths: string[],
): T[] {
  const fileDays = [...new Set(files.map((f) => dayOf(f.captured)))].filter((d) => addDays(d, 0) !== "").sort();
  if (!fileDays.length) return [];
  const first = addDays(fileDays[0], -1);
  const last = addDays(fileDays[fileDays.length - 1], 1);
  const near = new Set<string>();
  for (const d of fileDays) for (const n of [-1, 0, 1]) near.add(addDays(d, n));
  const tracks = new Set(trackPaths);
  return days.filter((d) => d.day >= first && d.day <= last && near.has(d.day) && !tracks.has(d.path));
}

export interface FileLogs {
  good: boolean;
  notes: string[];
}

/**
 * The shot log entries that belong to a file: within 20 s of a still's time, or from 5 s before
 * a clip's start to 5 s after its end. `utc` is the file's UTC seconds, or null when unknown.
 */
export function logsOf(file: MediaRecord, utc: number | null, logs: FieldLog[]): FileLogs {
  const out: FileLogs = { good: false, notes: [] };
  if (utc === null) return out;
  const clip = isClip(file);
  const duration = clip ? (file as { durationSec?: unknown }).durationSec : 0;
  const length = typeof duration === "number" ? duration : 0;
  const from = (clip ? utc - 5 : utc - 20) * 1000;
  const to = (clip ? utc + length + 5 : utc + 20) * 1000;
  for (const e of logs) {
    if (e.t < from || e.t > to || e.kind === "card") continue;
    if (e.kind === "good") out.good = true;
    else if (e.text) out.notes.push(e.kind === "sighting" ? `Sighting: ${e.text}` : e.text);
  }
  return out;
}

/** A file's stars: its tag record's rating, else its pick; at least 4 when logged good or circled. */
export function starsOf(rating: number | undefined, pick: number | undefined, good: boolean, circled: boolean): number {
  const base = rating ?? pick ?? 0;
  return good || circled ? Math.max(base, 4) : base;
}

/** The job's name: the job reference, else the first folder's base name, else "Job". */
export function jobName(reference: string, folders: string[], baseName: (p: string) => string): string {
  if (reference.trim()) return reference.trim();
  return folders.length ? baseName(folders[0]) : "Job";
}

export function filesText(stills: number, clips: number): string {
  const parts: string[] = [];
  if (stills) parts.push(`${stills} photo${stills === 1 ? "" : "s"}`);
  if (clips) parts.push(`${clips} clip${clips === 1 ? "" : "s"}`);
  return parts.join(", ");
}

// --- the overview's cards ---

export interface TagCounts {
  tagged: number;
  failed: number;
  approved: number;
  saved: number;
}

interface TagLike {
  error?: unknown;
  approved?: unknown;
  written?: unknown;
}

/** Tag records of the job files: tagged without error, failed, approved, and stills saved. */
export function tagCounts(files: MediaRecord[], tags: Record<string, unknown>): TagCounts {
  const c: TagCounts = { tagged: 0, failed: 0, approved: 0, saved: 0 };
  for (const f of files) {
    const t = tags[f.path] as TagLike | undefined;
    if (!t) continue;
    if (t.error) {
      c.failed++;
      continue;
    }
    c.tagged++;
    if (t.approved === true) c.approved++;
    if (t.written === true && !isClip(f)) c.saved++;
  }
  return c;
}

export type KeywordSource = "auto" | "local" | "gemini" | "both";

/** Which sources tagging uses: "auto" is Gemini with a saved key or without an engine, else the engine. */
export function sourcesUsed(source: KeywordSource, keySaved: boolean, engine: boolean): { gemini: boolean; local: boolean } {
  const s = source === "auto" ? (keySaved || !engine ? "gemini" : "local") : source;
  return { gemini: s === "gemini" || s === "both", local: s === "local" || s === "both" };
}

/** Tagging can run when each source it uses is there (a key and instructions for Gemini, the engine for local). */
export function canTag(source: KeywordSource, keySaved: boolean, engine: boolean, promptBlank: boolean): boolean {
  const u = sourcesUsed(source, keySaved, engine);
  return (!u.gemini || (keySaved && !promptBlank)) && (!u.local || engine);
}

/** The card's line on where keywords come from; `warn` when nothing can make them. */
export function keySourceLine(source: KeywordSource, keySaved: boolean, keyLabel: string, engine: boolean): { text: string; warn: boolean } {
  const u = sourcesUsed(source, keySaved, engine);
  if (keySaved) return { text: `Gemini key: ${keyLabel || "saved"}${u.gemini && u.local ? ", plus keywords on this computer" : ""}`, warn: false };
  if (engine) return { text: "Keywords found on this computer; a Gemini key adds captions", warn: false };
  return { text: "No Gemini key yet", warn: true };
}

export interface CardAction {
  label: string;
  step?: number;
  view?: "settings";
}

/** The Keywords card's button: the first that applies. */
export function keywordsAction(previewed: number, t: TagCounts, tagPossible: boolean): CardAction {
  if (!tagPossible) return { label: "Set up a Gemini key", view: "settings" };
  if (previewed === 0 && t.tagged === 0) return { label: "See previews", step: 5 };
  if (t.tagged < previewed) return { label: `Tag ${previewed - t.tagged} files`, step: 6 };
  if (t.approved < t.tagged) return { label: `Review ${t.tagged - t.approved} files`, step: 6 };
  if (t.saved < t.approved) return { label: `Save ${t.approved - t.saved} files`, step: 7 };
  return { label: "Open", step: 6 };
}

/** The Location card's buttons: the first case that applies. */
export function locationActions(hasTrack: boolean, missingClocks: number, c: JobCounts): CardAction[] {
  if (!hasTrack && c.unplaced > 0) return [{ label: "Add a track", step: 0 }, { label: "Pin by hand", step: 2 }];
  if (missingClocks > 0) return [{ label: "Set camera clocks", step: 1 }];
  if (c.pending > 0) return [{ label: `Save ${c.pending} position${c.pending === 1 ? "" : "s"}`, step: 3 }];
  if (c.unplaced > 0) return [{ label: "Pin the rest by hand", step: 2 }];
  return [{ label: "Check the map", step: 2 }];
}

/** The Deliver card's stills line: saved once keywords, positions or credits went into the files. */
export const deliverStillsLine = (savedAnything: boolean) =>
  savedAnything ? "Stills: metadata is in the files; import into Capture One" : "Stills: nothing saved into the files yet";

export function deliverVideoLine(clips: number, exported: boolean): string {
  if (!clips) return "No video clips in this job";
  return `${clips} video clip${clips === 1 ? "" : "s"} · ${exported ? "exported" : "not exported yet"}`;
}

/** The Credits card's photographer line. */
export const creditLine = (photographer: string) =>
  photographer.trim() ? `Credit: ${photographer.trim()}` : "No photographer credit yet";
