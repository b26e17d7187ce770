// Writing into the stills: "Save credits and places", and the GPS protection that rounds or
// removes a sensitive still's position inside the file itself.
import type { ExifRun, FileFailure, TagPair, TagWrite } from "../../client/answers/metadata";
import type { Position } from "./named";

export const BATCH = 100;

/** What a write needs of its surroundings; the caller binds these to the job and the program. */
export interface WriteDeps {
  writeTags(items: TagWrite[], keepExisting: boolean, sidecars: boolean): Promise<ExifRun>;
  progress(done: number, total: number): void;
  shouldStop(): boolean;
  log(text: string, tone: "info" | "warn" | "error"): void;
}

export interface ProtectTarget {
  /** The still's path, or its sidecar in sidecar mode. */
  target: string;
  /** The position it may leave the job with, or null when it leaves with none. */
  position: Position | null;
}

export const SAVE_TEXTS = {
  nothing: (places: boolean) =>
    `Fill in the credits above${places ? ", or look up places" : ""} first. This step is optional: you can carry on without it.`,
  button: (places: boolean, n: number) => `Save credits${places ? " and places" : ""} to ${n} files`,
  tagsFailed: "ExifTool couldn't write the credits and places.",
  releasesFailed: "ExifTool couldn't write the release fields.",
  releasesDone: (u: number, n: number) => `Model and property release fields (IPTC PLUS) written to ${u} of ${n} stills.`,
  stopped: (b: number, n: number) => `Stopped. Credits and places written to ${b} of ${n} files.`,
  done: (b: number, n: number) => `Credits and places written to ${b} of ${n} files.`,
  allDone: "Credits and places written.",
  busy: "Writing credits and places",
  writing: (d: number, n: number) => `${d} of ${n} file${n === 1 ? "" : "s"} written so far…`,
  protected: (mode: "round" | "remove", u: number, n: number) =>
    `Sensitive locations: ${mode === "round" ? "rounded the GPS (to about 11 km) in" : "removed the GPS from"} ${u} of ${n} photos. The exact positions stay in this job.`,
};

/**
 * The GPS tags of a protected still: the rounded position, or null values in "remove" mode.
 * A blank value is skipped by the writer and would leave the exact position in the file while
 * the file still counted as updated; null deletes the tag.
 */
export function gpsTags(position: Position | null): TagPair[] {
  if (!position) return [["GPSLatitude*", null], ["GPSLongitude*", null]];
  return [["GPSLatitude*", String(position.lat)], ["GPSLongitude*", String(position.lon)]];
}

/** Rounds or removes the GPS inside each sensitive still, in batches of 100; answers how many were written. */
export async function protectGpsInFiles(
  targets: readonly ProtectTarget[],
  mode: "round" | "remove",
  sidecars: boolean,
  deps: WriteDeps,
): Promise<{ updated: number; failed: FileFailure[] }> {
  let updated = 0;
  const failed: FileFailure[] = [];
  for (let i = 0; i < targets.length; i += BATCH) {
    if (deps.shouldStop()) break;
    const items = targets.slice(i, i + BATCH).map((t) => ({ path: t.target, tags: gpsTags(mode === "remove" ? null : t.position) }));
    try {
      const run = await deps.writeTags(items, false, sidecars);
      updated += run.updated;
      failed.push(...run.failed);
      if (run.stderr.trim()) deps.log(run.stderr.trim(), "warn");
    } catch (e) {
      deps.log(e instanceof Error ? e.message : String(e), "warn");
    }
    deps.progress(Math.min(i + BATCH, targets.length), targets.length);
  }
  if (targets.length) deps.log(SAVE_TEXTS.protected(mode, updated, targets.length), "info");
  return { updated, failed };
}

export interface StillWrite {
  path: string;
  /** Where the tags go: the still, or its sidecar in sidecar mode. */
  target: string;
  tags: TagPair[];
  releaseTags: TagPair[];
}

export interface SaveOutcome {
  /** Files whose credits and places were written. */
  written: number;
  total: number;
  releasesWritten: number;
  failed: FileFailure[];
  stopped: boolean;
  /** The sentence that ended the write early, when one did. */
  error: string | null;
}

/** Which still failed: the failures name targets, the failure list names stills. */
const byTarget = (writes: readonly StillWrite[]) => new Map(writes.map((w) => [w.target, w.path]));

/** Files one exiftool run takes: BATCH, or for a run of BATCH files or fewer some tenth of it
 * (five at the least), so that a short run's count moves too. */
export function stepSize(files: number): number {
  return files > BATCH ? BATCH : Math.max(5, Math.ceil(files / 10));
}

async function inBatches(
  writes: StillWrite[],
  tagsOf: (w: StillWrite) => TagPair[],
  keepExisting: boolean,
  sidecars: boolean,
  failedText: string,
  deps: WriteDeps,
  onBatch: (done: number) => void,
): Promise<{ done: Set<string>; failed: FileFailure[]; stopped: boolean; error: string | null }> {
  const todo = writes.filter((w) => tagsOf(w).length);
  const pathOf = byTarget(todo);
  const out = { done: new Set<string>(), failed: [] as FileFailure[], stopped: false, error: null as string | null };
  // One batch of 27 raw files held the count at 0 for half a minute, then jumped to the end.
  const size = stepSize(todo.length);
  for (let i = 0; i < todo.length; i += size) {
    if (deps.shouldStop()) {
      out.stopped = true;
      break;
    }
    const batch = todo.slice(i, i + size);
    let run: ExifRun;
    try {
      run = await deps.writeTags(batch.map((w) => ({ path: w.target, tags: tagsOf(w) })), keepExisting, sidecars);
    } catch (e) {
      out.error = e instanceof Error ? e.message : String(e);
      break;
    }
    const failed = (run.failed ?? []).map((f) => ({ path: pathOf.get(f.path) ?? f.path, message: f.message }));
    if (!run.ok && !failed.length) {
      out.error = run.stderr.trim() || failedText;
      break;
    }
    out.failed.push(...failed);
    const bad = new Set(failed.map((f) => f.path));
    for (const w of batch) if (!bad.has(w.path)) out.done.add(w.path);
    onBatch(i + batch.length);
  }
  return out;
}

/**
 * Writes the credit and place tags, then the release fields, in batches of 100, and says how it
 * went. Files with neither kind of tag must already be left out by the caller. A still counts as
 * written once every kind of tag it has is in it.
 */
export async function writeCreditsAndPlaces(
  writes: StillWrite[],
  keepExisting: boolean,
  sidecars: boolean,
  deps: WriteDeps,
): Promise<SaveOutcome> {
  const total = writes.length;
  const withTags = writes.filter((w) => w.tags.length).length;
  const withReleases = writes.filter((w) => w.releaseTags.length).length;
  const steps = withTags + withReleases;
  const tags = await inBatches(writes, (w) => w.tags, keepExisting, sidecars, SAVE_TEXTS.tagsFailed, deps, (d) => deps.progress(d, steps));
  let rel: Awaited<ReturnType<typeof inBatches>> = { done: new Set(), failed: [], stopped: false, error: null };
  if (!tags.error && !tags.stopped && withReleases) {
    rel = await inBatches(writes, (w) => w.releaseTags, false, sidecars, SAVE_TEXTS.releasesFailed, deps, (d) => deps.progress(withTags + d, steps));
    if (!rel.error) {
      deps.log(SAVE_TEXTS.releasesDone(rel.done.size, withReleases), rel.done.size < withReleases ? "warn" : "info");
    }
  }
  const failed = [...tags.failed];
  const seen = new Set(failed.map((f) => f.path));
  for (const f of rel.failed) if (!seen.has(f.path)) failed.push(f);
  const written = writes.filter(
    (w) => (!w.tags.length || tags.done.has(w.path)) && (!w.releaseTags.length || rel.done.has(w.path)),
  ).length;
  const outcome: SaveOutcome = {
    written, total, releasesWritten: rel.done.size, failed, stopped: tags.stopped || rel.stopped, error: tags.error ?? rel.error,
  };
  if (outcome.error) deps.log(outcome.error, "error");
  else if (outcome.stopped) deps.log(SAVE_TEXTS.stopped(written, total), "warn");
  else deps.log(SAVE_TEXTS.done(written, total), written < total ? "warn" : "info");
  return outcome;
}
