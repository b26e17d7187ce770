// Opening a saved job, merging another into this one, and starting over.
import { batch } from "@preact/signals";
import { commandClient } from "../client/commands";
import { askConfirm } from "../client/native";
import { choosePaths } from "./pathBox";
import { baseName, isFullPath, isInsideFolder, pathSeparator } from "../client/paths";
import { busyTask, logActivity } from "../shell/activity";
import { currentStep, view } from "../shell/appState";
import { showToast } from "../shell/toast";
import { type TrackPoint } from "../delivery/readers/gpx";
import { KEYWORDS_FILE_NAME, emptyKeywords, parseKeywords } from "./folders";
import { NOT_A_JOB_FILE, NOT_A_JOB_FILE_SHORT, mergeJobStates, readJobFile, type JobFileState } from "./jobFile";
import { trustedPreviews } from "./previews/plan";
import {
  bump, clips, failures, jobPath, keywords, loading, offloadRecords, photos, referencePhotos, sentence, state, TEXTS, trackPoints, tracks,
} from "./jobData";
import { changeKeywords, flushWrites, forgetKeywordsFile, readKeywordsOnce, writeJob } from "./jobSaving";
import { takeKeptAnswers } from "./tagging/cutShort";
import { scanFolders } from "./jobScan";
import { readTracks, unclaimedTracks } from "./jobTracks";

async function chooseJobFile(title: string): Promise<string | null> {
  let start = "";
  try {
    const dir = await commandClient.defaultWorkDir("x");
    start = dir.slice(0, Math.max(0, dir.lastIndexOf(pathSeparator())));
  } catch {
    // the dialog starts where it likes
  }
  const picked = await choosePaths({ title, filters: [{ name: "Mavikord job (mavikord-job.json)", extensions: ["json"] }], defaultPath: start || undefined });
  return picked[0] ?? null;
}

/**
 * Opens a saved job. The whole file is checked into a fresh state first: a file that is
 * refused, or fails part-way, leaves this job exactly as it was and saves nothing.
 */
export async function openJob(path?: string): Promise<boolean> {
  // Opening holds the window's one task from the first moment: no step's action starts while
  // the job under it is being replaced, and one already running keeps the job it began in.
  const running = busyTask.value;
  if (running) {
    logActivity(TEXTS.notWhileBusy(running.label), "warn");
    showToast(TEXTS.notWhileBusy(running.label));
    return false;
  }
  busyTask.value = { label: TEXTS.opening, stop: false };
  try {
    return await openChosenJob(path);
  } finally {
    busyTask.value = null;
  }
}

let opens = 0;
/** How many jobs this window has opened: an action notes it as it starts and writes only while it stands. */
export const jobOpens = () => opens;

async function openChosenJob(path?: string): Promise<boolean> {
  const file = path ?? (await chooseJobFile(TEXTS.openTitle).catch(() => null));
  if (!file) return false;
  let read: ReturnType<typeof readJobFile>;
  try {
    read = readJobFile(await commandClient.readTextFile(file), state.value, NOT_A_JOB_FILE);
  } catch (e) {
    logActivity(TEXTS.couldNotOpen(sentence(e)), "error");
    if (sentence(e) === NOT_A_JOB_FILE) showToast(NOT_A_JOB_FILE);
    return false;
  }
  if (jobPath.value && jobPath.value !== file && state.value.folders.length) {
    await flushWrites();
    await writeJob();
  } else await flushWrites();
  loading.value = true;
  try {
    const known = new Map<string, TrackPoint[]>();
    opens++;
    batch(() => {
      keywords.value = emptyKeywords();
      forgetKeywordsFile();
      failures.value = {};
      unclaimedTracks.value = [];
      referencePhotos.value = [];
      offloadRecords.value = {};
      photos.value = [];
      clips.value = [];
      jobPath.value = file;
      state.value = read.state;
    });
    const bad = read.state.folders.filter((f) => !isFullPath(f));
    if (bad.length) logActivity(TEXTS.notFull(bad), "warn");
    const scan = scanFolders(read.state.folders, true);
    const entries = await readTracks(read.state.tracks, known);
    batch(() => {
      tracks.value = entries;
      trackPoints.value = known;
      if (entries.length !== read.state.tracks.length) {
        const kept = new Set(entries.map((t) => t.path));
        state.value = { ...state.value, tracks: state.value.tracks.filter((t) => kept.has(t.path)) };
      }
    });
    await readKeywordsOnce(read.state.outDir);
    // A tagging run of this job cut short by a reload in this tab: the answers it had taken in
    // are this job's, whether or not the keywords file got them before the page went.
    const kept = takeKeptAnswers(file);
    if (kept) changeKeywords((d) => Object.assign(d.tags, kept), { tags: Object.keys(kept) });
    batch(() => {
      currentStep.value = read.state.step as typeof currentStep.value;
      view.value = "steps";
    });
    const at = read.savedAt ? new Date(read.savedAt) : null;
    logActivity(TEXTS.opened(at && !Number.isNaN(at.getTime()) ? at.toLocaleString() : read.savedAt));
    void scan;
    return true;
  } finally {
    loading.value = false;
    bump.value++;
  }
}

/** Merges a saved job into this one; the other job's file is only read. */
export async function mergeJob(path?: string): Promise<boolean> {
  if (!state.value.folders.length) return openJob(path);
  const file = path ?? (await chooseJobFile(TEXTS.mergeTitle).catch(() => null));
  if (!file || file === jobPath.value) return false;
  let other: JobFileState;
  try {
    other = readJobFile(await commandClient.readTextFile(file), state.value, NOT_A_JOB_FILE_SHORT).state;
  } catch (e) {
    logActivity(TEXTS.couldNotMerge(sentence(e)), "error");
    return false;
  }
  if (busyTask.value) return false;
  busyTask.value = { label: "Merging the job", stop: false };
  loading.value = true;
  try {
    const merged = mergeJobStates(state.value, other);
    const known = new Map(trackPoints.value);
    const added = await readTracks(merged.newTracks, known);
    merged.state.tracks = [...merged.state.tracks, ...added.map(({ path: p, kind, carriedBy }) => (carriedBy ? { path: p, kind, carriedBy } : { path: p, kind }))];
    try {
      const theirs = `${other.outDir}${pathSeparator()}${KEYWORDS_FILE_NAME}`;
      if (other.outDir && (await commandClient.fileExists(theirs))) {
        const d = parseKeywords(await commandClient.readTextFile(theirs));
        d.previews = trustedPreviews(d.previews, other.outDir, isInsideFolder);
        const k = keywords.value;
        keywords.value = {
          ...k,
          tags: { ...d.tags, ...k.tags },
          previews: { ...d.previews, ...k.previews },
          transcripts: { ...d.transcripts, ...k.transcripts },
          brief: k.brief.trim() ? k.brief : d.brief,
        };
      }
    } catch {
      // their keywords stay theirs
    }
    batch(() => {
      state.value = merged.state;
      tracks.value = [...tracks.value, ...added];
      trackPoints.value = known;
    });
    const parent = file.slice(0, Math.max(0, file.lastIndexOf(pathSeparator())));
    const n = baseName(parent || file);
    logActivity(
      `Merged the job "${n}": ${merged.newFolders.length} folder${merged.newFolders.length === 1 ? "" : "s"}, ${other.tracks.length} tracks, ${other.pins.length} pins, ${Object.keys(other.picks).length} stars, ${Object.keys(other.edits).length} touch-ups. The other job's file is unchanged.`,
    );
    showToast(`Merged "${n}" into this job.`);
    void scanFolders(merged.state.folders, true);
    return true;
  } catch (e) {
    // The job takes the merged state only at the end, so a failure on the way leaves it as it was.
    logActivity(TEXTS.couldNotMerge(sentence(e)), "error");
    return false;
  } finally {
    loading.value = false;
    busyTask.value = null;
    bump.value++;
  }
}

/** Starts over in this window, after the user agrees when the job has folders; the job is saved first. */
export async function newJob(reload: () => void = () => window.location.reload()): Promise<void> {
  if (state.value.folders.length) {
    const ok = await askConfirm(TEXTS.newJob, { title: "New job", okLabel: "New job", cancelLabel: "Cancel" });
    if (!ok) return;
    await flushWrites();
    await writeJob();
  }
  reload();
}
