// The job's folders and the marks it keeps on its files (saved positions, failures, files left out).
import { baseName } from "../client/paths";
import { logActivity } from "../shell/activity";
import { showToast } from "../shell/toast";
import { failureLines, withFailures, type Failure } from "./failures";
import { change, failures, state } from "./jobData";
import { fixPlace } from "./jobSaving";
import { scanFolders } from "./jobScan";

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
