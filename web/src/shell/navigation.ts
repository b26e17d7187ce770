// Moving around the window: views, steps, features, and the actions the rail and the palette
// share. Actions whose screens come later say so instead of doing nothing.
import { computed } from "@preact/signals";
import { job, readingFiles } from "../job/jobState";
import { errorText, asJson } from "../client/errors";
import { logActivity, busyTask } from "./activity";
import { showToast } from "./toast";
import { appFiles } from "./settings";
import {
  CATALOGUE, featureShown, isOptional, keepStep, lookOf, stepFrom, switchFeature, viewOf, visibleSteps,
  type StepNumber,
} from "./features";
import { currentStep, overlay, view, customiseOpen, askCopyQuestion, paletteOpen, type ViewName } from "./appState";
import type { PaletteActions } from "./palette";
import { resetTips, toggleTips } from "./tips";

export const NOT_BUILT = "This part of Mavikord is not built yet.";

export const lookView = computed(() => viewOf(job.value, appFiles.prefs.value.value));
export const visible = computed(() => visibleSteps(lookView.value));
export const hasFolders = computed(() => job.value.folders.length > 0);

export function goView(next: ViewName): void {
  view.value = next;
}

export function goStep(step: StepNumber): void {
  currentStep.value = step;
  view.value = "steps";
}

/** Ctrl+n and the like: the first visible step numbered n or more, else the job overview. */
export function goStepFrom(n: number): void {
  const step = stepFrom(n, visible.value);
  if (step === null) goView("overview");
  else goStep(step);
}

/** When the look hides the current step, move to the next one that shows. */
export function followVisibility(): void {
  if (view.value !== "steps") return;
  const kept = keepStep(currentStep.value, visible.value);
  if (kept !== currentStep.value) currentStep.value = kept;
}

let markTimer: ReturnType<typeof setTimeout> | undefined;

function scrollToAnchor(anchor: string): void {
  setTimeout(() => {
    const el = document.getElementById(anchor);
    if (!el) return;
    el.scrollIntoView({ behavior: "smooth", block: "start" });
    el.classList.add("marked");
    clearTimeout(markTimer);
    markTimer = setTimeout(() => el.classList.remove("marked"), 1800);
  }, 150);
}

export function openFeature(key: string): void {
  const f = CATALOGUE.find((r) => r.key === key);
  if (!f) return;
  const v = lookView.value;
  if (isOptional(f) && !featureShown(f, v)) {
    const look = lookOf(job.value, appFiles.prefs.value.value);
    job.value = { ...job.value, look: switchFeature(look, f, true, v) };
  }
  switch (key) {
    case "pick":
      if (job.value.stillsWithPreview > 0) showToast(NOT_BUILT);
      else goStep(5);
      return;
    case "find":
      overlay.value = "find";
      return;
    case "browse":
      goView("browse");
      return;
    case "report":
      if (job.value.stills + job.value.clips > 0) showToast(NOT_BUILT);
      return;
  }
  if (f.step < 0) goView("overview");
  else {
    currentStep.value = f.step as StepNumber;
    view.value = "steps";
  }
  if (f.anchor) scrollToAnchor(f.anchor);
}

export async function newWindow(): Promise<void> {
  try {
    const { openJobWindow } = await import("../client/jobWindow");
    await openJobWindow();
  } catch (err) {
    logActivity(`Couldn't open another window: ${typeof err === "string" ? err : errorText(err) || asJson(err)}`, "error");
  }
}

export const jobActionsBlocked = computed(() => busyTask.value !== null || readingFiles.value);

export const actions: PaletteActions = {
  goView,
  goStep,
  addFolders: () => {
    if (hasFolders.value) goStep(0);
    showToast(NOT_BUILT);
  },
  fastTrack: () => openFeature("fast"),
  saveEverything: () => showToast(NOT_BUILT),
  openPicker: () => openFeature("pick"),
  shootReport: () => openFeature("report"),
  customise: () => {
    customiseOpen.value = true;
  },
  find: () => {
    overlay.value = "find";
  },
  briefingPacks: () => {
    overlay.value = "packs";
  },
  newJob: () => {
    if (!jobActionsBlocked.value) window.location.reload();
  },
  openJob: () => showToast(NOT_BUILT),
  newWindow: () => {
    if (!busyTask.value) void newWindow();
  },
  merge: () => showToast(NOT_BUILT),
  copyQuestion: () => {
    goView("overview");
    askCopyQuestion.value = true;
  },
  offload: () => {
    overlay.value = "offload";
  },
  toggleTips,
  resetTips,
  openFeature,
};

/** Window-wide keys; Ctrl is the platform's shortcut key. */
export function handleShortcut(e: KeyboardEvent, blockedByOverlay: boolean): boolean {
  const ctrl = e.ctrlKey || e.metaKey;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (ctrl && !e.shiftKey && !e.altKey && key === "k") {
    paletteOpen.value = !paletteOpen.value;
    return true;
  }
  if (ctrl && e.shiftKey && !e.altKey && key === "f") {
    overlay.value = "find";
    return true;
  }
  if (!ctrl || e.altKey || paletteOpen.value) return false;
  if (!e.shiftKey && !blockedByOverlay) {
    if (key === "0") return goView("overview"), true;
    if (key === "b") {
      if (hasFolders.value) goView("browse");
      return true;
    }
    const n = /^[1-9]$/.test(key) ? Number(key) : 0;
    if (n) {
      const step = visible.value[n - 1];
      if (hasFolders.value && step !== undefined) goStep(step);
      return true;
    }
  }
  if (!blockedByOverlay && !jobActionsBlocked.value) {
    if (!e.shiftKey && key === "o") return actions.openJob(), true;
    if (!e.shiftKey && key === "n") return actions.newJob(), true;
    if (e.shiftKey && key === "n") return actions.newWindow(), true;
  }
  return false;
}
