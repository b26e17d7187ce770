// The app root: the rail, the current view, the overlays, the toasts and the status bar of one
// window, and the start-up work of a page instance. Views and overlays come from the installed
// areas; the frame itself knows none of them by name.
import { effect } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { commandClient } from "../client/commands";
import { errorText } from "../client/errors";
import { setWindowTitle } from "../client/native";
import { GONE_TEXT, listen, transport } from "../client/transport";
import { job, scanProgress } from "./jobState";
import { catchFailure, installGlobalCatcher, logActivity, pendingProblem } from "./activity";
import { areas, openOverlays, overlayAreas, saveDiagnostics, viewAreas } from "./areas";
import { apiKey, exiftool, fieldInfo, problemReport, programGone, view, vision } from "./appState";
import { followVisibility } from "./navigation";
import { Rail } from "./Rail";
import { appFiles, START_FILES } from "./settings";
import { handleShortcut } from "./shortcuts";
import { StatusBar } from "./StatusBar";
import { currentToast, hideToast } from "./toast";

/** Everything a page instance starts at once, without waiting for one another. */
function startUp(): () => void {
  const stops: (() => void)[] = [installGlobalCatcher(), followProgram()];
  for (const key of START_FILES) void appFiles[key].load();
  commandClient.exiftoolVersion().then(
    (v) => (exiftool.value = { state: "ok", value: v }),
    (e) => (exiftool.value = { state: "failed", error: errorText(e) }),
  );
  commandClient.apiKeyStatus().then(
    // Anything but a saved key reads as none, so an odd answer never hides the "Not set up" warning.
    (s) => (apiKey.value = { state: "ok", value: { saved: s?.saved === true, last4: s?.ending ?? undefined } }),
    (e) => (apiKey.value = { state: "failed", error: errorText(e) }),
  );
  commandClient.visionVersion().then(
    (v) => (vision.value = { state: "ok", value: v }),
    (e) => (vision.value = { state: "failed", error: errorText(e) }),
  );
  for (const area of areas()) {
    const stop = area.start?.();
    if (stop) stops.push(stop);
  }

  stops.push(
    listen("scan-progress", (p) => {
      const { stage, done, total } = (p ?? {}) as { stage?: string; done?: number; total?: number };
      if (typeof stage !== "string") return;
      scanProgress.value = { ...scanProgress.value, [stage]: { done: Number(done) || 0, total: Number(total) || 0 } };
    }),
  );
  stops.push(listen("scan-skipped", (p) => logActivity(String(p ?? ""), "warn")));

  const readField = () => commandClient.fieldInfo().then((f) => (fieldInfo.value = f), () => (fieldInfo.value = null));
  readField();
  const fieldTimer = setInterval(readField, 120_000);
  window.addEventListener("focus", readField);
  stops.push(() => {
    clearInterval(fieldTimer);
    window.removeEventListener("focus", readField);
  });

  // The title follows the job; a refusal of the shell is not worth a word.
  stops.push(
    effect(() => {
      const j = job.value;
      const title = j.folders.length && j.name ? `${j.name} · Mavikord` : "Mavikord";
      document.title = title;
      setWindowTitle(title).catch(() => {});
    }),
  );
  stops.push(effect(() => followVisibility()));
  return () => stops.forEach((s) => s());
}

/**
 * Once the program is gone, nothing on the page can be saved: the page stays to be read, but
 * takes no edit, from the mouse (the frame is inert) or the keys (held here, before any
 * screen's own handler), so none is claimed done and then lost.
 */
function followProgram(): () => void {
  const t = transport();
  const gone = () => (programGone.value = true);
  if (t.gone) gone();
  const off = t.onGone(gone);
  const hold = (e: KeyboardEvent) => {
    if (programGone.peek()) e.stopImmediatePropagation();
  };
  window.addEventListener("keydown", hold, true);
  return () => {
    off();
    window.removeEventListener("keydown", hold, true);
  };
}

function MainView() {
  const area = viewAreas().find((a) => a.id === view.value);
  if (!area) return null;
  const View = area.component;
  return <View />;
}

/** Escape closes the first open overlay that closes on it, unless an open one keeps its own keys. */
function closeOnEscape(): void {
  const open = openOverlays();
  if (open.some((a) => a.ownKeys)) return;
  open.find((a) => a.close)?.close?.();
}

function FailureToast({ problem }: { problem: string }) {
  const first = (problem.split("\n")[0] ?? "").slice(0, 120);
  return (
    <div class="toast failure" role="alert">
      <span>Something went wrong: {first}. Mavikord carries on, but a report helps fix it.</span>
      <button onClick={() => {
        problemReport.value = { problem };
        pendingProblem.value = null;
      }}>Report it…</button>
      <button onClick={() => (pendingProblem.value = null)}>Not now</button>
    </div>
  );
}

export function App() {
  useEffect(() => startUp(), []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") return closeOnEscape();
      if (handleShortcut(e)) e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const toast = currentToast.value;
  const problem = pendingProblem.value;
  const gone = programGone.value;
  const shown = overlayAreas().filter((a) => a.isOpen());
  return (
    <>
    {gone && <div class="program-gone" role="alert">{GONE_TEXT}</div>}
    <div class="app" inert={gone}>
      <Rail />
      <main class="main">
        {shown.filter((a) => a.place === "main").map((a) => <a.component key={a.id} />)}
        <MainView />
      </main>
      {shown.filter((a) => a.place === "window").map((a) => <a.component key={a.id} />)}
      {/* With the program gone the banner says what happened; a failure or a done of a moment ago would mislead. */}
      <div class="toasts" hidden={gone}>
        {problem !== null && !problemReport.value && <FailureToast problem={problem} />}
        {toast && (
          <div class="toast" role="status">
            <span>{toast.text}</span>
            {toast.undo && <button onClick={() => (toast.undo?.(), hideToast())}>Undo</button>}
            {toast.action && <button onClick={() => (toast.action?.run(), hideToast())}>{toast.action.label}</button>}
          </div>
        )}
      </div>
      <StatusBar onSaveDiagnostics={() => void saveDiagnostics()?.catch(catchFailure)} />
    </div>
    </>
  );
}
