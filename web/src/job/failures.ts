// Per step, the files that failed in the step's last write: kept in memory only, shown on the
// step and in the diagnostics.

export interface Failure {
  path: string;
  message: string;
}

export type FailureLists = Record<number, Failure[]>;

/**
 * The lists after a run of `step`: a run over all its files (`ran` null) replaces the step's
 * list; a retry over some files replaces only their entries.
 */
export function withFailures(lists: FailureLists, step: number, failed: Failure[], ran: string[] | null): FailureLists {
  const retried = ran === null ? null : new Set(ran);
  const kept = retried === null ? [] : (lists[step] ?? []).filter((f) => !retried.has(f.path));
  const next = { ...lists, [step]: [...kept, ...failed] };
  if (!next[step].length) delete next[step];
  return next;
}

/** The activity-log lines of a run: the first 20 failures, then how many more. */
export function failureLines(failed: Failure[], baseName: (p: string) => string): string[] {
  const lines = failed.slice(0, 20).map((f) => `${baseName(f.path)}: ${f.message}`);
  if (failed.length > 20) lines.push(`…and ${failed.length - 20} more files failed. They're listed on the step.`);
  return lines;
}

/** The JPEG twins whose raw the photo pairing takes with them, and the stills to ask it about. */
export function pairQuestion(files: { path: string; serial?: string; captured?: string | null; kind?: string }[], twins: string[]) {
  const stem = (p: string) => {
    const dot = p.lastIndexOf(".");
    return (dot > p.lastIndexOf("/") ? p.slice(0, dot) : p).toLowerCase();
  };
  const stems = new Set(twins.map(stem));
  return files
    .filter((f) => f.kind !== "video" && stems.has(stem(f.path)))
    .map((f) => ({ path: f.path, serial: f.serial ?? "", captured: f.captured ?? null }));
}
