import { activityLog, busyTask, logText, stopBusyTask } from "./activity";
import { logOpen } from "./appState";
import { showToast } from "./toast";
import { logActivity } from "./activity";
import { plural } from "../client/plural";

export async function copyToClipboard(text: string): Promise<void> {
  await navigator.clipboard.writeText(text);
}

export function StatusBar({ onSaveDiagnostics }: { onSaveDiagnostics: () => void }) {
  const task = busyTask.value;
  const log = activityLog.value;
  if (!task && !log.length) return null;
  const problems = log.filter((e) => e.tone === "error").length;
  const copyLog = async () => {
    try {
      await copyToClipboard(logText(activityLog.value));
      showToast("Activity log copied");
    } catch {
      logActivity("Couldn't copy to the clipboard.", "warn");
    }
  };
  return (
    <footer class="status-bar">
      {logOpen.value && (
        <div class="log" aria-label="Activity log">
          <ol>
            {log.slice(-400).map((e) => (
              <li class={`tone-${e.tone}`}>
                <time>{e.at}</time> {e.text}
              </li>
            ))}
          </ol>
          <div class="row">
            <button onClick={copyLog}>Copy log</button>
            <button onClick={onSaveDiagnostics}>Save diagnostics</button>
          </div>
        </div>
      )}
      <div class="status-line">
        {task ? (
          <>
            <span>
              {task.waiting ? `${task.label}: ${task.waiting}`
                : task.progress ? `${task.label}: ${task.progress.done.toLocaleString()} of ${task.progress.total.toLocaleString()}` : `${task.label}…`}
            </span>
            <progress max={Math.max(task.progress?.total ?? 1, 1)} value={task.progress?.done ?? 0} />
            {task.progress && (
              <button onClick={stopBusyTask} disabled={task.stop}>
                Stop
              </button>
            )}
          </>
        ) : (
          <span>
            {problems > 0 && (
              <a href="#" class="problems" onClick={(e) => (e.preventDefault(), (logOpen.value = true))}>
                {plural(problems, "problem", "problems")} ·{" "}
              </a>
            )}
            {plural(log.length, "log entry", "log entries")}
          </span>
        )}
        <button class="link" onClick={() => (logOpen.value = !logOpen.value)}>
          {logOpen.value ? "Hide log" : "Activity log"}
        </button>
      </div>
    </footer>
  );
}
