// .gpx files the program was opened with. They stay with the program (take_opened_files would
// hand them out once and forget them) until a job is open to take them in; meanwhile the log
// says they are waiting, so a double-clicked track is never silently lost.
import { plural } from "../client/plural";
import { logActivity } from "./activity";

export const OPENED_FILES_TEXTS = {
  waiting: (n: number) => `${plural(n, "track file is", "track files are")} waiting until a job is open.`,
};

/** The paths an "open-files" event names; anything else in the payload is ignored. */
export function openedPaths(payload: unknown): string[] {
  return Array.isArray(payload) ? payload.filter((p): p is string => typeof p === "string" && p !== "") : [];
}

/** Logs that the files of an "open-files" event wait for a job; nothing for an empty list. */
export function noteOpenedFiles(payload: unknown): void {
  const n = openedPaths(payload).length;
  if (n > 0) logActivity(OPENED_FILES_TEXTS.waiting(n));
}
