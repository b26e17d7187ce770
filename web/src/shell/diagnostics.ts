// The diagnostics file saved beside the job. It says whether a Gemini key is saved, never the key.
import type { JobTrack } from "./jobState";
import { plural } from "../client/plural";
import { logText, type LogEntry } from "./activity";

export const DIAGNOSTIC_STEP_NAMES = [
  "Photos and track", "Camera clocks", "Check the map", "Write GPS", "Credits and places", "Make previews",
  "AI keywords", "Write keywords", "Export for editing",
];

export interface CameraLine {
  label: string;
  photos: number;
  clips: number;
  withGps: number;
  offset: string;
  clock: string;
}

export interface DiagnosticsInput {
  now: Date;
  version: string;
  exiftool: string;
  userAgent: string;
  keySaved: boolean;
  model: string;
  jobFile: string;
  folders: string[];
  previewsFolder: string;
  exportsFolder: string;
  currentStep: number;
  doneSteps: number[];
  cameras: CameraLine[];
  tracks: JobTrack[];
  pins: number;
  previews: number;
  previewFailures: number;
  tagged: number;
  approved: number;
  written: number;
  failed: number;
  taggingStopped: string;
  failures: { step: number; items: { path: string; message: string }[] }[];
  log: LogEntry[];
}

const pad = (n: number) => String(n).padStart(2, "0");

export function diagnosticsName(now: Date): string {
  return `mavikord-diagnostics-${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}-${pad(now.getHours())}${pad(now.getMinutes())}.txt`;
}

export function diagnosticsText(d: DiagnosticsInput): string {
  const lines = [
    `Mavikord diagnostics, ${d.now.toLocaleString(undefined, { dateStyle: "full", timeStyle: "long" })}`,
    "",
    `Mavikord ${d.version}; ExifTool ${d.exiftool}`,
    `System: ${d.userAgent}`,
    `Gemini key: ${d.keySaved ? "saved" : "not saved"}; model ${d.model}`,
    "",
    `Job file: ${d.jobFile || "none"}`,
    `Folders: ${d.folders.length ? d.folders.join(" | ") : "none"}`,
    `Previews: ${d.previewsFolder || "not set"}; exports: ${d.exportsFolder || "not set"}`,
    `Step: ${DIAGNOSTIC_STEP_NAMES[d.currentStep] ?? "Job overview"}; done: ${
      d.doneSteps.length ? d.doneSteps.map((s) => DIAGNOSTIC_STEP_NAMES[s]).join(", ") : "none"
    }`,
    "",
    "Cameras:",
    ...d.cameras.map(
      (c) =>
        `  ${c.label}: ${plural(c.photos, "photo", "photos", String)}, ${plural(c.clips, "clip", "clips", String)}; ${c.withGps} with GPS; offset ${c.offset || "not set"}; clock ${c.clock || "not set"}`,
    ),
    "",
    `Tracks: ${d.tracks.length ? d.tracks.map((t) => `${t.name} (${t.kind}, ${t.points} points)`).join("; ") : "none"}`,
    `Pins: ${d.pins}; previews: ${d.previews}; preview failures: ${d.previewFailures}`,
    `Tagged: ${d.tagged}; approved ${d.approved}; written ${d.written}; failed ${d.failed}`,
  ];
  if (d.taggingStopped) lines.push(`Tagging stopped: ${d.taggingStopped}`);
  for (const f of d.failures) {
    if (!f.items.length) continue;
    lines.push("", `Failures in "${DIAGNOSTIC_STEP_NAMES[f.step]}":`, ...f.items.map((i) => `  ${i.path}: ${i.message}`));
  }
  lines.push("", "Activity log:", logText(d.log));
  return `${lines.join("\n")}\n`;
}

export const DIAGNOSTICS_TEXTS = {
  noFolder: "Add a folder first, so there's somewhere to save the diagnostics.",
  saved: (path: string) => `Diagnostics saved to ${path}. Send that file to whoever is helping; it holds no keys.`,
  failed: (error: string) => `Couldn't save the diagnostics: ${error}`,
};
