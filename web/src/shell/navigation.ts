// Moving around the window: views, steps, features, and the job actions the rail, the palette
// and the shortcuts share.
import { computed } from "@preact/signals";
import { job, readingFiles, type JobLook } from "./jobState";
import { errorText, asJson } from "../client/errors";
import { logActivity, busyTask } from "./activity";
import { showToast } from "./toast";
import { appFiles } from "./settings";
import {
  CATALOGUE, featureShown, isOptional, keepStep, lookOf, stepFrom, switchFeature, viewOf, visibleSteps,
  type StepNumber,
} from "./features";
import { featureOpener, jobAction } from "./areas";
import { currentStep, overlay, view, customiseOpen, askCopyQuestion, type ViewName } from "./appState";

export const lookView = computed(() => viewOf(job.value, appFiles.prefs.value.value));
export const visible = computed(() => visibleSteps(lookView.value));
export const hasFolders = computed(() => job.value.folders.length > 0);

/** Changes the job's own look; the first change copies the look made from the preferences into the job. */
export function setLook(change: (look: JobLook) => JobLook) {
  const look = lookOf(job.value, appFiles.prefs.value.value);
  job.value = { ...job.value, look: change(look) };
}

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

/** Opens a feature by its key: switched on in the job when hidden, then its area's opener or its step. */
export function openFeature(key: string): void {
  const f = CATALOGUE.find((r) => r.key === key);
  if (!f) return;
  const v = lookView.value;
  if (isOptional(f) && !featureShown(f, v)) {
    const look = lookOf(job.value, appFiles.prefs.value.value);
    job.value = { ...job.value, look: switchFeature(look, f, true, v) };
  }
  const opener = featureOpener(key);
  if (opener) return opener();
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
    const text = `Couldn't open another window: ${typeof err === "string" ? err : errorText(err) || asJson(err)}`;
    logActivity(text, "error");
    showToast(text);
  }
}

export const jobActionsBlocked = computed(() => busyTask.value !== null || readingFiles.value);

/** The job's actions, wherever they are started from. */
export const actions = {
  addFolders: () => {
    if (hasFolders.value) goStep(0);
    if (!jobActionsBlocked.value) jobAction("addFolders")?.();
  },
  fastTrack: () => openFeature("fast"),
  saveEverything: () => {
    if (!jobActionsBlocked.value) jobAction("saveEverything")?.();
  },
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
    if (!jobActionsBlocked.value) jobAction("newJob")?.();
  },
  openJob: () => {
    if (!jobActionsBlocked.value) jobAction("openJob")?.();
  },
  newWindow: () => {
    if (!busyTask.value) void newWindow();
  },
  merge: () => {
    if (!jobActionsBlocked.value) jobAction("merge")?.();
  },
  copyQuestion: () => {
    goView("overview");
    askCopyQuestion.value = true;
  },
  offload: () => {
    overlay.value = "offload";
  },
};
