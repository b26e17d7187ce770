// Step 7: approved keywords, captions, headlines, people and stars written into the stills (or
// their sidecars), in batches, with every failure kept per file and the tag records updated only
// for the files that really took the write.
import { commandClient } from "../../client/commands";
import { logActivity } from "../../shell/activity";
import { busyInThisJob } from "../jobTask";
import type { MetaWrite } from "../../client/answers/metadata";
import type { StillPair } from "../../client/answers/photos";
import { isClip, jpegTwins, type MediaRecord } from "../records";
import { change, changeKeywords, keywords, lists, scanFolders, state } from "../store";
import type { FailureItem } from "./diagnose";
import { recordFailures } from "./failures";
import { writeHooks } from "./hooks";
import { datelineCaption, keywordPlan, type KeywordPlan } from "./plan";
import { namedPlaceOf } from "../places/named";
import { jobPlaceWorld, protectSavedStills } from "./protect";
import { checkWritable, confirmRawWrite, confirmSpace, prepareSidecars } from "./prepare";

export const SAVE_STEP = 7;
const BATCH = 50;

/** The keyword state of one file as the keywords file keeps it. */
export interface TagRecord {
  keywords: string[];
  caption: string;
  headline?: string;
  rating?: number;
  ratingSaved?: number;
  approved?: boolean;
  written?: boolean;
  writtenKeywords?: string[];
  writtenPeople?: string[];
  error?: string;
  [field: string]: unknown;
}

export const SAVE_TEXTS = {
  busy: "Writing keywords",
  batchFailed: "ExifTool couldn't write the keywords.",
  gone: "File not found in the job's folders.",
};

const sameNames = (a: readonly string[] = [], b: readonly string[] = []) =>
  a.length === b.length && [...a].sort().join("\u0000") === [...b].sort().join("\u0000");

const starsOf = (t: TagRecord) => t.rating ?? 0;

/** A record a save can use: there, and not a tagging failure. */
export const usableTag = (t: unknown): t is TagRecord =>
  !!t && typeof t === "object" && !(t as TagRecord).error && Array.isArray((t as TagRecord).keywords);

export type SaveKind = "full" | "stars";

/**
 * What a save would write for this still: "full" for an approved still not yet saved as it
 * stands (or whose people changed), "stars" for an unapproved one whose stars differ from the
 * ones last saved, null for nothing.
 */
export function saveKindOf(t: TagRecord | undefined, people: string[]): SaveKind | null {
  if (!usableTag(t)) return null;
  if (t.approved) return !t.written || !sameNames(people, t.writtenPeople ?? []) ? "full" : null;
  return starsOf(t) !== (t.ratingSaved ?? 0) ? "stars" : null;
}

/** Raw + JPEG twins of the job's stills: the still_pairs answer, else the JPEGs named after a raw. */
export async function pairsOf(stills: MediaRecord[]): Promise<Map<string, string>> {
  const out = new Map<string, string>();
  let pairs: StillPair[] | null = null;
  try {
    const got = await commandClient.stillPairs(stills.map((f) => [f.path, f.serial ?? "", f.captured ?? null]));
    pairs = Array.isArray(got) ? got : null;
  } catch {
    pairs = null;
  }
  if (pairs) {
    for (const p of pairs) out.set(p.raw, p.jpeg);
    return out;
  }
  const stem = (p: string) => p.slice(0, p.lastIndexOf(".")).toLowerCase();
  const twins = new Set(jpegTwins(stills));
  const byStem = new Map<string, string>();
  for (const j of twins) byStem.set(stem(j), j);
  for (const f of stills) if (!twins.has(f.path) && byStem.has(stem(f.path))) out.set(f.path, byStem.get(stem(f.path))!);
  return out;
}

interface Planned {
  still: MediaRecord;
  kind: SaveKind;
  names: string[];
  plan: KeywordPlan;
  item: MetaWrite;
  jpeg: MetaWrite | null;
}

function namedPlaceOfStill(path: string): string | null {
  const f = lists.value.files.find((x) => x.path === path);
  if (!f) return null;
  const w = jobPlaceWorld();
  return namedPlaceOf(f, w.places, w.pinOf, w.trackMatchOf)?.name ?? null;
}

function placeOf(path: string) {
  const s = state.value;
  const pin = s.pins.find((p) => p.paths.includes(path));
  const group = (s.placeGroups[s.photoPlace[path] ?? ""] ?? {}) as { location?: string; city?: string; country?: string };
  return {
    pin: pin?.name ?? null,
    namedPlace: namedPlaceOfStill(path),
    groupLocation: group.location ?? null,
    city: group.city ?? null,
    country: group.country ?? null,
  };
}

function planFor(still: MediaRecord, kind: SaveKind, t: TagRecord, jpeg: MediaRecord | null): Planned {
  const s = state.value;
  const rating = starsOf(t);
  if (kind === "stars") {
    const plan: KeywordPlan = { add: [], remove: [], ownedAfter: t.writtenKeywords ?? [] };
    const base = (path: string): MetaWrite => ({ path, keywords: [], remove: [], caption: null, headline: null, rating });
    return { still, kind, names: t.writtenPeople ?? [], plan, item: base(still.path), jpeg: jpeg ? base(jpeg.path) : null };
  }
  const names = writeHooks.peopleOf(still.path);
  const wanted = [...t.keywords];
  if (s.people.nameKeywords) for (const n of names) wanted.push(n);
  const written = t.writtenKeywords ?? [];
  const plan = keywordPlan(still.keywords ?? [], wanted, written, s.keywordMode);
  let caption: string | null = null;
  let headline: string | null = null;
  if (s.includeCaptions) {
    if (t.caption?.trim()) caption = s.captionDateline ? datelineCaption(t.caption, placeOf(still.path), still.captured) : t.caption;
    headline = t.headline?.trim() ? t.headline : null;
  }
  const peopleRemove = (t.writtenPeople ?? []).filter((n) => !names.includes(n));
  const item = (path: string, p: KeywordPlan): MetaWrite => ({
    path, keywords: p.add, remove: p.remove, caption, rating, headline, peopleAdd: names, peopleRemove,
  });
  const jp = jpeg ? keywordPlan(jpeg.keywords ?? [], wanted, written, s.keywordMode) : null;
  return { still, kind, names, plan, item: item(still.path, plan), jpeg: jpeg && jp ? item(jpeg.path, jp) : null };
}

export interface SaveCounts {
  /** Stills whose keywords and captions were saved. */
  saved: number;
  /** Stills of which only the stars were saved. */
  starsOnly: number;
  failed: number;
  stopped: boolean;
}

/** Files Save keywords would write now, with the paired JPEGs left to their raws. */
export function stillsToSave(files: readonly MediaRecord[], tags: Record<string, unknown>, pairedJpegs: ReadonlySet<string>) {
  const out: { still: MediaRecord; kind: SaveKind }[] = [];
  for (const f of files) {
    if (isClip(f) || pairedJpegs.has(f.path)) continue;
    const t = tags[f.path] as TagRecord | undefined;
    const kind = saveKindOf(t, usableTag(t) && t.approved ? writeHooks.peopleOf(f.path) : []);
    if (kind) out.push({ still: f, kind });
  }
  return out;
}

/**
 * Saves keywords into every still that needs it, or only into `retry` (the paths of the last
 * failures). Answers the counts, or null when it didn't run (another task holds the window, or
 * the user said no to a question).
 */
export async function saveKeywords(retry?: readonly string[]): Promise<SaveCounts | null> {
  const inThisJob = busyInThisJob();
  // A retried file may be back (the card plugged in again) since the last read left it out.
  const known = () => new Set(lists.value.files.map((f) => f.path));
  if (retry?.some((p) => !known().has(p))) await scanFolders(state.value.folders, false);
  const here = known();
  const gone: FailureItem[] = (retry ?? []).filter((p) => !here.has(p)).map((p) => ({ path: p, message: SAVE_TEXTS.gone }));
  const stills = lists.value.files.filter((f) => !isClip(f));
  const pairs = await pairsOf(stills);
  const paired = new Set(pairs.values());
  const byPath = new Map(stills.map((f) => [f.path, f]));
  let chosen = stillsToSave(stills, keywords.value.tags, paired);
  if (retry) {
    const wanted = new Set(retry);
    chosen = chosen.filter((c) => wanted.has(c.still.path));
  }
  if (!chosen.length) {
    if (retry) recordFailures(SAVE_STEP, gone, retry);
    return { saved: 0, starsOnly: 0, failed: gone.length, stopped: false };
  }
  const paths = chosen.map((c) => c.still.path);
  const jpegs = paths.map((p) => pairs.get(p)).filter((p): p is string => !!p);
  if (!(await confirmRawWrite(paths))) return null;
  if (!(await confirmSpace([...paths, ...jpegs]))) return null;
  return inThisJob(SAVE_TEXTS.busy, async (task) => {
    task.progress(0, chosen.length);
    await writeHooks.waitForPreviews();
    const failures: FailureItem[] = [];
    const failedPaths = new Set<string>();
    const fail = (f: FailureItem) => {
      if (failedPaths.has(f.path)) return;
      failedPaths.add(f.path);
      failures.push(f);
    };
    const rawOfJpeg = new Map([...pairs].map(([raw, jpeg]) => [jpeg, raw]));
    const toRaw = (f: FailureItem): FailureItem => (rawOfJpeg.has(f.path) ? { path: rawOfJpeg.get(f.path)!, message: f.message } : f);
    for (const f of gone) fail(f);
    for (const f of await checkWritable([...paths, ...jpegs])) fail(toRaw(f));
    let prep;
    try {
      prep = await prepareSidecars(paths.filter((p) => !failedPaths.has(p)));
    } catch (e) {
      logActivity(typeof e === "string" ? e : String(e), "error");
      return null;
    }
    for (const f of prep.failed) fail(f);
    const todo = chosen.filter((c) => !failedPaths.has(c.still.path));
    let saved = 0;
    let starsOnly = 0;
    let stopped = false;
    const updates = new Map<string, Planned>();
    for (let i = 0; i < todo.length; i += BATCH) {
      if (task.shouldStop()) {
        stopped = true;
        break;
      }
      const part = todo.slice(i, i + BATCH).map((c) => {
        const t = keywords.value.tags[c.still.path] as TagRecord;
        const jp = pairs.get(c.still.path);
        return planFor(c.still, c.kind, t, jp ? byPath.get(jp) ?? null : null);
      });
      const items: MetaWrite[] = [];
      for (const p of part) {
        items.push({ ...p.item, path: prep.to(p.item.path) });
        if (p.jpeg) items.push(p.jpeg);
      }
      try {
        const run = await commandClient.writeMetadataBatch(items);
        const listed = (run.failed ?? []).map((f) => toRaw(prep.back(f)));
        if (!run.ok && !listed.length) {
          const why = run.stderr?.trim() || SAVE_TEXTS.batchFailed;
          for (const p of part) fail({ path: p.still.path, message: why });
        } else for (const f of listed) fail(f);
      } catch (e) {
        const why = typeof e === "string" ? e : e instanceof Error ? e.message : String(e);
        for (const p of part) fail({ path: p.still.path, message: why });
      }
      for (const p of part) {
        if (failedPaths.has(p.still.path)) continue;
        updates.set(p.still.path, p);
        if (p.kind === "stars") starsOnly++;
        else saved++;
      }
      applyUpdates(part.filter((p) => !failedPaths.has(p.still.path)));
      task.progress(Math.min(i + BATCH, todo.length), todo.length);
    }
    writeHooks.clearReviewUndo();
    recordFailures(SAVE_STEP, failures, retry);
    await scanFolders(state.value.folders, false);
    // Read again first: the files' own words, now saved, count for what is sensitive.
    const full = [...updates.values()].filter((p) => p.kind === "full").map((p) => p.still.path);
    if (full.length && (await protectSavedStills(full)).length) await scanFolders(state.value.folders, false);
    if (!failures.length && !stopped) change((s) => (s.done = s.done.includes(SAVE_STEP) ? s.done : [...s.done, SAVE_STEP]));
    return { saved, starsOnly, failed: failures.length, stopped };
  }, "writingKeywords");
}

/** The tag records of the stills a batch wrote: the state now in the file. */
function applyUpdates(done: Planned[]): void {
  if (!done.length) return;
  changeKeywords(
    (doc) => {
      for (const p of done) {
        const t = doc.tags[p.still.path] as TagRecord | undefined;
        if (!t) continue;
        const rating = p.item.rating ?? 0;
        if (p.kind === "stars") doc.tags[p.still.path] = { ...t, ratingSaved: rating };
        else doc.tags[p.still.path] = { ...t, written: true, writtenKeywords: p.plan.ownedAfter, writtenPeople: p.names, ratingSaved: rating };
      }
    },
    { tags: done.map((p) => p.still.path) },
  );
}
