// What the overview and the Files step work out from the job: the summary, the next step,
// suggestions, the companion app's days to offer, the log entries of a file and its stars.
import { dayOf, isClip, type MediaRecord } from "./records";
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
  for (const f of files) {
    const clip = isClip(f);
    if (clip) c.clips++;
    else c.stills++;
    const preview = hasPreview(f.path);
    if (preview) {
      c.previewed++;
      if (!clip) c.stillsWithPreview++;
    }
    if (f.lat !== null && f.lon !== null) c.inFile++;
    else if (placed(f)) {
      if (clip) c.placedClips++;
      else c.pending++;
    } else c.unplaced++;
  }
  return c;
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

const addDays = (day: string, n: number) => new Date(Date.parse(`${day}T00:00:00Z`) + n * 86400000).toISOString().slice(0, 10);

/** The companion app's days worth offering: on or next to a file day, whose track isn't in the job yet. */
export function offeredDays<T extends { day: string; path: string }>(
  days: T[],
  files: MediaRecord[],
  trackPaths: string[],
): T[] {
  const fileDays = new Set(files.map((f) => dayOf(f.captured)).filter((d) => d !== ""));
  if (!fileDays.size) return [];
  const near = new Set<string>();
  for (const d of fileDays) for (const n of [-1, 0, 1]) near.add(addDays(d, n));
  const tracks = new Set(trackPaths);
  return days.filter((d) => near.has(d.day) && !tracks.has(d.path));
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
