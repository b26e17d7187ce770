// The activity log, the status bar's busy task and the one global catcher for failures that
// no screen caught. All of it lives in the page instance; a reload starts afresh.
import { signal } from "@preact/signals";
import { asJson } from "../client/errors";
import { GONE_TEXT } from "../client/transport";

export type Tone = "info" | "warn" | "error";

export interface LogEntry {
  at: string;
  text: string;
  tone: Tone;
}

export const activityLog = signal<LogEntry[]>([]);

const timeOfDay = (d: Date) => d.toLocaleTimeString();

/** Appends one entry per non-empty line of `text`, all with the same time and tone. */
export function logActivity(text: string, tone: Tone = "info", now: Date = new Date()): void {
  const lines = String(text)
    .split(/\r?\n|\r/)
    .filter((l) => l.trim() !== "");
  if (!lines.length) return;
  const at = timeOfDay(now);
  activityLog.value = [...activityLog.value, ...lines.map((line) => ({ at, text: line, tone }))];
}

/** "Copy log" form: one entry a line, warnings and errors marked. */
export function logText(entries: LogEntry[]): string {
  return entries
    .map((e) => `${e.at}  ${e.tone === "warn" ? "WARN: " : e.tone === "error" ? "ERROR: " : ""}${e.text}`)
    .join("\n");
}

// --- the busy task: one long task at a time per window ---

/** A busy task the page shows in its own way, told apart by this rather than by its label's words. */
export type BusyWhat = "writingKeywords" | "writingPlaces";

export interface BusyTask {
  label: string;
  what?: BusyWhat;
  progress?: { done: number; total: number };
  /** What the task waits for before its count can move ("Waiting for the previews to finish…"). */
  waiting?: string;
  stop: boolean;
}

/** What a long write waits for, said in its place while it waits. */
export const WAIT_TEXTS = {
  previews: "Waiting for the previews to finish…",
  checking: "Checking the written files…",
} as const;

export const busyTask = signal<BusyTask | null>(null);

/**
 * Runs `work` as the window's one long task. Returns null without running when another task
 * holds the window; the task reads `shouldStop()` between files.
 */
export async function runBusyTask<T>(
  label: string,
  work: (task: {
    progress(done: number, total: number): void;
    /** Says what the task waits for until it is called again with null. */
    waitingFor(text: string | null): void;
    shouldStop(): boolean;
  }) => Promise<T>,
  what?: BusyWhat,
): Promise<T | null> {
  if (busyTask.value) return null;
  busyTask.value = what ? { label, what, stop: false } : { label, stop: false };
  try {
    return await work({
      progress(done, total) {
        const now = busyTask.value;
        if (now) busyTask.value = { ...now, progress: { done, total } };
      },
      waitingFor(text) {
        const now = busyTask.value;
        if (!now) return;
        const { waiting: _, ...rest } = now;
        busyTask.value = text ? { ...rest, waiting: text } : rest;
      },
      shouldStop: () => busyTask.value?.stop ?? true,
    });
  } finally {
    busyTask.value = null;
  }
}

export function stopBusyTask(): void {
  if (busyTask.value) busyTask.value = { ...busyTask.value, stop: true };
}

// --- the global catcher ---

/** The pending problem: the full text of the last uncaught failure, until reported or dismissed. */
export const pendingProblem = signal<string | null>(null);
const seenKeys = new Set<string>();

/** An uncaught failure written out in full: name and message, then five lines of the stack. */
export function failureReport(failure: unknown): string {
  if (failure instanceof Error) {
    const head = `${failure.name}: ${failure.message}`;
    const stack = (failure.stack ?? "").split("\n").slice(1, 6);
    return [head, ...stack].join("\n");
  }
  if (typeof failure === "string") return failure;
  return asJson(failure);
}

/** Reports one uncaught failure; a failure whose first line was already seen is ignored. */
export function catchFailure(failure: unknown): void {
  // The page's banner says it already, with what to do; a report of it would help nobody.
  if (failure === GONE_TEXT) return;
  const full = failureReport(failure);
  const key = (full.split("\n")[0] ?? "").slice(0, 200);
  if (seenKeys.has(key)) return;
  seenKeys.add(key);
  logActivity(`Something went wrong: ${key}`, "warn");
  pendingProblem.value = full;
}

/** For tests: forget what was seen. */
export function resetCatcher(): void {
  seenKeys.clear();
  pendingProblem.value = null;
}

export function installGlobalCatcher(target: Window = window): () => void {
  const onError = (e: ErrorEvent) => catchFailure(e.error ?? e.message);
  const onRejection = (e: PromiseRejectionEvent) => catchFailure(e.reason);
  target.addEventListener("error", onError);
  target.addEventListener("unhandledrejection", onRejection);
  return () => {
    target.removeEventListener("error", onError);
    target.removeEventListener("unhandledrejection", onRejection);
  };
}
