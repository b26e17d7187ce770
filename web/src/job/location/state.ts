// The Location step's live state: everything worked out from the open job (offsets, tracks,
// positions) as one computed value, and the step's actions: clocks, clock photos, pins, fills
// and Save positions.
import { computed, effect, signal } from "@preact/signals";
import { commandClient } from "../../client/commands";
import { errorText } from "../../client/errors";
import { baseName } from "../../client/paths";
import { logActivity } from "../../shell/activity";
import { busyInThisJob } from "../jobTask";
import type { FileFailure } from "../../client/answers/metadata";
import { change, changeKeywords, groups, loading, keywords, lists, markGpsSaved, photos, scanFolders, state, trackPoints, tracks } from "../store";
import type { MediaRecord } from "../records";
import { clockPhotoOf, clockSettingOf, hasCaptureTime, withNewClockSettings, type ClockReading } from "./clocks";
import { clockPicture, findClockCode, pictureOfJpeg, type ClockPictureDeps } from "./clockQr";
import { locate, pinIndex, type Located } from "./model";
import { savePlan, savePositions, type SaveDeps, type SaveJob, type SaveOutcome, type TrackFile, type WritePreparation } from "./savePositions";
import { trackFilesForGeotag } from "../../delivery/readers/gpxWriter";
import { protectWrittenPositions } from "./protection";
import { checkWritable, confirmRawWrite, confirmSpace, prepareSidecars } from "../write/prepare";
import { waitForPreviewBatch } from "../write/previews";
import type { ClockSetting } from "./track";
import type { NamedPlace } from "../places/named";
import type { TagLike } from "../places/sensitive";
import { credits } from "../credits";

export const located = computed<Located>(() => {
  const s = state.value;
  return locate({
    groups: groups.value, clocks: s.clocks, tracks: tracks.value, trackPoints: trackPoints.value, usePhotoTrack: s.usePhotoTrack,
    nativeGps: s.nativeGps, maxGapMin: s.maxGapMin, fills: s.fills, kitNotes: s.kitNotes as Record<string, unknown[]>,
    cardCredit: s.cardCredit, cameraCredit: s.cameraCredit, photographer: credits.value.creator,
  });
});

export const pinOf = computed(() => pinIndex(state.value.pins));

/** New camera groups get their clock setting as soon as they appear. */
export function keepClockSettings(): void {
  const next = withNewClockSettings(state.peek().clocks, groups.peek());
  if (next) change((s) => (s.clocks = next));
}

/**
 * From the page's start on, every camera group that appears gets its setting at once, not only
 * when step 1 is opened: Save positions and the fast track would otherwise find no offset.
 */
export const followNewCameras = (): (() => void) =>
  effect(() => {
    void groups.value;
    if (!loading.value) keepClockSettings();
  });

export function setClock(key: string, edit: (c: ClockSetting) => void): void {
  change((s) => {
    const c = clockSettingOf(s.clocks[key]);
    edit(c);
    s.clocks[key] = c;
  });
}

// --- clock photos ---

/** Per camera: the caption under the clock photo, and the number of the latest request. */
export const clockCaptions = signal<Record<string, string>>({});
const requests = new Map<string, number>();

const READ_FROM_QR = (r: ClockReading) => `Read the time from the Mavikord clock in this photo: ${r.date} ${r.time} (UTC${r.zone}). Nothing to type.`;
export const TYPE_IT = "Read the date and time on the screen, then type them below.";

/** Takes a clock photo for a camera and reads the clock page's QR code from it when it is a still. */
export async function takeClockPhoto(key: string, file: MediaRecord): Promise<void> {
  if (!hasCaptureTime(file)) {
    logActivity(`${file.fileName} has no capture time, so it can't be used.`, "error");
    return;
  }
  const mine = (requests.get(key) ?? 0) + 1;
  requests.set(key, mine);
  setClock(key, (c) => {
    c.clockPhoto = clockPhotoOf(file);
    if (!c.garminDate && file.captured) c.garminDate = file.captured.slice(0, 10).replace(/:/g, "-");
  });
  clockCaptions.value = { ...clockCaptions.value, [key]: "" };
  if (file.kind === "video") return;
  let reading: ClockReading | null = null;
  try {
    const jpeg = await clockPicture(file.path, clockPictureDeps(file.path));
    if (jpeg) reading = findClockCode(await pictureOfJpeg(jpeg));
  } catch {
    reading = null; // unreadable: the user types the time
  }
  if (requests.get(key) !== mine) return;
  if (reading) {
    const r = reading;
    setClock(key, (c) => {
      c.garminDate = r.date;
      c.garminTime = r.time;
      c.garminZone = r.zone;
    });
    logActivity(`${file.fileName}: read the Mavikord clock in the photo, ${r.date} ${r.time} UTC${r.zone}.`);
  }
  clockCaptions.value = { ...clockCaptions.value, [key]: reading ? READ_FROM_QR(reading) : TYPE_IT };
}

function clockPictureDeps(path: string): ClockPictureDeps {
  const s = state.value;
  // A photo chosen from outside the job gets a preview for the reading only, not a job record.
  const inJob = lists.value.all.some((f) => f.path === path);
  return {
    previewOf: (p) => (keywords.value.previews[p] as { preview?: string } | undefined)?.preview,
    outDir: s.outDir, maxPx: s.maxPx,
    extractPreviews: (raws, outDir, maxPx) => commandClient.extractPreviews(raws, outDir, maxPx),
    thumbnails: (paths, px) => commandClient.thumbnails(paths, px),
    keep: (result) => {
      if (inJob) changeKeywords((doc) => void (doc.previews[path] = result), { previews: [path] });
    },
  };
}

/** "Choose a file…": a job file, else one read for the purpose. */
export async function clockPhotoFromPath(path: string): Promise<MediaRecord | null> {
  const known = lists.value.all.find((f) => f.path === path);
  if (known) return known;
  try {
    if (/\.(mp4|mov|mxf|r3d|nev|braw|crm)$/i.test(path)) {
      const dir = path.slice(0, path.lastIndexOf("/")) || "/";
      const rows = (await commandClient.scanVideos([dir])) as unknown as MediaRecord[];
      const row = rows.find((r) => r.path === path);
      return row ? ({ ...row, kind: "video" } as MediaRecord) : null;
    }
    return ((await commandClient.readPhoto(path, state.value.stillWrite === "sidecar")) as MediaRecord | null) ?? null;
  } catch (e) {
    logActivity(`${baseName(path)}: ${typeof e === "string" ? e : errorText(e)}`, "error");
    return null;
  }
}

// --- Save positions ---

export const saveFailures = signal<FileFailure[]>([]);
export const lastSave = signal<{ written: number } | null>(null);

/** The writing steps' own preparation, shared by every write into stills. */
export const writePreparation: WritePreparation = { confirmRawWrite, confirmSpace, checkWritable, prepareSidecars };

/** Waits, for a limited time, for the background preview batch, as every write into stills does. */
export const previewsIdle = async (): Promise<void> => void (await waitForPreviewBatch());

export function saveJob(): SaveJob {
  const s = state.value;
  return { groups: groups.value, located: located.value, pins: s.pins, skipTagged: s.skipTagged, maxGapMin: located.value.maxGap / 60 };
}

export const currentPlan = computed(() => savePlan(saveJob()));

export function saveDeps(): SaveDeps {
  const inThisJob = busyInThisJob();
  return {
    prep: writePreparation,
    geotag: (f, g, o, m) => commandClient.geotag(f, g, o, m),
    writeTags: (items, keep) => commandClient.writeTags(items, keep, state.value.stillWrite === "sidecar"),
    trackFiles: async (): Promise<TrackFile[]> => {
      const { files, skipped } = await trackFilesForGeotag(tracks.value, located.value.photoTrack);
      for (const line of skipped) logActivity(line, "warn");
      return files;
    },
    previewsIdle,
    protectWritten: (paths) => protectWrittenPositions(paths, {
      files: new Map(lists.value.files.map((f) => [f.path, f])),
      writtenAt: (p) => pinOf.value.get(p) ?? located.value.match.get(p) ?? null,
      places: state.value.namedPlaces as unknown as NamedPlace[], protection: state.value.protection,
      tagOf: (p) => keywords.value.tags[p] as TagLike | undefined, prep: writePreparation,
      writeTags: (items, keep) => commandClient.writeTags(items, keep, state.value.stillWrite === "sidecar"), log: logActivity,
    }),
    rescan: () => scanFolders(state.value.folders, false),
    markSaved: markGpsSaved,
    log: logActivity,
    busy: (label, work) => inThisJob(label, (task) => work(task)),
  };
}

/** Step 3's button and its retry; step 3 is marked done after a run where nothing failed. */
export async function runSavePositions(only?: string[]): Promise<SaveOutcome> {
  const out = await savePositions(saveJob(), saveDeps(), only);
  if (!out.ran) return out;
  saveFailures.value = out.failures;
  lastSave.value = out.failures.length || out.stopped ? null : { written: out.positioned };
  if (!out.failures.length && !out.stopped) change((s) => { if (!s.done.includes(3)) s.done = [...s.done, 3].sort((a, b) => a - b); });
  return out;
}

export const stillsOf = () => photos.value;
