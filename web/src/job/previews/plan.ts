// What the previews step decides without calling anything: frame counts, which files still need
// a preview or new frames, which stored records can be trusted, and the step's sentences.
import type { PreviewBatchItem } from "../../client/answers/photos";
import { isClip, type MediaRecord } from "../records";
import { plural } from "../../client/plural";

export const PREVIEW_BATCH = 25;
export const NO_PREVIEW = "No preview was made.";

export interface PreviewRecord {
  raw: string;
  preview: string;
  method: "embedded" | "sidecar" | "rendered" | "frames";
  width: number;
  height: number;
  frames?: string[];
  perMin?: number;
}

/** What the frames-per-minute box sets: whole numbers from 1 to 12, the value before for anything that isn't a number. */
export function framesPerMinOf(typed: string, before: number): number {
  const v = Math.round(Number(typed));
  if (typed.trim() === "" || !Number.isFinite(v)) return before;
  return Math.min(12, Math.max(1, v));
}

/** Frames of one clip: at least 3, at most 60, more for a longer take. */
export function frameCount(durationSec: number | null | undefined, perMin: number): number {
  const sec = typeof durationSec === "number" && Number.isFinite(durationSec) && durationSec > 0 ? durationSec : 0;
  return Math.min(60, Math.max(3, Math.ceil((sec / 60) * perMin)));
}

/** Frames made with another setting (or, for a record that doesn't say, another count) are redone. */
export function framesOutOfDate(rec: PreviewRecord, perMin: number, durationSec: number | null | undefined): boolean {
  if (typeof rec.perMin === "number") return rec.perMin !== perMin;
  return (rec.frames?.length ?? 0) !== frameCount(durationSec, perMin);
}

const hasParentStep = (p: string) => p.split(/[\\/]/).some((part) => part === "..");

/**
 * A stored record is used only when its picture and frames lie inside the folder of the keywords
 * file that names it: the file may come from a shared folder or another job, and whatever it
 * names is shown and sent away. Anything else is made again.
 */
export function trustedPreview(rec: unknown, folder: string, inside: (path: string, folder: string) => boolean): PreviewRecord | null {
  if (!rec || typeof rec !== "object") return null;
  const r = rec as Partial<PreviewRecord>;
  if (typeof r.preview !== "string" || !r.preview) return null;
  const ok = (p: unknown) => typeof p === "string" && p !== "" && !hasParentStep(p) && inside(p, folder);
  if (!folder || !ok(r.preview)) return null;
  if (r.frames !== undefined && (!Array.isArray(r.frames) || !r.frames.every(ok))) return null;
  return r as PreviewRecord;
}

/** The previews of a keywords file read from `folder`, without the ones it can't vouch for. */
export function trustedPreviews(previews: Record<string, unknown>, folder: string, inside: (path: string, folder: string) => boolean) {
  const out: Record<string, unknown> = {};
  for (const [path, rec] of Object.entries(previews)) if (trustedPreview(rec, folder, inside)) out[path] = rec;
  return out;
}

/**
 * The photos the background run still owes a preview (left-out ones too, so bringing one back
 * shows it at once): none yet, no failure recorded, not a JPEG reviewed with its raw.
 */
export function backgroundTodo(photos: MediaRecord[], previews: Record<string, unknown>, failed: Record<string, string>, twins: Set<string>): string[] {
  return photos.filter((f) => !isClip(f) && !(f.path in previews) && !(f.path in failed) && !twins.has(f.path)).map((f) => f.path);
}

/** What "Make previews" does: stills without a preview, then clips without frames or with old ones. */
export function makeTodo(files: MediaRecord[], previews: Record<string, unknown>, perMin: number, twins: Set<string>) {
  const stills: string[] = [];
  const clips: MediaRecord[] = [];
  for (const f of files) {
    if (twins.has(f.path)) continue;
    const rec = previews[f.path] as PreviewRecord | undefined;
    if (!isClip(f)) {
      if (!rec) stills.push(f.path);
    } else if (!rec || framesOutOfDate(rec, perMin, durationOf(f))) clips.push(f);
  }
  return { stills, clips };
}

export const batchesOf = <T>(list: T[], size = PREVIEW_BATCH): T[][] => {
  const out: T[][] = [];
  for (let i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
};

/** A batch's answer as records to keep and failures to show; a missing row is a failure too. */
export function batchOutcome(paths: string[], rows: PreviewBatchItem[] | null, error?: string) {
  const made: Record<string, PreviewRecord> = {};
  const failed: Record<string, string> = {};
  const byRaw = new Map((rows ?? []).map((r) => [r.raw, r]));
  for (const p of paths) {
    const row = byRaw.get(p);
    if (row?.result?.preview) made[p] = { raw: p, preview: row.result.preview, method: row.result.method, width: row.result.width, height: row.result.height };
    else failed[p] = error ?? (row?.error?.trim() || NO_PREVIEW);
  }
  return { made, failed };
}

export const clipRecord = (clip: string, frames: string[], perMin: number): PreviewRecord => ({
  raw: clip, preview: frames[0], frames, method: "frames", perMin, width: 0, height: 0,
});

const clock = (sec: number) => {
  const s = Math.round(Math.max(0, sec));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const r = s % 60;
  return h ? `${h} h ${m} min` : m ? `${m} min ${r} s` : `${r} s`;
};


export const PREVIEW_TEXTS = {
  title: "Previews",
  lead: "Small JPEG copies for you to review and for Gemini to look at; Google never sees the raw files. Previews of stills are made automatically as soon as folders are added. Video clips need the button below.",
  saveIn: "Save previews in",
  chooseFolder: "Choose a folder",
  change: "Change…",
  dialogTitle: "Choose where to save previews",
  longest: "Longest side",
  perMin: "Frames per minute of footage",
  spread: (longest: number, n: number, total: number, k: number) =>
    `Frames are spread evenly through each clip, at least 3 and at most 60 a clip, so a long take gets more: the longest clip here (${clock(longest)}) gets ${n}; ${total} frames across ${k} clips. More frames let Gemini describe what a long observational shot moves through, and cost more per clip.`,
  boost: "Add contrast and colour to video frames (for S-Log and other flat footage)",
  allReady: (m: number, twins: number) =>
    `${m === 1 ? "The preview is ready" : `All ${m} previews are ready`}${twins ? ` (${plural(twins, "JPEG twin is reviewed with its raw", "JPEG twins are reviewed with their raws")})` : ""}.`,
  newFrames: (n: number) => `Make new frames for ${plural(n, "clip", "clips")}`,
  remaining: (n: number) => `Make the remaining ${plural(n, "preview")}`,
  make: (m: number) => `Make ${plural(m, "preview")}`,
  needsFolder: "Choose a folder for the previews first (Change… above).",
  busy: "Making previews",
  failuresTitle: "Files with no preview",
  summary: (u: number, b: number, p: number, w: number) =>
    `${plural(u, "preview")} ready${b ? `, ${b} taken from the JPEG beside the raw` : ""}${p ? `, ${p} rendered by this computer because the raw had no usable preview` : ""}${w ? `. ${w} failed, see the activity log` : ""}.`,
  failedLine: (name: string, message: string) => `${name}: ${message}`,
  leaveOutTitle: "Leave out what isn't worth tagging",
  leftOut: (n: number) => `${n} left out`,
  clickToLeave: "Click a picture to leave it out",
  leaveOutLead: "Lens caps, test shots, earlier imports and other cards: leave them out of the job before Gemini sees them (it saves requests). Whole folders below, or click pictures one by one; shift-click to do a run of pictures in one go. Everything can be brought back.",
  folderColumn: "Folder (card or import)",
  shownBelow: " · shown below",
  showingOnly: (folder: string) => `Showing ${folder} only. `,
  showAll: "Show all folders",
  leaveAll: "Leave out all",
  bringBack: "Bring back",
  nextWaits: "Previews are being made; this unlocks with the first one.",
  nextNeedsFolder: "Choose a folder for the previews first.",
};

/** The step's one action: done, or the button that does what is left. */
export function previewAction(files: MediaRecord[], previews: Record<string, unknown>, perMin: number, twins: Set<string>) {
  const { stills, clips } = makeTodo(files, previews, perMin, twins);
  const owed = stills.length + clips.length;
  const twinCount = files.filter((f) => twins.has(f.path)).length;
  if (!owed) return { done: true as const, text: PREVIEW_TEXTS.allReady(files.length, twinCount) };
  const stale = clips.filter((c) => c.path in previews).length;
  const made = files.filter((f) => f.path in previews).length;
  if (stale === owed) return { done: false as const, text: PREVIEW_TEXTS.newFrames(stale) };
  return { done: false as const, text: made ? PREVIEW_TEXTS.remaining(owed) : PREVIEW_TEXTS.make(owed) };
}

/** A clip's length in seconds as the scan gave it (none for a still). */
export const durationOf = (f: MediaRecord): number | undefined =>
  isClip(f) ? ((f as { durationSec?: number }).durationSec ?? undefined) : undefined;
