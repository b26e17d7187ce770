// The open job of this window: its saved state, its scanned records and tracks, and the work
// that keeps them: scanning, opening, merging, saving a second after each change, the shared
// keywords file and the library entry. The frame's summary (`job` in jobState) follows it.
import { batch, computed, effect, signal } from "@preact/signals";
import { commandClient } from "../client/commands";
import { errorText } from "../client/errors";
import { askConfirm } from "../client/native";
import { choosePaths } from "./pathBox";
import { baseName, isFullPath, isInsideFolder, pathSeparator } from "../client/paths";
import { invoke, listen } from "../client/transport";
import { busyTask, logActivity } from "../shell/activity";
import { currentStep, view } from "../shell/appState";
import { appFiles, withRecentJob } from "../shell/settings";
import { showToast } from "../shell/toast";
import { keepWaiting, OPENED_FILES_TEXTS, openedPaths, takeWaiting } from "../shell/openedFiles";
import { readGpxTrack, readReferencePhotos, resolvePhotoLinks, readDayLogs, readDayPlaces, type ReferencePhoto, type TrackPoint } from "../delivery/readers/gpx";
import { DAY_TEXTS, kitNotesOf, mergeDayPlaces, mergeRecords, readDayCustody, readDayReleases, readDayTakes, type FieldRelease, type FieldTake } from "./dayFile";
import { isTimeline, readTimeline } from "../delivery/readers/timeline";
import { JOB_FILE_NAME, KEYWORDS_FILE_NAME, emptyKeywords, keywordsText, parseKeywords, placeJob, unionKeywords, type KeywordsDoc } from "./folders";
import {
  NOT_A_JOB_FILE, NOT_A_JOB_FILE_SHORT, jobFileText, mergeJobStates, newJobState, readJobFile, type JobFileState,
} from "./jobFile";
import { job, readingFiles, scanProgress } from "../shell/jobState";
import { jobName } from "./overview";
import { earnsChime, holdChime, playJobChime } from "./chime";
import type { PhotoRecord } from "../client/answers/photos";
import { cameraGroups, clipOf, jobLists, jpegTwins, withNativeGps, type ClipRecord, type MediaRecord } from "./records";
import { failureLines, pairQuestion, withFailures, type Failure, type FailureLists } from "./failures";
import type { NamedPlace } from "./places/named";
import type { PlaceGroup } from "./places/sensitive";
import { libraryFiles } from "./libraryEntry";
import { offloadCheckLine, type OwnWrites } from "./offloadCheck";
import { trustedPreviews } from "./previews/plan";

export interface TrackEntry {
  path: string;
  kind: "gpx" | "timeline";
  points: number;
  start: number;
  end: number;
  carriedBy?: string;
}

export const state = signal<JobFileState>(newJobState());
export const jobPath = signal("");
export const photos = signal<PhotoRecord[]>([]);
export const clips = signal<MediaRecord[]>([]);
export const tracks = signal<TrackEntry[]>([]);
export const trackPoints = signal<Map<string, TrackPoint[]>>(new Map());
export const referencePhotos = signal<ReferencePhoto[]>([]);
export const keywords = signal<KeywordsDoc>(emptyKeywords());
export const offloadRecords = signal<Record<string, unknown>>({});
/** Per step, the files that failed in its last write (memory only). */
export const failures = signal<FailureLists>({});
/** How many JPEG twins the photo pairing shows as one card with their raw. */
export const twinPairs = signal(0);
/** Set while a job is opened or merged: nothing is saved meanwhile. */
export const loading = signal(false);

export const lists = computed(() => jobLists(photos.value, clips.value, state.value.excluded));
export const groups = computed(() => cameraGroups(lists.value.files, state.value.cameraSplits));
export const mergedTrack = computed(() =>
  [...trackPoints.value.values()].flat().sort((a, b) => a.t - b.t));
export const name = computed(() => jobName(state.value.job, state.value.folders, baseName));

/** Changes the saved state; every change is saved a second later. */
export function change(edit: (s: JobFileState) => void): void {
  const next = structuredClone(state.value);
  edit(next);
  state.value = next;
}

export const TEXTS = {
  couldNotSave: (e: string) => `Couldn't save the job: ${e}`,
  couldNotOpen: (e: string) => `Couldn't open the job: ${e}`,
  couldNotMerge: (e: string) => `Couldn't merge the job: ${e}`,
  couldNotNoteRecent: (e: string) => `Couldn't update this job in Recent jobs: ${e}`,
  recentUnreadable: "the list of recent jobs couldn't be read",
  pickedUp: "Picked up keywords saved from an earlier session.",
  notFull: (l: string[]) => `Some folders in this job aren't full paths: ${l.join(", ")}`,
  trackGone: (n: string, e: string) => `${n} couldn't be read: ${e}. Is the drive connected?`,
  noPoints: (n: string) => `${n} has no timed track points, so it was skipped.`,
  opened: (at: string) => `Opened the job saved ${at}.`,
  newJob: "Start a new job? This one is saved and can be opened again from Recent jobs.",
  openTitle: "Open a saved job: choose its mavikord-job.json (in Pictures › Mavikord › the job's folder)",
  mergeTitle: "Merge a saved job into this one: choose its mavikord-job.json",
  opening: "Opening the job",
  notWhileBusy: (label: string) => `Another job can't be opened while “${label}” runs: it belongs to this job. Open the other job once it has finished, or stop it first.`,
};

const sentence = (e: unknown) => (typeof e === "string" ? e : errorText(e));

// --- scanning ---

let generation = 0;

/** Reads the folders again; a result of a scan overtaken by a newer one is dropped. */
export async function scanFolders(folders: string[] = state.value.folders, withClips = true): Promise<void> {
  const mine = ++generation;
  if (!folders.length) {
    batch(() => {
      photos.value = [];
      clips.value = [];
    });
    return;
  }
  readingFiles.value = true;
  scanProgress.value = {};
  const clipScan = withClips
    ? commandClient.scanVideos(folders).then(
        (rows) => {
          if (mine !== generation) return;
          clips.value = (Array.isArray(rows) ? (rows as unknown as ClipRecord[]) : []).map(clipOf);
        },
        (e) => {
          if (mine === generation) logActivity(sentence(e), "error");
        },
      )
    : Promise.resolve();
  try {
    const rows = await commandClient.scanRaws(folders, state.value.stillWrite === "sidecar");
    if (mine !== generation) return;
    photos.value = Array.isArray(rows) ? rows : [];
  } catch (e) {
    if (mine === generation) logActivity(sentence(e), "error");
  } finally {
    // The files are read only when the clips are too: an action started on the stills alone
    // would leave out a clip still being read (Make previews said "0 previews ready.").
    await clipScan;
    if (mine === generation) readingFiles.value = false;
  }
  if (mine !== generation) return;
  const files = lists.value.files;
  const gps = withNativeGps(state.value.nativeGps, files, state.value.gpsSaved);
  if (gps !== state.value.nativeGps) change((s) => (s.nativeGps = gps));
  void readOffloadRecords(folders, mine);
}

async function readOffloadRecords(folders: string[], mine: number): Promise<void> {
  try {
    const rows = await commandClient.readOffloadRecords(folders);
    if (mine !== generation || !Array.isArray(rows)) return;
    offloadRecords.value = Object.fromEntries(rows.map((r) => [r.path, r]));
    const line = offloadCheckLine(rows, ownWrites(), baseName);
    if (line) logActivity(line.text, line.tone);
  } catch {
    // not there yet, or nothing recorded: nothing to say
  }
}

/** The files this job has written into: kept backups, saved positions, keywords or stars. */
export function ownWrites(): OwnWrites {
  const written = new Set([...state.value.gpsSaved, ...Object.keys(state.value.picksSaved)]);
  for (const [p, t] of Object.entries(keywords.value.tags)) {
    const r = t as { written?: boolean; ratingSaved?: number };
    if (r.written || r.ratingSaved !== undefined) written.add(p);
  }
  return { backedUp: new Set(photos.value.filter((f) => f.hasBackup).map((f) => f.path)), written };
}

// --- where the job lives ---

async function fixPlace(): Promise<void> {
  if (jobPath.value && state.value.outDir && state.value.exportDir) return;
  const place = await placeJob(state.value.folders, {
    separator: pathSeparator(),
    baseName,
    defaultWorkDir: (n) => commandClient.defaultWorkDir(n),
    fileExists: (p) => commandClient.fileExists(p),
    readTextFile: (p) => commandClient.readTextFile(p),
  });
  if (!jobPath.value) jobPath.value = place.jobFile;
  if (!state.value.outDir || !state.value.exportDir) {
    change((s) => {
      if (!s.outDir) s.outDir = place.previews;
      if (!s.exportDir) s.exportDir = place.exports;
    });
  }
}

// --- saving ---

let saveTimer: ReturnType<typeof setTimeout> | undefined;
let savePending = false;

async function writeJob(): Promise<void> {
  clearTimeout(saveTimer);
  savePending = false;
  if (!jobPath.value || !state.value.folders.length) return;
  const at = new Date();
  try {
    await commandClient.writeTextFile(jobPath.value, jobFileText(state.value, at));
  } catch (e) {
    logActivity(TEXTS.couldNotSave(sentence(e)), "warn");
    return;
  }
  keepRecentEntry(jobPath.peek(), name.peek(), at);
}

/**
 * The recent jobs' entry follows the saved job: its name and the time of its latest save, the
 * one the job file holds. An entry kept to one write a minute showed a save up to a minute
 * older than the file's, and a job renamed after its file was first known was listed under its
 * first name.
 */
function keepRecentEntry(path: string, jobName: string, at: Date): void {
  const list = appFiles.recentJobs.value.peek();
  if (!list.some((e) => e.path === path)) return;
  void noteRecentJob(withRecentJob(list, path, jobName, at));
}

/** Writes the recent jobs' list, and says so in the activity log when it couldn't be written. */
async function noteRecentJob(list: ReturnType<typeof withRecentJob>): Promise<void> {
  let error: string;
  try {
    if (await appFiles.recentJobs.save(list)) return;
    error = TEXTS.recentUnreadable;
  } catch (e) {
    error = sentence(e);
  }
  logActivity(TEXTS.couldNotNoteRecent(error), "warn");
}

function scheduleSave(): void {
  if (loading.peek() || !jobPath.peek() || !state.peek().folders.length) return;
  clearTimeout(saveTimer);
  savePending = true;
  saveTimer = setTimeout(() => void writeJob(), 1000);
}

// The keywords file: read once per previews folder, then written 0.8 s after changes, over
// whatever another window wrote to it since, and at least every KEYWORDS_MOST_MS while changes
// keep coming.
let keywordsReadFor = "";
/**
 * A tagging run answers faster than every 0.8 s: a timer started again on every answer never
 * ran, and a reload mid-run lost every answer of the run. The file is written at the latest this
 * long after its first unsaved change.
 */
export const KEYWORDS_MOST_MS = 3000;
let keywordsUnsavedSince = 0;
let keywordsTimer: ReturnType<typeof setTimeout> | undefined;
let keywordsPending = false;
const keywordsChanged = { tags: new Set<string>(), previews: new Set<string>(), transcripts: new Set<string>() };

const keywordsFile = (dir: string) => `${dir}${pathSeparator()}${KEYWORDS_FILE_NAME}`;

const hasKeywords = (r: unknown) => {
  const rec = r as { keywords?: unknown; caption?: unknown } | null;
  return !!rec && ((Array.isArray(rec.keywords) && rec.keywords.length > 0) || (typeof rec.caption === "string" && rec.caption.trim() !== ""));
};

async function readKeywordsOnce(dir: string): Promise<void> {
  if (!dir || keywordsReadFor === dir) return;
  try {
    if (await commandClient.fileExists(keywordsFile(dir))) {
      const disk = parseKeywords(await commandClient.readTextFile(keywordsFile(dir)));
      disk.previews = trustedPreviews(disk.previews, dir, isInsideFolder);
      const now = keywords.peek();
      keywords.value = {
        tags: { ...disk.tags, ...now.tags },
        previews: { ...disk.previews, ...now.previews },
        transcripts: { ...disk.transcripts, ...now.transcripts },
        brief: disk.brief,
        prompt: disk.prompt.trim() ? disk.prompt : now.prompt,
        promptFrom: disk.prompt.trim() ? disk.promptFrom : now.promptFrom,
      };
      // A file holding only previews or the prompt has no keywords to pick up: saying so would
      // promise tags the job doesn't have.
      if (Object.values(disk.tags).some(hasKeywords)) logActivity(TEXTS.pickedUp);
    }
  } catch {
    // unreadable: the job keeps what it has
  }
  keywordsReadFor = dir;
}

async function writeKeywords(): Promise<void> {
  clearTimeout(keywordsTimer);
  keywordsPending = false;
  const dir = state.value.outDir;
  const doc = keywords.value;
  if (!dir || keywordsReadFor !== dir || loading.value) return;
  if (!Object.keys(doc.tags).length && !Object.keys(doc.previews).length) return;
  try {
    let disk: KeywordsDoc | null = null;
    try {
      if (await commandClient.fileExists(keywordsFile(dir))) disk = parseKeywords(await commandClient.readTextFile(keywordsFile(dir)));
    } catch {
      disk = null;
    }
    const out = unionKeywords(doc, disk, keywordsChanged);
    keywordsChanged.tags.clear();
    keywordsChanged.previews.clear();
    keywordsChanged.transcripts.clear();
    await commandClient.writeTextFile(keywordsFile(dir), keywordsText(out));
  } catch {
    // the next change tries again
  }
}

/** Changes the keywords file's records; the paths named are this window's own changes. */
export function changeKeywords(edit: (doc: KeywordsDoc) => void, paths: Partial<Record<keyof typeof keywordsChanged, string[]>> = {}) {
  const next = structuredClone(keywords.value);
  edit(next);
  for (const [k, l] of Object.entries(paths)) for (const p of l ?? []) keywordsChanged[k as keyof typeof keywordsChanged].add(p);
  keywords.value = next;
}

/** Other writers whose timed writes must land before the window closes (the credits, for one). */
export const flushHooks = new Set<() => Promise<void>>();

/** Writes whatever is waiting at once: before the window closes or another job replaces this one. */
export async function flushWrites(): Promise<void> {
  const waits: Promise<void>[] = [...flushHooks].map((f) => f().catch(() => {}));
  if (savePending) waits.push(writeJob());
  if (keywordsPending) waits.push(writeKeywords());
  await Promise.all(waits);
}

// --- opening, merging and starting over ---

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

/** Reads each stored track again; tracks without points or that can't be read are dropped. */
async function readTracks(refs: JobFileState["tracks"], known: Map<string, TrackPoint[]>): Promise<TrackEntry[]> {
  const out: TrackEntry[] = [];
  const photosFound: ReferencePhoto[] = [];
  for (const ref of refs) {
    try {
      const text = await commandClient.readTextFile(ref.path);
      const pts = ref.kind === "timeline" ? readTimeline(text) : readGpxTrack(text).points;
      if (!pts.length) continue;
      known.set(ref.path, pts);
      if (ref.kind === "gpx") photosFound.push(...gpxPhotos(ref.path, text));
      out.push({ ...ref, points: pts.length, start: pts[0].t, end: pts[pts.length - 1].t });
    } catch (e) {
      logActivity(TEXTS.trackGone(baseName(ref.path), sentence(e)), "error");
    }
  }
  if (photosFound.length) referencePhotos.value = withReferencePhotos(referencePhotos.value, photosFound);
  return out;
}

function gpxPhotos(path: string, text: string): ReferencePhoto[] {
  return readReferencePhotos(text)
    .map((r) => ({ ...r, photos: resolvePhotoLinks(path, r.photos, pathSeparator()) }))
    .filter((r) => r.photos.length);
}

function withReferencePhotos(list: ReferencePhoto[], found: ReferencePhoto[]): ReferencePhoto[] {
  const key = (r: ReferencePhoto) => `${r.lat},${r.lon},${r.name}`;
  const fresh = new Set(found.map(key));
  return [...list.filter((r) => !fresh.has(key(r))), ...found];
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
      keywordsReadFor = "";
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

// --- folders ---

/** The plain add: appended once each, progress cleared, the job placed, then scanned. */
export async function addFolders(folders: string[]): Promise<void> {
  const fresh = folders.filter((f, i) => !state.value.folders.includes(f) && folders.indexOf(f) === i);
  if (!fresh.length) return;
  change((s) => {
    s.folders = [...s.folders, ...fresh];
    s.done = [];
  });
  await fixPlace();
  await scanFolders(state.value.folders, true);
}

/** Adds folders handed over by the offload screens and the copy tool's notes; progress stays. */
export async function addFoldersToJob(folders: string[], message: string | null): Promise<void> {
  const fresh = folders.filter((f) => !state.value.folders.includes(f));
  if (!fresh.length) return;
  change((s) => (s.folders = [...s.folders, ...fresh]));
  await fixPlace();
  if (message) {
    logActivity(message);
    showToast(message);
  }
  await scanFolders(state.value.folders, true);
}

export async function removeFolder(folder: string): Promise<void> {
  change((s) => {
    s.folders = s.folders.filter((f) => f !== folder);
    s.done = [];
  });
  await scanFolders(state.value.folders, true);
}

/**
 * Records the files whose positions this program saved into them, so a later scan never takes
 * those positions for ones the camera recorded (a sidecar or a deleted backup keeps no trace).
 */
export function markGpsSaved(paths: string[]): void {
  change((s) => (s.gpsSaved = [...new Set([...s.gpsSaved, ...paths])]));
}

/**
 * Keeps the failures of a run of `step` (`ran` = the paths retried, or null for a run over all
 * its files) and logs the first twenty.
 */
export function reportFailures(step: number, failed: Failure[], ran: string[] | null = null): void {
  failures.value = withFailures(failures.value, step, failed, ran);
  for (const line of failureLines(failed, baseName)) logActivity(line, "error");
}

/** Leaves files out of the job (they stay on disk and come back when taken out of the list). */
export function leaveOut(paths: string[]): void {
  change((s) => (s.excluded = [...new Set([...s.excluded, ...paths])]));
}

// --- tracks ---

/** Adds track files not yet in the job; answers how many were added. */
export async function addTracks(paths: string[], carriedBy?: string): Promise<number> {
  return (await addTrackFiles(paths, { carriedBy })).length;
}

/** The crew members' tracks added last, waiting for "Whose track is this?" to be answered. */
export const unclaimedTracks = signal<string[]>([]);

/**
 * Adds track files not yet in the job and answers the paths added. A crew member's GPX names
 * its carrier from its author; all the crew tracks added are then asked about.
 */
export async function addTrackFiles(paths: string[], opts: { carriedBy?: string; crew?: boolean } = {}): Promise<string[]> {
  const added: string[] = [];
  const known = new Map(trackPoints.value);
  const entries = [...tracks.value];
  for (const p of paths) {
    if (entries.some((t) => t.path === p)) continue;
    const n = baseName(p);
    try {
      const text = await commandClient.readTextFile(p);
      const timeline = isTimeline(p, text);
      let pts: TrackPoint[];
      let author: string | null = null;
      if (timeline) pts = readTimeline(text);
      else {
        const r = readGpxTrack(text);
        pts = r.points;
        author = r.author;
      }
      if (!pts.length) {
        logActivity(TEXTS.noPoints(n), "warn");
        continue;
      }
      const entry: TrackEntry = { path: p, kind: timeline ? "timeline" : "gpx", points: pts.length, start: pts[0].t, end: pts[pts.length - 1].t };
      const carrier = opts.carriedBy ?? (opts.crew ? author : null);
      if (carrier) entry.carriedBy = carrier;
      known.set(p, pts);
      entries.push(entry);
      added.push(p);
      if (!timeline) takeDayFile(p, text);
    } catch (e) {
      logActivity(`${n}: ${sentence(e)}`, "error");
    }
  }
  if (added.length) {
    batch(() => {
      tracks.value = entries;
      trackPoints.value = known;
      change((s) => (s.tracks = entries.map((t) => (t.carriedBy ? { path: t.path, kind: t.kind, carriedBy: t.carriedBy } : { path: t.path, kind: t.kind }))));
      if (opts.crew) unclaimedTracks.value = added;
    });
  }
  return added;
}

/** What a companion-app day file gives the job besides its points. */
function takeDayFile(path: string, text: string): void {
  const n = baseName(path);
  const allLogs = readDayLogs(text);
  const logs = allLogs.map(({ t, kind, text: x }) => ({ t, kind, text: x }));
  const releases = mergeRecords(state.value.fieldReleases as FieldRelease[], readDayReleases(text));
  if (releases.added || releases.changed) {
    change((s) => (s.fieldReleases = releases.list));
    logActivity(DAY_TEXTS.releases(n, releases.added, releases.changed));
  }
  const takes = mergeRecords(state.value.fieldTakes as FieldTake[], readDayTakes(text));
  if (takes.added || takes.changed) {
    change((s) => (s.fieldTakes = takes.list));
    logActivity(DAY_TEXTS.takes(n, takes.added + takes.changed));
  }
  const notes = kitNotesOf(allLogs, readDayCustody(text));
  if (notes.length) {
    change((s) => (s.kitNotes = { ...s.kitNotes, [path]: notes }));
    const h = notes.filter((x) => x.kind === "handover").length;
    logActivity(DAY_TEXTS.kitNotes(n, h, notes.length - h));
  }
  if (logs.length) {
    const have = new Set(state.value.fieldLogs.map((e) => `${e.t}|${e.kind}|${e.text}`));
    const fresh = logs.filter((e) => !have.has(`${e.t}|${e.kind}|${e.text}`));
    if (fresh.length) {
      change((s) => (s.fieldLogs = [...s.fieldLogs, ...fresh].sort((a, b) => a.t - b.t)));
      logActivity(`${n}: ${fresh.length} shot log ${fresh.length === 1 ? "entry" : "entries"} from Mavikord Field (good takes, notes, card changes).`);
    }
  }
  const places = mergeDayPlaces(state.value.namedPlaces as unknown as NamedPlace[], readDayPlaces(text));
  if (places && (places.added.length || places.widened.length)) {
    change((s) => (s.namedPlaces = places.places as unknown as JobFileState["namedPlaces"]));
    logActivity(DAY_TEXTS.places(n, places.added, places.widened));
  }
  const found = gpxPhotos(path, text);
  if (found.length) referencePhotos.value = withReferencePhotos(referencePhotos.value, found);
}

/** Says whose track it is ("" for everyone's). */
export function setCarrier(path: string, carrier: string): void {
  const put = <T extends { path: string; carriedBy?: string }>(t: T): T => {
    if (t.path !== path) return t;
    const next = { ...t };
    if (carrier) next.carriedBy = carrier;
    else delete next.carriedBy;
    return next;
  };
  batch(() => {
    tracks.value = tracks.value.map(put);
    change((s) => (s.tracks = s.tracks.map(put)));
  });
}

export function removeTrack(path: string): void {
  const known = new Map(trackPoints.value);
  known.delete(path);
  batch(() => {
    tracks.value = tracks.value.filter((t) => t.path !== path);
    trackPoints.value = known;
    change((s) => {
      s.tracks = s.tracks.filter((t) => t.path !== path);
      delete s.kitNotes[path];
    });
  });
}

// --- the change markers behind the timed writes ---

/** Bumped after an open or merge, so the timed writes run once for the state it brought. */
export const bump = signal(0);

let libraryTimer: ReturnType<typeof setTimeout> | undefined;

function indexLibrary(): void {
  if (!jobPath.value || loading.value || !lists.value.files.length) return;
  const s = state.value;
  const groupOf = new Map<string, string>();
  for (const g of groups.value) for (const f of g.files) groupOf.set(f.path, g.label);
  const pinOf = new Map<string, { name: string; lat: number; lon: number }>();
  for (const p of s.pins) for (const f of p.paths) pinOf.set(f, p);
  const places = (s.namedPlaces as unknown[]).filter(
    (p): p is NamedPlace => !!p && typeof p === "object" && typeof (p as NamedPlace).lat === "number" && typeof (p as NamedPlace).lon === "number",
  );
  const files = libraryFiles(lists.value.files, {
    places,
    pinOf: (path) => pinOf.get(path),
    groupOf: (path) => s.placeGroups[s.photoPlace[path] ?? ""] as PlaceGroup | undefined,
    cameraOf: (path) => groupOf.get(path) ?? "",
    tags: keywords.value.tags, transcripts: keywords.value.transcripts, previews: keywords.value.previews, picks: s.picks,
  });
  commandClient.libraryIndexJob({ jobFile: jobPath.value, name: name.value, client: s.client, files }).catch(() => {});
}

let started = false;

/** The job file and the recent jobs' list follow every change. */
function keepJobSaved(): (() => void)[] {
  let lastPath = "";
  return [
    effect(() => {
      void state.value;
      void jobPath.value;
      void bump.value;
      scheduleSave();
    }),
    effect(() => {
      const p = jobPath.value;
      const folders = state.value.folders.length;
      if (!p || !folders || p === lastPath) return;
      lastPath = p;
      void noteRecentJob(withRecentJob(appFiles.recentJobs.value.peek(), p, name.peek()));
    }),
  ];
}

/** The keywords file is read once per previews folder and written shortly after each change, and every few seconds while changes keep coming. */
function keepKeywordsSaved(): (() => void)[] {
  return [
    effect(() => {
      const dir = state.value.outDir;
      if (dir && dir !== keywordsReadFor && !loading.value) void readKeywordsOnce(dir);
    }),
    effect(() => {
      void keywords.value;
      void bump.value;
      if (loading.peek() || keywordsReadFor !== state.peek().outDir) return;
      clearTimeout(keywordsTimer);
      const now = Date.now();
      if (!keywordsPending) keywordsUnsavedSince = now;
      keywordsPending = true;
      keywordsTimer = setTimeout(() => void writeKeywords(), Math.max(0, Math.min(800, keywordsUnsavedSince + KEYWORDS_MOST_MS - now)));
    }),
  ];
}

/** The photo library's entry for this job is written again once the job has been left alone for eight seconds. */
function keepLibraryIndexed(): () => void {
  return effect(() => {
    void jobPath.value;
    void lists.value;
    void keywords.value;
    void state.value.pins;
    void state.value.placeGroups;
    void state.value.photoPlace;
    void state.value.client;
    void name.value;
    void bump.value;
    clearTimeout(libraryTimer);
    libraryTimer = setTimeout(indexLibrary, 8000);
  });
}

/** The job remembers the step on screen, so it opens there again. */
function followCurrentStep(): () => void {
  return effect(() => {
    const step = currentStep.value;
    if (!loading.value && state.peek().folders.length && state.peek().step !== step) change((s) => (s.step = step));
  });
}

/** The JPEG twins shown as one card with their raw: asked of the photo pairing after each change. */
function followTwinPairs(): () => void {
  let pairAsk = 0;
  return effect(() => {
    const files = lists.value.files;
    const twins = jpegTwins(files);
    const mine = ++pairAsk;
    if (!twins.length) {
      twinPairs.value = 0;
      return;
    }
    const twinSet = new Set(twins);
    commandClient.stillPairs(pairQuestion(files, twins)).then(
      (pairs) => {
        if (mine === pairAsk) twinPairs.value = Array.isArray(pairs) ? pairs.filter((p) => twinSet.has(p.jpeg)).length : 0;
      },
      () => {
        if (mine === pairAsk) twinPairs.value = 0;
      },
    );
  });
}

/** A task long enough to have been left alone ends with the chime. */
function chimeAfterLongTasks(): () => void {
  let taskStarted = 0;
  return busyTask.subscribe((t) => {
    if (t && !taskStarted) taskStarted = Date.now();
    if (!t && taskStarted) {
      if (earnsChime(taskStarted, Date.now()) && !holdChime.peek()) playJobChime();
      taskStarted = 0;
    }
  });
}

/** The frame's summary follows the job; a change of the look made by the frame comes back in. */
function keepFrameInStep(): (() => void)[] {
  return [
    effect(() => {
      const s = state.value;
      const l = lists.value;
      const stills = l.files.filter((f) => f.kind !== "video");
      const previews = keywords.value.previews;
      const current = job.peek();
      job.value = {
        ...current,
        name: name.value,
        filePath: jobPath.value,
        folders: s.folders,
        stills: stills.length,
        clips: l.files.length - stills.length,
        stillsWithPreview: stills.filter((f) => f.path in previews).length,
        tracks: tracks.value.map((t) => ({ name: baseName(t.path), kind: t.kind, points: t.points })),
        look: s.workspace,
        doneSteps: s.done,
        previewsFolder: s.outDir,
        exportsFolder: s.exportDir,
      };
    }),
    job.subscribe((j) => {
      const s = state.peek();
      if (j.look !== s.workspace) change((n) => (n.workspace = j.look));
      const fresh = j.folders.filter((f) => !s.folders.includes(f));
      if (fresh.length) {
        // Folders handed over by another screen (the offload's "Add to the job").
        if (s.folders.length) void addFoldersToJob(fresh, null);
        else void addFolders(fresh);
      }
    }),
  ];
}

/**
 * Track files the program was opened with join the job: asked for at start and on every
 * "open-files" (its payload is not read: the program's list is the one that counts, and it
 * hands each path out once). With no job open they wait, and join the job that opens next.
 */
function takeOpenedTracks(): () => void {
  const deliver = () => {
    if (!state.peek().folders.length || loading.peek()) return;
    const paths = takeWaiting();
    if (!paths.length) return;
    void addTracks(paths).then((n) => {
      if (n) showToast(OPENED_FILES_TEXTS.added(n));
    });
  };
  const take = () =>
    commandClient.takeOpenedFiles().then(
      (answer) => {
        const fresh = keepWaiting(openedPaths(answer));
        if (fresh.length && (!state.peek().folders.length || loading.peek())) logActivity(OPENED_FILES_TEXTS.waiting(fresh.length));
        deliver();
      },
      (e) => logActivity(sentence(e), "warn"),
    );
  void take();
  const jobOpen = computed(() => state.value.folders.length > 0 && !loading.value);
  const stopListening = listen("open-files", () => void take());
  // An opened job's own tracks are read in first (loading), so the waiting ones join them.
  const stopWatching = effect(() => {
    if (jobOpen.value) deliver();
  });
  return () => {
    stopListening();
    stopWatching();
  };
}

/** Closing the window or leaving the page waits for the job's pending writes. */
function flushBeforeClosing(): () => void {
  const before = window.__mavikordCloseRequested;
  window.__mavikordCloseRequested = () => {
    if (before?.()) return true;
    if (!savePending && !keywordsPending) return false;
    void flushWrites().finally(() => {
      invoke("plugin:window|destroy", {}).catch(() => {});
    });
    return true;
  };
  const onHide = () => void flushWrites();
  window.addEventListener("pagehide", onHide);
  return () => {
    window.removeEventListener("pagehide", onHide);
    window.__mavikordCloseRequested = before;
  };
}

/** Starts the job's timed writes and listeners for this page instance. */
export function startJob(): () => void {
  if (started) return () => {};
  started = true;
  const stops: (() => void)[] = [
    ...keepJobSaved(),
    ...keepKeywordsSaved(),
    keepLibraryIndexed(),
    followCurrentStep(),
    followTwinPairs(),
    chimeAfterLongTasks(),
    ...keepFrameInStep(),
    takeOpenedTracks(),
    flushBeforeClosing(),
  ];
  return () => {
    stops.forEach((s) => s());
    started = false;
  };
}

/** A chosen folder that holds a job file opens that job instead. */
export async function jobFileIn(folder: string): Promise<string | null> {
  const p = `${folder}${pathSeparator()}${JOB_FILE_NAME}`;
  try {
    return (await commandClient.fileExists(p)) ? p : null;
  } catch {
    return null;
  }
}

export const insideJobFolder = (path: string) => state.value.folders.some((f) => isInsideFolder(path, f));
