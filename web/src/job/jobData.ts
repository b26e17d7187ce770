// The open job's data as this window holds it: its saved state, its scanned records and tracks,
// the lists derived from them, the one way to change the state, and the job's sentences.
import { computed, signal } from "@preact/signals";
import { commandClient } from "../client/commands";
import { errorText } from "../client/errors";
import { baseName, isInsideFolder, pathSeparator } from "../client/paths";
import { type ReferencePhoto, type TrackPoint } from "../delivery/readers/gpx";
import { JOB_FILE_NAME, emptyKeywords, type KeywordsDoc } from "./folders";
import { newJobState, type JobFileState } from "./jobFile";
import { jobName } from "./overview";
import type { PhotoRecord } from "../client/answers/photos";
import { cameraGroups, cardsOfRecords, jobLists, type MediaRecord } from "./records";
import { type FailureLists } from "./failures";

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
// A file that names no camera takes its card's: the card a file came from is the copy its hash list covers.
export const groups = computed(() => cameraGroups(lists.value.files, state.value.cameraSplits, cardsOfRecords(offloadRecords.value)));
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

/** A failure as the one sentence the activity log shows. */
export const sentence = (e: unknown) => (typeof e === "string" ? e : errorText(e));

/** Bumped after an open or merge, so the timed writes run once for the state it brought. */
export const bump = signal(0);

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
