import { useEffect, useState } from "preact/hooks";
import { busyTask } from "../../shell/activity";
import { checkUpdates, hideUpdate, install, restart, skipVersion, UPDATE_TEXTS, updateNotice } from "./update";

/** Its place above the main views; each time the place is shown anew the check runs 4 s later. */
export function UpdateNotice() {
  const [notes, setNotes] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => void checkUpdates(), 4000);
    return () => {
      clearTimeout(timer);
      hideUpdate();
    };
  }, []);
  const n = updateNotice.value;
  if (!n) return null;
  const o = n.offer;
  return (
    <div class="update-notice" role="status">
      {n.kind === "offer" && (
        <>
          <p>{UPDATE_TEXTS.offer(o)}</p>
          {n.failure && <p class="error">{n.failure}</p>}
          <div class="row">
            <button class="primary" onClick={() => void install(o)}>Download and install</button>
            <button onClick={hideUpdate}>Not now</button>
            <button onClick={() => void skipVersion(o)}>Skip this version</button>
            {o.body && <button class="link" onClick={() => setNotes(!notes)}>What's new</button>}
          </div>
          <p class="muted">{UPDATE_TEXTS.calm}</p>
          {notes && o.body && <pre class="notes">{o.body}</pre>}
        </>
      )}
      {n.kind === "downloading" && <p>{UPDATE_TEXTS.downloading(n.percent)}</p>}
      {n.kind === "installed" && (
        <>
          <p>{UPDATE_TEXTS.installed(o)}</p>
          {n.restartFailure && <p class="error">{n.restartFailure}</p>}
          <button class="primary" disabled={busyTask.value !== null} onClick={() => void restart(o)}>
            {busyTask.value ? "Restart after this task" : "Restart now"}
          </button>
        </>
      )}
    </div>
  );
}
