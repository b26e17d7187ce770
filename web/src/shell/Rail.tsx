// The rail: the job's steps, the program's other areas, the job buttons and the footer links.
import { commandClient } from "../client/commands";
import { errorText } from "../client/errors";
import { appVersion } from "../client/native";
import { words } from "../client/platform";
import { plural } from "../client/plural";
import { GONE_TEXT } from "../client/transport";
import { job } from "./jobState";
import { logActivity } from "./activity";
import { openOverlay } from "./areas";
import { apiKey, currentStep, exiftool, programGone, view } from "./appState";
import { suggestUrl } from "./config";
import { CATALOGUE, featureShown, PARTS, stepGroup, stepName, stepState } from "./features";
import { actions, goStep, goView, hasFolders, jobActionsBlocked, lookView, newWindow, openFeature, visible } from "./navigation";
import { toggleTips, tipsState } from "./tips";

/** The brand, the palette's button and the job's own views. */
function RailTop() {
  const w = words();
  const folders = hasFolders.value;
  return (
    <>
      <div class="brand">
        <span class="logo" aria-hidden="true">◆</span> <b>Mavikord</b>
      </div>
      <button class="search" title="Go to any step, run an action or find a feature" onClick={() => openOverlay("palette")}>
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
    </>
  );
}

/** The visible steps under their group headings, with the picker under the Previews step. */
function RailSteps() {
  const w = words();
  const j = job.value;
  const v = lookView.value;
  const folders = hasFolders.value;
  const pick = CATALOGUE.find((f) => f.key === "pick")!;
  let lastGroup = "";
  return (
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
  );
}

/** What the job's look hides, and the way to change it. */
function HiddenNote() {
  const j = job.value;
  const v = lookView.value;
  const folders = hasFolders.value;
  const hidden: string[] = [];
  if (!v.shows.video && j.clips) hidden.push(plural(j.clips, "clip", "clips"));
  if (!v.shows.stills && j.stills) hidden.push(plural(j.stills, "still", "stills"));
  for (const p of PARTS) if (!v.look.parts[p.key]) hidden.push(p.name);
  return (
    <>
      {hidden.length > 0 && (
        <p class="hidden-note">
          Hidden: {hidden.join(", ")}. <button class="link" onClick={() => openOverlay("customise")}>Change</button>
        </p>
      )}
      {folders && <button class="link" onClick={() => openOverlay("customise")}>Customise this job…</button>}
    </>
  );
}

/** New, open, another window and merge: held while a task runs or files are read. */
function JobButtons() {
  const w = words();
  const folders = hasFolders.value;
  const blocked = jobActionsBlocked.value;
  return (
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
  );
}

/** The program's areas beside the job: Find, Offload, Briefing packs, the features and the Gemini key. */
function RailAreas() {
  const w = words();
  const key = apiKey.value;
  return (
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
  );
}

/** Whether the job is saved, ExifTool's state, and the links to tips, suggestions, reports and credits. */
function RailFoot() {
  const j = job.value;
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
    <footer class="rail-foot">
      <p>
        {programGone.value ? (
          <span class="error" title={GONE_TEXT}>Not saved</span>
        ) : (
          <span title={j.filePath ? `Saved as you work: ${j.filePath}` : undefined}>{j.filePath ? "Autosaved" : "Not saved yet"}</span>
        )}
        {ex.state === "waiting" && " · Starting ExifTool…"}
        {ex.state === "ok" && ` · ExifTool ${ex.value}`}
        {ex.state === "failed" && <span class="error"> · {ex.error}</span>}
      </p>
      <button class="link" title="Short tips on the screens where they help. Show tips again is in the command palette." onClick={toggleTips}>
        Hints and tips: {tipsState.value.on ? "on" : "off"}
      </button>
      <button class="link" onClick={() => void suggest()}>Suggest a feature</button>
      <button class="link" onClick={() => openOverlay("problem-report")}>Report a problem</button>
      <button class="link" onClick={() => openOverlay("acknowledgements")}>Acknowledgements</button>
    </footer>
  );
}

export function Rail() {
  return (
    <nav class="rail" aria-label="Mavikord">
      <RailTop />
      <RailSteps />
      <HiddenNote />
      <JobButtons />
      <RailAreas />
      <RailFoot />
    </nav>
  );
}
