// What the window's frame needs to know of the open job. The job model itself (its file, its
// records and its steps' work) fills these in; until a job is opened the defaults stand.
import { signal } from "@preact/signals";
import type { Media } from "./settings";

export interface JobLook {
  media: Media;
  parts: { location: boolean; credits: boolean; keywords: boolean };
  features: Record<string, boolean>;
}

export interface JobTrack {
  name: string;
  kind: string;
  points: number;
}

export interface JobSummary {
  name: string;
  /** The job file's full path once it has been saved, else "". */
  filePath: string;
  folders: string[];
  stills: number;
  clips: number;
  stillsWithPreview: number;
  tracks: JobTrack[];
  /** The job's own look; null follows the preferences. */
  look: JobLook | null;
  /** Feature keys in use in this job (shown always, switch locked). */
  inUse: string[];
  doneSteps: number[];
  previewsFolder: string;
  exportsFolder: string;
}

export const emptyJob = (): JobSummary => ({
  name: "",
  filePath: "",
  folders: [],
  stills: 0,
  clips: 0,
  stillsWithPreview: 0,
  tracks: [],
  look: null,
  inUse: [],
  doneSteps: [],
  previewsFolder: "",
  exportsFolder: "",
});

export const job = signal<JobSummary>(emptyJob());

/** Files are being read into the job (the Files step sets it). */
export const readingFiles = signal(false);

/** The last "scan-progress" pair per stage while folders are read. */
export const scanProgress = signal<Record<string, { done: number; total: number }>>({});

export function scanProgressText(stages: Record<string, { done: number; total: number }>): string {
  const parts = Object.entries(stages).map(([stage, p]) => `${stage} ${p.done} of ${p.total}`);
  return parts.length ? `Reading the files… ${parts.join(" · ")}` : "";
}
