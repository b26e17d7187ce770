// The failure list every writing step shows: the files of its last run that failed, grouped by
// cause with what to do, a retry for them and the list to copy for a problem report.
import { useState } from "preact/hooks";
import { logActivity, busyTask } from "../../shell/activity";
import { showToast } from "../../shell/toast";
import { failureGroups, failureListText, failureRow, type FailureItem } from "../../job/write/diagnose";
import { dismissFailures, failureLists } from "../../job/write/failures";

const SHOWN = 8;

export async function copyFailureList(step: number, items: readonly FailureItem[] = failureLists.value[step] ?? []): Promise<void> {
  const text = failureListText(items);
  try {
    await navigator.clipboard.writeText(text);
    showToast("Copied the list.");
  } catch {
    logActivity("Couldn't copy to the clipboard.", "warn");
  }
}

/**
 * The list of `step`'s last run, or of `items` for a step that keeps its failures itself (step
 * 4 keeps the credits' own list).
 */
export function FailureList(props: {
  step: number;
  title: string;
  retry: (paths: string[]) => void;
  dismissable?: boolean;
  items?: readonly FailureItem[];
}) {
  const items = props.items ?? failureLists.value[props.step] ?? [];
  const [all, setAll] = useState(false);
  if (!items.length) return null;
  const n = items.length;
  const shown = all ? items : items.slice(0, SHOWN);
  const busy = busyTask.value !== null;
  return (
    <section class="failure-list" aria-label={props.title}>
      <h3>{props.title}</h3>
      <p class="muted">{n} file{n === 1 ? "" : "s"}</p>
      {failureGroups(items).map((g) => (
        <p key={g.diagnosis.id + g.items[0].path}>
          <strong>{g.lead}</strong>{g.diagnosis.cause} <strong>What to do: </strong>{g.diagnosis.advice}
        </p>
      ))}
      <ul>
        {shown.map((f) => <li key={f.path}>{failureRow(f)}</li>)}
      </ul>
      {!all && n > SHOWN && <button onClick={() => setAll(true)}>Show all {n}</button>}
      <div class="row">
        <button disabled={busy} onClick={() => props.retry(items.map((f) => f.path))}>
          {n === 1 ? "Retry this file" : `Retry these ${n} files`}
        </button>
        <button onClick={() => void copyFailureList(props.step, items)}>Copy the list</button>
        {props.dismissable && <button onClick={() => dismissFailures(props.step)}>Dismiss</button>}
      </div>
    </section>
  );
}
