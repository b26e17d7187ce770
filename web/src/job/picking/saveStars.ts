// Saving the stars given while picking into the files (and their paired JPEGs), and the other
// job-wide actions of picking: leaving the unstarred frames out and the pick list itself.
import { computed } from "@preact/signals";
import { commandClient } from "../../client/commands";
import type { MetaWrite } from "../../client/answers/metadata";
import { logActivity } from "../../shell/activity";
import { showToast } from "../../shell/toast";
import { busyInThisJob } from "../jobTask";
import { isClip, jpegTwins, type MediaRecord } from "../records";
import { change, changeKeywords, keywords, lists, scanFolders, state } from "../store";
import { starsOf, type TagRecord } from "../tagging/rules";
import { checkWritable, confirmRawWrite, confirmSpace, prepareSidecars } from "../write/prepare";
import { writeHooks } from "../write/hooks";
import { pairsOf } from "../write/saveKeywords";
import { clearMarkHistory } from "./marks";
import { plural } from "../../client/plural";

const s = (n: number) => (n === 1 ? "" : "s");

export const SAVE_STARS_TEXTS = {
  button: (n: number) => `Save stars to ${n} file${s(n)}`,
  saved: "Stars saved",
  busy: "Saving stars",
  batchFailed: "ExifTool couldn't save the stars.",
  done: (n: number, sidecars: boolean) => `Stars saved into ${n} file${s(n)}${sidecars ? " (XMP sidecars)" : ""}.`,
  failed: (n: number, first: string) => `${plural(n, "file didn't get its stars", "files didn't get their stars")}: ${first}`,
  closeAsk: "Save the stars into the files?",
  closeDetail: (n: number) =>
    `${n} frame${s(n)} ${n === 1 ? "has" : "have"} stars that are only in this job so far. Saved, Capture One and Lightroom see them too. You can also save them later from the previews step or with the keywords.`,
  saveAndClose: "Save stars and close",
  closeLater: "Close, save later",
  keepPicking: "Keep picking",
  tagOnly: "Tag only the starred",
  tagOnlyTitle: "Leaves every frame without stars out of the job, so Gemini only tags your selects. Can be undone from the previews step.",
  tagOnlyDone: (n: number) => `${plural(n, "frame")} without stars left out of the job; bring ${n === 1 ? "it" : "them"} back under Previews or Every file › Left out.`,
};

const BATCH = 50;

type Tags = Record<string, Partial<TagRecord> | undefined>;

/** Saved stars: the record's `ratingSaved` once there is a record, else `picksSaved`. */
const savedStarsOf = (tag: Partial<TagRecord> | undefined, picked: number | undefined) => (tag ? (tag.ratingSaved ?? 0) : (picked ?? 0));

/** The job's stills whose stars differ from what the files hold. */
export function unsavedStars(files: readonly MediaRecord[], tags: Tags, picks: Record<string, number>, picksSaved: Record<string, number>): string[] {
  const twins = new Set(jpegTwins(files.filter((f) => !isClip(f))));
  return files
    .filter((f) => !isClip(f) && !twins.has(f.path))
    .filter((f) => starsOf(tags[f.path], picks[f.path]) !== savedStarsOf(tags[f.path], picksSaved[f.path]))
    .map((f) => f.path);
}

export const starsToSave = computed(() =>
  unsavedStars(lists.value.all, keywords.value.tags as Tags, state.value.picks, state.value.picksSaved).filter((p) => !state.value.excluded.includes(p)),
);

/**
 * The files a save of the stars writes, as the job counts them: each frame's own, and the JPEG
 * the camera wrote beside a raw, which gets the same stars. The button counted frames and then
 * said it had saved twice as many files.
 */
export const starFilesToSave = computed(() => {
  const paths = starsToSave.value;
  if (!paths.length) return 0;
  const stem = (p: string) => p.slice(0, p.lastIndexOf(".")).toLowerCase();
  const twins = new Set(jpegTwins(lists.value.files.filter((f) => !isClip(f))).map(stem));
  return paths.length + paths.filter((p) => twins.has(stem(p))).length;
});

/** The pick list: stills with a preview, left-out ones too, paired JPEGs apart, by capture time then path. */
export function pickList(all: readonly MediaRecord[], previews: Record<string, unknown>): MediaRecord[] {
  const stills = all.filter((f) => !isClip(f));
  const twins = new Set(jpegTwins(stills));
  return stills
    .filter((f) => !twins.has(f.path) && f.path in previews)
    .sort((a, b) => ((a.captured ?? "") < (b.captured ?? "") ? -1 : (a.captured ?? "") > (b.captured ?? "") ? 1 : a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
}

export const picks = computed(() => pickList(lists.value.all, keywords.value.previews));

/**
 * "Save stars to <n> file(s)": batches of 50 through the metadata writer, each paired JPEG with
 * the same stars. Answers the number saved, or null when it didn't run.
 */
export async function saveStars(only?: readonly string[]): Promise<number | null> {
  const wanted = only ? new Set(only) : null;
  const paths = starsToSave.value.filter((p) => !wanted || wanted.has(p));
  if (!paths.length) return 0;
  const stills = lists.value.files.filter((f) => !isClip(f));
  const pairs = await pairsOf(stills);
  const jpegs = paths.map((p) => pairs.get(p)).filter((p): p is string => !!p);
  if (!(await confirmRawWrite(paths)) || !(await confirmSpace([...paths, ...jpegs]))) return null;
  const run = busyInThisJob();
  return run(SAVE_STARS_TEXTS.busy, async (task) => {
    await writeHooks.waitForPreviews();
    const failures: { path: string; message: string }[] = [];
    const bad = new Set<string>();
    const fail = (path: string, message: string) => {
      if (bad.has(path)) return;
      bad.add(path);
      failures.push({ path, message });
    };
    const rawOf = new Map([...pairs].map(([raw, jpeg]) => [jpeg, raw]));
    for (const f of await checkWritable([...paths, ...jpegs])) fail(rawOf.get(f.path) ?? f.path, f.message);
    const prep = await prepareSidecars(paths.filter((p) => !bad.has(p)));
    for (const f of prep.failed) fail(f.path, f.message);
    const todo = paths.filter((p) => !bad.has(p));
    const tags = keywords.value.tags as Tags;
    const st = state.value;
    const saved: [string, number][] = [];
    for (let i = 0; i < todo.length; i += BATCH) {
      if (task.shouldStop()) break;
      const part = todo.slice(i, i + BATCH);
      const items: MetaWrite[] = [];
      for (const p of part) {
        const rating = starsOf(tags[p], st.picks[p]);
        items.push({ path: prep.to(p), keywords: [], remove: [], caption: null, rating });
        const jp = pairs.get(p);
        if (jp) items.push({ path: jp, keywords: [], remove: [], caption: null, rating });
      }
      try {
        const out = await commandClient.writeMetadataBatch(items);
        const listed = (out.failed ?? []).map((f) => prep.back(f));
        if (!out.ok && !listed.length) for (const p of part) fail(p, SAVE_STARS_TEXTS.batchFailed);
        else for (const f of listed) fail(rawOf.get(f.path) ?? f.path, f.message);
      } catch (e) {
        const why = typeof e === "string" ? e : e instanceof Error ? e.message : String(e);
        for (const p of part) fail(p, why);
      }
      for (const p of part) if (!bad.has(p)) saved.push([p, starsOf(tags[p], st.picks[p])]);
      task.progress(Math.min(i + BATCH, todo.length), todo.length);
    }
    const onRecord = saved.filter(([p]) => p in keywords.value.tags);
    if (onRecord.length) {
      changeKeywords((d) => {
        for (const [p, n] of onRecord) d.tags[p] = { ...(d.tags[p] as TagRecord), ratingSaved: n };
      }, { tags: onRecord.map(([p]) => p) });
    }
    if (saved.length) change((x) => saved.forEach(([p, n]) => void (x.picksSaved[p] = n)));
    writeHooks.clearReviewUndo();
    clearMarkHistory();
    if (saved.length) {
      // Counted as files written, as the job counts them: a raw's JPEG twin got its stars too.
      const files = saved.length + saved.filter(([p]) => pairs.has(p)).length;
      const text = SAVE_STARS_TEXTS.done(files, state.value.stillWrite === "sidecar");
      logActivity(text);
      showToast(text);
    }
    if (failures.length) logActivity(SAVE_STARS_TEXTS.failed(failures.length, failures[0].message), "warn");
    await scanFolders(state.value.folders, false);
    return saved.length;
  });
}

/** "Tag only the starred": the pick list's frames in the job without stars are left out. */
export function keepOnlyStarred(): number {
  const tags = keywords.value.tags as Tags;
  const st = state.value;
  const out = new Set(st.excluded);
  const leave = picks.value.filter((f) => !out.has(f.path) && starsOf(tags[f.path], st.picks[f.path]) === 0).map((f) => f.path);
  if (!leave.length) return 0;
  change((x) => void (x.excluded = [...x.excluded, ...leave]));
  const text = SAVE_STARS_TEXTS.tagOnlyDone(leave.length);
  logActivity(text);
  showToast(text);
  return leave.length;
}
