// Time, speed and status of queued and running offloads: pure functions of what the native
// queue, the setup check and the stored speeds said, so the screen only shows their answers.
import type { QueueEntry } from "../../client/answers/offload";
import { OFFLOAD_TEXTS as T } from "./texts";

export { sizeText } from "../../client/sizes";

/** The progress record inside "offload-progress"; every field may be missing in an early event. */
export interface LiveProgress {
  phase?: string;
  file?: string;
  doneFiles?: number;
  totalFiles?: number;
  doneBytes?: number;
  totalBytes?: number;
  workDone?: number;
  workTotal?: number;
  workBase?: number;
  alerts?: string[];
  copiedFiles?: number;
  /** Per destination, in plan order, MB/s of its writes and of its read-back so far (0: not yet timed). */
  writeMbS?: number[];
  readBackMbS?: number[];
}

/** The files a running card has got through: while copying, those copied (the read-back of them
 * comes after, so the verified count stood at 0 through the whole copy); after, those verified. */
export function filesCount(p: LiveProgress): { done: number; total: number; copying: boolean } {
  const copying = p.phase === "copying" && p.copiedFiles !== undefined;
  return { done: copying ? Math.max(p.copiedFiles ?? 0, p.doneFiles ?? 0) : p.doneFiles ?? 0, total: p.totalFiles ?? 0, copying };
}

/** "under a minute", "about 12 min", "about 1 h 5 min". */
export function durationText(seconds: number): string {
  if (seconds < 50) return T.underAMinute;
  const minutes = Math.max(1, Math.round(seconds / 60));
  if (minutes < 60) return `about ${minutes} min`;
  return `about ${Math.floor(minutes / 60)} h ${minutes % 60} min`;
}

/** Speeds of one destination in MB/s; null where not measured. */
export interface DestSpeeds {
  writeMbS: number | null;
  readBackMbS: number | null;
}

/**
 * Seconds one card takes: written at the slowest link and read back at the slowest read-back
 * (a full verification re-reads the card too), plus a few seconds of records. Null while any
 * destination's write speed is unknown or there is nothing to copy.
 */
export function cardEstimate(bytes: number, cardReadMbS: number | null, dests: DestSpeeds[], fullVerify: boolean): number | null {
  if (bytes <= 0 || dests.length === 0) return null;
  const writes = dests.map((d) => d.writeMbS);
  if (writes.some((w) => w === null || !(w > 0))) return null;
  const slowestWrite = Math.min(...(writes as number[]));
  const known = cardReadMbS !== null && cardReadMbS > 0;
  const w = known ? Math.min(slowestWrite, cardReadMbS) : slowestWrite;
  const readBacks = dests.map((d) => d.readBackMbS).filter((r): r is number => r !== null && r > 0);
  let r = readBacks.length ? Math.min(...readBacks) : slowestWrite;
  if (fullVerify && known) r = Math.min(r, cardReadMbS);
  return bytes / (w * 1e6) + bytes / (r * 1e6) + 3;
}

export interface Sample {
  atMs: number;
  workDone: number;
}

const KEEP_MS = 90_000;
const RATE_WINDOW_MS = 60_000;
const RATE_MIN_SPAN_MS = 10_000;

/** The samples still worth keeping after one more arrives. */
export function addSample(samples: Sample[], next: Sample): Sample[] {
  return [...samples.filter((s) => next.atMs - s.atMs <= KEEP_MS), next];
}

/** Bytes of the card copied per second over the last minute; work counts copy and read-back, hence the half. */
export function liveRate(samples: Sample[], nowMs: number): number | null {
  const recent = samples.filter((s) => nowMs - s.atMs <= RATE_WINDOW_MS);
  if (recent.length < 2) return null;
  const first = recent[0];
  const last = recent[recent.length - 1];
  const span = last.atMs - first.atMs;
  if (span < RATE_MIN_SPAN_MS) return null;
  return (last.workDone - first.workDone) / 2 / (span / 1000);
}

/** How far a running card is, 0..1. */
export function progressFraction(p: LiveProgress): number {
  if (p.workTotal) return Math.min(1, (p.workDone ?? 0) / p.workTotal);
  if (p.totalBytes) return Math.min(1, (p.doneBytes ?? 0) / p.totalBytes);
  return 0;
}

/** Seconds left on the running card, null when neither a rate nor an estimate is known. */
export function remainingSeconds(p: LiveProgress, rate: number | null, estimate: number | null): number | null {
  if (!p.workTotal) return estimate;
  if (rate !== null && rate > 0) return Math.max(0, (p.workTotal - (p.workDone ?? 0)) / 2 / rate);
  return estimate === null ? null : estimate * (1 - progressFraction(p));
}

/** Seconds a waiting card takes: its estimate, else its size at the live rate. */
export function waitingSeconds(bytes: number, estimate: number | null, rate: number | null): number | null {
  if (estimate !== null) return estimate;
  return rate !== null && rate > 0 ? bytes / rate : null;
}

/** Bytes per second shown on a running card: the live rate, else the average since the start. */
export function runningSpeed(p: LiveProgress, rate: number | null, startedMs: number, nowMs: number): number | null {
  if (rate !== null) return rate;
  const seconds = (nowMs - startedMs) / 1000;
  if (seconds < 1) return null;
  if (p.workDone !== undefined && p.workTotal) return (p.workDone - (p.workBase ?? 0)) / 2 / seconds;
  return (p.doneBytes ?? 0) / seconds;
}

/** The sum of every part, or null when one of them is unknown. */
export function totalSeconds(parts: (number | null)[]): number | null {
  let sum = 0;
  for (const part of parts) {
    if (part === null) return null;
    sum += part;
  }
  return sum;
}

/** "14:05" in the computer's own time. */
export function clockText(at: Date): string {
  return `${String(at.getHours()).padStart(2, "0")}:${String(at.getMinutes()).padStart(2, "0")}`;
}

/** What a running card is doing, in words; folders are named as folders. */
export function phaseText(phase: string | undefined, folder: boolean): string {
  const known = (folder ? T.folderPhases : T.cardPhases)[phase ?? ""];
  if (known) return known;
  if (!phase) return T.starting;
  return phase.charAt(0).toUpperCase() + phase.slice(1);
}

/** A path that is a whole drive: "E:", "E:\", "/Volumes/NAME" or "/Volumes/NAME/". */
export function isWholeVolumePath(path: string): boolean {
  return /^[A-Za-z]:\\?$/.test(path) || /^\/Volumes\/[^/]+\/?$/.test(path);
}

export type Led = "running" | "off" | "green" | "amber";

/** What a finished entry amounts to, from its verdict. */
export interface Finished {
  safe: boolean;
  folder: boolean;
  /** Every file verified on every drive. */
  allVerified: boolean;
  /** The row is safe but its warnings are unread. */
  waitsForWarnings: boolean;
}

export function ledOf(state: QueueEntry["state"], finished: Finished | null, gone = false): Led {
  if (state === "running") return gone ? "amber" : "running";
  if (state === "waiting") return "off";
  if (state === "done" && finished && (finished.safe || (finished.folder && finished.allVerified))) return "green";
  return "amber";
}

/** The status line of one queue card. */
export function statusText(
  state: QueueEntry["state"],
  opts: {
    stopping?: boolean; phase?: string; folder?: boolean; waitSeconds?: number | null; finished?: Finished | null;
    /** The program is gone: a running card stopped with it. */
    gone?: boolean;
    /** Resume was pressed and the card's new entry isn't in the queue yet. */
    resuming?: boolean;
  },
): string {
  if (opts.resuming) return T.resuming;
  if (opts.gone && state === "running") return T.stoppedWithProgram;
  switch (state) {
    case "waiting":
      return opts.waitSeconds !== null && opts.waitSeconds !== undefined
        ? `${T.waiting} · ${durationText(opts.waitSeconds)}` : T.waiting;
    case "running":
      return opts.stopping ? T.stopping : phaseText(opts.phase, opts.folder ?? false);
    case "failed":
      return T.failed;
    case "stopped":
      return T.notFinished;
    case "done": {
      const f = opts.finished;
      if (f?.safe) return T.safeToFormat;
      if (f?.folder && f.allVerified) return T.verifiedEverywhere;
      if (f?.waitsForWarnings) return T.readWarnings;
      return T.notSafeYet;
    }
  }
}
