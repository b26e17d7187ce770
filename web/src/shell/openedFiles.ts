// .gpx files the program was opened with. take_opened_files hands them out once and forgets
// them, so the page keeps those that arrive with no job open until one is: meanwhile the log
// says they are waiting, and a reload of this window (New job) still has them, so a
// double-clicked track is never silently lost.
import { plural } from "../client/plural";

export const OPENED_FILES_TEXTS = {
  waiting: (n: number) => `${plural(n, "track file is", "track files are")} waiting until a job is open.`,
  added: (n: number) => `Added ${plural(n, "track file", "track files")} to this job.`,
};

const KEY = "mavikord.openedTracks";

/** The paths of an answer of take_opened_files; anything else in it is ignored. */
export function openedPaths(answer: unknown): string[] {
  return Array.isArray(answer) ? answer.filter((p): p is string => typeof p === "string" && p !== "") : [];
}

function stored(): string[] {
  try {
    return openedPaths(JSON.parse(globalThis.sessionStorage?.getItem(KEY) ?? "[]"));
  } catch {
    return [];
  }
}

function store(paths: string[]): void {
  try {
    if (paths.length) globalThis.sessionStorage?.setItem(KEY, JSON.stringify(paths));
    else globalThis.sessionStorage?.removeItem(KEY);
  } catch {
    // no storage: they wait in this page instance only
  }
}

let waiting: string[] | null = null;

/** Adds paths to the waiting ones and answers those that weren't waiting yet. */
export function keepWaiting(paths: string[]): string[] {
  waiting ??= stored();
  const fresh = paths.filter((p, i) => !waiting!.includes(p) && paths.indexOf(p) === i);
  if (fresh.length) {
    waiting = [...waiting, ...fresh];
    store(waiting);
  }
  return fresh;
}

/** Answers every waiting path and forgets them. */
export function takeWaiting(): string[] {
  const all = waiting ?? stored();
  waiting = [];
  store([]);
  return all;
}

/** For tests: forgets the waiting paths of this page instance and its storage. */
export function resetWaiting(): void {
  waiting = null;
  store([]);
}
