// The app root: the rail, the current view, the overlays, the toasts and the status bar of one
// window, and the start-up work of a page instance.
import { effect } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { commandClient } from "../client/commands";
import { errorText } from "../client/errors";
import { appVersion, setWindowTitle } from "../client/native";
import { words } from "../client/platform";
import { listen } from "../client/transport";
import { addTrackFiles, job, scanProgress, scanProgressText } from "../job/jobState";
import { activityLog, catchFailure, installGlobalCatcher, logActivity, pendingProblem } from "./activity";
import {
  aboutOpen, apiKey, askCopyQuestion, currentStep, customiseOpen, exiftool, fieldInfo, overlay, paletteOpen,
  problemReport, view, vision,
} from "./appState";
import { suggestUrl } from "./config";
import { saveDiagnostics } from "./diagnosticsAction";
import { Customise, FeaturesView } from "./FeaturesView";
import { CATALOGUE, featureShown, isOptional, PARTS, stepGroup, stepName, stepState, worded } from "./features";
import {
  actions, followVisibility, goStep, goView, handleShortcut, hasFolders, jobActionsBlocked, lookView, newWindow,
  openFeature, visible,
} from "./navigation";
import { NotBuilt } from "./NotBuilt";
import { Palette } from "./Palette";
import { ProblemReport } from "./ProblemReport";
import { lastWarnings } from "./problemReport";
import { appFiles, START_FILES } from "./settings";
import { StatusBar } from "./StatusBar";
import { toggleTips, tipsState } from "./tips";
import { currentToast, hideToast, showToast } from "./toast";
import { UpdateNotice } from "./UpdateNotice";
import { Acknowledgements } from "./Acknowledgements";

const plural = (n: number, one: string, many: string) => `${n.toLocaleString()} ${n === 1 ? one : many}`;

/** Everything a page instance starts at once, without waiting for one another. */
function startUp(): () => void {
  const stops: (() => void)[] = [installGlobalCatcher()];
  for (const key of START_FILES) void appFiles[key].load();
  commandClient.exiftoolVersion().then(
    (v) => (exiftool.value = { state: "ok", value: String(v) }),
    (e) => (exiftool.value = { state: "failed", error: errorText(e) }),
  );
  commandClient.apiKeyStatus().then(
    (s) => (apiKey.value = { state: "ok", value: { saved: !!s?.saved, last4: s?.ending ?? undefined } }),
    (e) => (apiKey.value = { state: "failed", error: errorText(e) }),
  );
  commandClient.visionVersion().then(
    (v) => (vision.value = { state: "ok", value: v }),
    (e) => (vision.value = { state: "failed", error: errorText(e) }),
  );
  commandClient.offloadLive().then(
    (live) => {
      if ((live?.running?.length ?? 0) > 0 || (live?.finished?.length ?? 0) > 0) overlay.value = "offload";
    },
    () => {},
  );

  const takeOpened = async () => {
    let paths: unknown;
    try {
      paths = await commandClient.takeOpenedFiles();
    } catch (e) {
      logActivity(`Couldn't take the opened files: ${errorText(e)}`, "warn");
      return;
    }
    const list = Array.isArray(paths) ? paths.filter((p): p is string => typeof p === "string") : [];
    if (!list.length) return;
    const added = await addTrackFiles(list);
    if (added > 0) showToast(`Added ${plural(added, "track file", "track files")} to this job.`);
  };
  stops.push(listen("open-files", () => void takeOpened()));
  stops.push(
    listen("scan-progress", (p) => {
      const { stage, done, total } = (p ?? {}) as { stage?: string; done?: number; total?: number };
      if (typeof stage !== "string") return;
      scanProgress.value = { ...scanProgress.value, [stage]: { done: Number(done) || 0, total: Number(total) || 0 } };
    }),
  );
  stops.push(listen("scan-skipped", (p) => logActivity(String(p ?? ""), "warn")));
  void takeOpened();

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

function Rail() {
  const w = words();
  const j = job.value;
  const v = lookView.value;
  const folders = hasFolders.value;
  const blocked = jobActionsBlocked.value;
  const pick = CATALOGUE.find((f) => f.key === "pick")!;
  const hidden: string[] = [];
  if (!v.shows.video && j.clips) hidden.push(plural(j.clips, "clip", "clips"));
  if (!v.shows.stills && j.stills) hidden.push(plural(j.stills, "still", "stills"));
  for (const p of PARTS) if (!v.look.parts[p.key]) hidden.push(p.name);
  let lastGroup = "";
  const key = apiKey.value;
  const ex = exiftool.value;

  const suggest = async () => {
    let version: string | null = null;
    try {
      version = await appVersion();
    } catch {
      // the page without a version still works
    }
    commandClient.openSite(suggestUrl(version)).catch((e: unknown) => logActivity(errorText(e), "warn"));
  };

  return (
    <nav class="rail" aria-label="Mavikord">
      <div class="brand">
        <span class="logo" aria-hidden="true">◆</span> <b>Mavikord</b>
      </div>
      <button class="search" title="Go to any step, run an action or find a feature" onClick={() => (paletteOpen.value = true)}>
        Search <kbd>{w.shortcut}K</kbd>
      </button>
      <ul class="rail-list">
        <li>
          <button class={view.value === "overview" ? "current" : ""} title={`${w.shortcut}0`} onClick={() => goView("overview")}>
            {folders ? "Job overview" : "Start"}
          </button>
        </li>
        {folders && (
          <>
            <li>
              <button class={view.value === "browse" ? "current" : ""} title={`Pictures and map (${w.shortcut}B)`} onClick={() => goView("browse")}>
                {w.browseTitle}
              </button>
            </li>
            <li>
              <button class={view.value === "files" ? "current" : ""} onClick={() => goView("files")}>Every file</button>
            </li>
          </>
        )}
      </ul>
      <ol class="steps">
        {visible.value.map((step, i) => {
          const group = stepGroup(step);
          const heading = group !== lastGroup;
          lastGroup = group;
          const state = stepState(step, j);
          const isCurrent = view.value === "steps" && currentStep.value === step;
          return (
            <>
              {heading && <li class="group">{group}</li>}
              <li>
                <button class={`step ${state.tone}${isCurrent ? " current" : ""}`} title={i < 9 ? `${w.shortcut}${i + 1}` : undefined}
                  aria-current={isCurrent ? "step" : undefined} onClick={() => goStep(step)}>
                  <span class="pin">{state.tone === "done" ? "✓" : i + 1}</span>
                  <span class="name">{stepName(step, v.shows)}</span>
                  {state.text && <small>{state.text}</small>}
                </button>
              </li>
              {step === 5 && featureShown(pick, v) && v.shows.stills && folders && (
                <li>
                  <button class="sub" title="Full-screen culling: stars, accept and discard, 100% focus checks"
                    disabled={j.stillsWithPreview === 0} onClick={() => openFeature("pick")}>
                    {j.stillsWithPreview === 0 ? "Pick selects (needs previews)" : "Pick selects"}
                  </button>
                </li>
              )}
            </>
          );
        })}
      </ol>
      {hidden.length > 0 && (
        <p class="hidden-note">
          Hidden: {hidden.join(", ")}. <button class="link" onClick={() => (customiseOpen.value = true)}>Change</button>
        </p>
      )}
      {folders && <button class="link" onClick={() => (customiseOpen.value = true)}>Customise this job…</button>}
      <div class="job-buttons">
        <button title="Start a new job (the current one is saved)" disabled={blocked} onClick={actions.newJob}>New job</button>
        <button title="Open a job saved earlier (Pictures › Mavikord)" disabled={blocked} onClick={actions.openJob}>Open…</button>
        <button title={`Another Mavikord window, for a second job side by side (${w.shortcutShift}N)`} disabled={blocked} onClick={() => void newWindow()}>
          New window
        </button>
        <button title="Bring another saved job's folders, tracks, pins, stars, touch-ups and keywords into this one" disabled={blocked || !folders} onClick={actions.merge}>
          Merge…
        </button>
      </div>
      <ul class="areas">
        <li>
          <button title={`Search every job's files (${w.shortcutShift}F)`} onClick={actions.find}>
            Find in all jobs <kbd>{w.shortcutShift}F</kbd>
          </button>
        </li>
        <li>
          <button title="Copy cards and drives to two or more drives at once, every copy verified, with ASC MHL" onClick={actions.offload}>Offload</button>
        </li>
        <li>
          <button title="Build and sign briefing packs for the crew's phones (production manager and coordinator)" onClick={actions.briefingPacks}>
            Briefing packs
          </button>
        </li>
        <li>
          <button class={view.value === "features" ? "current" : ""} onClick={() => goView("features")}>
            Features <span class="count">{CATALOGUE.length}</span>
          </button>
        </li>
        <li>
          <button class={view.value === "settings" ? "current" : ""} onClick={() => goView("settings")}>
            Gemini key{" "}
            {key.state === "ok" && key.value.saved && key.value.last4 ? (
              <small>ending {key.value.last4}</small>
            ) : (
              <small class="warn">Not set up</small>
            )}
          </button>
        </li>
      </ul>
      <footer class="rail-foot">
        <p>
          <span title={j.filePath ? `Saved as you work: ${j.filePath}` : undefined}>{j.filePath ? "Autosaved" : "Not saved yet"}</span>
          {ex.state === "waiting" && " · Starting ExifTool…"}
          {ex.state === "ok" && ` · ExifTool ${ex.value}`}
          {ex.state === "failed" && <span class="error"> · {ex.error}</span>}
        </p>
        <button class="link" title="Short tips on the screens where they help. Show tips again is in the command palette." onClick={toggleTips}>
          Hints and tips: {tipsState.value.on ? "on" : "off"}
        </button>
        <button class="link" onClick={() => void suggest()}>Suggest a feature</button>
        <button class="link" onClick={() => (problemReport.value = { problem: lastWarnings(activityLog.value) })}>Report a problem</button>
        <button class="link" onClick={() => (aboutOpen.value = true)}>Acknowledgements</button>
      </footer>
    </nav>
  );
}

function StepHeader() {
  const step = currentStep.value;
  const v = lookView.value;
  const place = visible.value.indexOf(step);
  const features = CATALOGUE.filter((f) => f.step === step && (f.media === "both" || (f.media === "stills" ? v.shows.stills : v.shows.video)));
  const next = visible.value[place + 1];
  return (
    <section class="step-view">
      <header class="step-header">
        <p class="muted">Step {place + 1} of {visible.value.length} · {stepGroup(step)}</p>
        <h1>{stepName(step, v.shows)}</h1>
        {features.length > 0 && (
          <p class="chips">
            On this step:{" "}
            {features.map((f) =>
              isOptional(f) ? (
                <button class="chip" title={worded(f.what, words())} onClick={() => openFeature(f.key)}>
                  {featureShown(f, v) ? worded(f.name, words()) : `+ ${worded(f.name, words())}`}
                </button>
              ) : (
                <span class="chip plain" title={worded(f.what, words())}>{worded(f.name, words())}</span>
              ),
            )}
          </p>
        )}
      </header>
      <NotBuilt title={stepName(step, v.shows)} />
      {features.filter((f) => f.anchor).map((f) => <div id={f.anchor} class="anchor" />)}
      <footer class="step-footer">
        {step === 8 ? (
          <button class="primary" disabled={!hasFolders.value} onClick={() => goView("browse")}>Next: Browse the finished job</button>
        ) : next !== undefined ? (
          <button class="primary" onClick={() => goStep(next)}>Next: {stepName(next, v.shows)}</button>
        ) : (
          <button class="primary" onClick={() => goView("overview")}>Next: Job overview</button>
        )}
      </footer>
    </section>
  );
}

function MainView() {
  const w = words();
  switch (view.value) {
    case "steps":
      return <StepHeader />;
    case "browse":
      return <NotBuilt title={w.browseTitle} what="Every picture and clip on an interactive map and in a grid." />;
    case "files":
      return <NotBuilt title="Every file" what="Table or map of every file and what's in it." />;
    case "features":
      return <FeaturesView />;
    case "settings":
      return <NotBuilt title="Settings" what="The on-device picture model and the Gemini key." />;
    default: {
      const scanning = scanProgressText(scanProgress.value);
      return (
        <>
          {scanning && <p class="scan-progress">{scanning}</p>}
          {askCopyQuestion.value && <p class="notice">How cards are copied is asked on the start screen.</p>}
          <NotBuilt
            title={hasFolders.value ? "Job overview" : "Start"}
            what={hasFolders.value ? "Where this job stands, step by step." : "Add folders of photos and clips to start a job."}
          />
          {!hasFolders.value && (
            <p>
              Meanwhile every area of Mavikord is listed under{" "}
              <button class="link" onClick={() => goView("features")}>Features</button>.
            </p>
          )}
        </>
      );
    }
  }
}

const OVERLAY_TITLES = {
  offload: ["Offload", "Copy cards and drives to two or more drives at once, every copy verified, with ASC MHL."],
  packs: ["Briefing packs", "Build and sign briefing packs for the crew's phones."],
  find: ["Find in all jobs", "Search every job's files by keyword, place, camera, caption or transcript."],
  phone: ["Mavikord Field", "Pair a phone and take in its days."],
} as const;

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
      const dialogOpen = customiseOpen.value || problemReport.value !== null || aboutOpen.value;
      if (e.key === "Escape" && !paletteOpen.value) {
        if (overlay.value) overlay.value = null;
        else if (customiseOpen.value) customiseOpen.value = false;
        else if (problemReport.value) problemReport.value = null;
        else if (aboutOpen.value) aboutOpen.value = false;
        return;
      }
      if (handleShortcut(e, overlay.value !== null || dialogOpen)) e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const toast = currentToast.value;
  const problem = pendingProblem.value;
  const ov = overlay.value;
  return (
    <div class="app">
      <Rail />
      <main class="main">
        {view.value !== "settings" && <UpdateNotice />}
        <MainView />
      </main>
      {ov && (
        <div class="overlay" role="dialog" aria-label={OVERLAY_TITLES[ov][0]}>
          <button class="close" onClick={() => (overlay.value = null)} aria-label="Close">×</button>
          <NotBuilt title={OVERLAY_TITLES[ov][0]} what={OVERLAY_TITLES[ov][1]} />
        </div>
      )}
      {customiseOpen.value && <Customise />}
      {aboutOpen.value && <Acknowledgements />}
      {problemReport.value && <ProblemReport problem={problemReport.value.problem} />}
      {paletteOpen.value && <Palette />}
      <div class="toasts">
        {problem !== null && !problemReport.value && <FailureToast problem={problem} />}
        {toast && (
          <div class="toast" role="status">
            <span>{toast.text}</span>
            {toast.undo && <button onClick={() => (toast.undo?.(), hideToast())}>Undo</button>}
          </div>
        )}
      </div>
      <StatusBar onSaveDiagnostics={() => void saveDiagnostics().catch(catchFailure)} />
    </div>
  );
}

