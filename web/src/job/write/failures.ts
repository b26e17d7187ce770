// The files each writing step couldn't write in its last run, kept in memory for the step's
// failure list and the diagnostics. A run over all of a step's files replaces its list; a retry
// over some files replaces only their entries, so the others stay listed until retried.
import { signal } from "@preact/signals";
import { baseName } from "../../client/paths";
import { logActivity } from "../../shell/activity";
import type { FailureItem } from "./diagnose";

export const failureLists = signal<Record<number, FailureItem[]>>({});

const LOGGED = 20;

/**
 * Records a run's failures for `step`. `subset` names the paths the run covered when it was a
 * retry; without it the run covered everything. The first 20 are logged one a line.
 */
export function recordFailures(step: number, failures: readonly FailureItem[], subset?: readonly string[]): void {
  const before = failureLists.value[step] ?? [];
  let next: FailureItem[];
  if (subset) {
    const covered = new Set(subset);
    next = [...before.filter((f) => !covered.has(f.path)), ...failures];
  } else next = [...failures];
  failureLists.value = { ...failureLists.value, [step]: next };
  for (const f of failures.slice(0, LOGGED)) logActivity(`${baseName(f.path)}: ${f.message}`, "error");
  if (failures.length > LOGGED) {
    logActivity(`…and ${failures.length - LOGGED} more files failed. They're listed on the step.`, "error");
  }
}

/** "Dismiss": the step's list is emptied. */
export function dismissFailures(step: number): void {
  const next = { ...failureLists.value };
  delete next[step];
  failureLists.value = next;
}
