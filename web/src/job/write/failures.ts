// The writing steps keep their failures in the job's own per-step lists (kept in memory, shown
// on the step and in the diagnostics): a run over all of a step's files replaces its list; a
// retry over some files replaces only their entries.
import { failures, reportFailures } from "../store";
import type { FailureItem } from "./diagnose";

export { failures as failureLists };

/**
 * Records a run's failures for `step`. `subset` names the paths the run covered when it was a
 * retry; without it the run covered everything. The first 20 are logged one a line.
 */
export function recordFailures(step: number, failed: readonly FailureItem[], subset?: readonly string[]): void {
  reportFailures(step, [...failed], subset ? [...subset] : null);
}

/** "Dismiss": the step's list is emptied. */
export function dismissFailures(step: number): void {
  const next = { ...failures.value };
  delete next[step];
  failures.value = next;
}
