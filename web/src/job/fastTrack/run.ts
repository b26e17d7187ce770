// The fast track and "Save everything that's ready" on the open job: each stage calls the step's
// own action and writes its note from what that action answered.
import { signal } from "@preact/signals";
import { askConfirm } from "../../client/native";
import { busyTask, logActivity, stopBusyTask } from "../../shell/activity";
import { readingFiles } from "../../shell/jobState";
import { appFiles } from "../../shell/settings";
import { showToast } from "../../shell/toast";
import { holdChime, playJobChime } from "../chime";
import { currentPlan, runSavePositions } from "../location/state";
import { lookUpPlaces, plannedWrites, protectPhotosNow, saveCreditsAndPlaces, sensitiveStills, world } from "../places/step";
import { filePosition } from "../places/sensitive";
import { makePreviews } from "../previews/run";
import { makeTodo } from "../previews/plan";
import { jpegTwins } from "../records";
import { changeKeywords, keywords, lists, state } from "../store";
import { writeInstructionsFromBrief } from "../tagging/instructions";
import { effectiveSource, usesEngine, usesGemini, type TagRecord } from "../tagging/rules";
import { engine, keyStatus, tagPreviews, taggingFiles } from "../tagging/run";
import { saveKeywords, stillsToSave } from "../write/saveKeywords";
import {
  defaultChoices, FAST_TEXTS, NOTES, readyParts, runStages, SAVE_ALL_TEXTS, stagesTaken, type Choices, type ReadyCounts, type Stage,
  type TakeFacts,
} from "./plan";

/** The window's choices, kept while the window lives. */
export const fastChoices = signal<Choices>(defaultChoices());

export interface FastRun {
  stages: Stage[];
  index: number;
  started: number;
  notes: string[];
  /** The running stage's progress, while its task reports one. */
}

export const fastRun = signal<FastRun | null>(null);
let stopFlag = false;

export function takeFacts(): TakeFacts {
  const source = effectiveSource(appFiles.keywords.value.value.source, keyStatus.value.saved, engine.value);
  const kw = keywords.value;
  return {
    keySaved: keyStatus.value.saved, gemini: usesGemini(source), engineUsed: usesEngine(source), enginePresent: !!engine.value,
    brief: kw.brief, promptFrom: kw.promptFrom,
  };
}

const twins = () => new Set(jpegTwins(lists.value.all));
const usable = (t: unknown): t is TagRecord => !!t && typeof t === "object" && !(t as TagRecord).error;

/** Files the fast track's previews stage would make previews for. */

const positionsOwed = () => {
  const p = currentPlan.value;
  return p.cameras.reduce((n, c) => n + c.matched, 0) + p.pinned.length;
};

const keywordsToSave = () => stillsToSave(lists.value.files, keywords.value.tags, twins()).length;

// --- the stages ---

async function previewsStage(): Promise<string> {
  if (!state.value.outDir) return NOTES.previewsNoFolder;
  const t = makeTodo(lists.value.files, keywords.value.previews, state.value.framesPerMin, twins());
  const owed = [...t.stills, ...t.clips.map((c) => c.path)];
  if (!owed.length) return NOTES.previewsAlready;
  const out = await makePreviews();
  if (!out) return NOTES.previews({ done: 0, failed: 0, notStarted: NOTES.busy });
  // Some may have been made by the background run meanwhile: count what exists now.
  const made = owed.filter((p) => p in keywords.value.previews).length;
  return NOTES.previews({ done: made, failed: out.failed, stoppedBy: stopFlag ? "stopped by you" : null });
}

async function positionsStage(): Promise<string> {
  if (!positionsOwed()) return NOTES.positionsNone;
  const out = await runSavePositions();
  if (!out.ran) return NOTES.positions({ done: 0, failed: 0, notStarted: busyTask.value ? NOTES.busy : NOTES.declined });
  return NOTES.positions({ done: out.written.length, failed: out.failures.length, stoppedBy: out.stopped });
}

async function placesStage(): Promise<string> {
  if (!state.value.writePlaces) return NOTES.placesOff;
  const w = world.value;
  if (!lists.value.files.some((f) => filePosition(f, w))) return NOTES.placesNone;
  const out = await lookUpPlaces();
  if (!out) return NOTES.places({ done: 0, failed: 0, notStarted: NOTES.busy });
  // The lookups are per spot, not per file: the note counts the files that now have a place.
  const placed = lists.value.files.filter((f) => filePosition(f, world.value) && state.value.photoPlace[f.path]).length;
  return NOTES.places({ done: placed, failed: out.failed, stoppedBy: out.stopped ? "stopped" : null });
}

async function creditsStage(): Promise<string> {
  const planned = plannedWrites().length;
  if (!planned) return NOTES.creditsNone;
  const out = await saveCreditsAndPlaces();
  if (!out) return NOTES.credits({ done: 0, failed: 0, notStarted: NOTES.busy });
  if (!out.written && !out.failed && !out.stopped) return NOTES.credits({ done: 0, failed: 0, notStarted: NOTES.declined });
  return NOTES.credits({ done: out.written, failed: out.failed, stoppedBy: out.stopped ? "stopped" : null });
}

async function instructionsStage(): Promise<string> {
  const why = await writeInstructionsFromBrief();
  return why === null ? NOTES.instructions : NOTES.instructionsFailed(why);
}

async function keywordsStage(): Promise<string> {
  const f = takeFacts();
  if (f.gemini && !f.keySaved) return NOTES.keywordsNoKey;
  if (f.engineUsed && !f.enginePresent) return NOTES.keywordsNoEngine;
  const queue = taggingFiles(lists.value.files, keywords.value.previews, keywords.value.tags, twins(), false);
  if (!queue.length) return NOTES.keywordsAll;
  const before = new Set(sensitiveStills().map((s) => s.path));
  const out = await tagPreviews(false);
  if (!out) {
    const why = !busyTask.value && !keywords.value.prompt.trim() ? "the instructions are empty." : NOTES.busy;
    return NOTES.keywords({ done: 0, failed: 0, notStarted: why }, f.gemini);
  }
  if (out.blocked) return NOTES.keywords({ done: 0, failed: 0, notStarted: out.blocked }, f.gemini);
  const tags = keywords.value.tags as Record<string, TagRecord | undefined>;
  const failed = queue.filter((q) => tags[q.path]?.error).length;
  let note = NOTES.keywords({ done: Math.max(0, out.done - failed), failed, stoppedBy: out.stopped }, f.gemini);
  note += await protectNewlySensitive(before);
  return note;
}

/**
 * New keywords can make a still sensitive after its exact position was saved into it: with the
 * protection writing into files, those stills are protected now, before anything ships them.
 */
async function protectNewlySensitive(before: Set<string>): Promise<string> {
  const p = state.value.protection;
  if (!p.on || !p.inFiles) return "";
  const w = world.value;
  const saved = new Set(state.value.gpsSaved);
  const fresh = sensitiveStills().filter((f) => !before.has(f.path) && filePosition(f, w) && (saved.has(f.path) || (f.lat !== null && f.lon !== null)));
  if (!fresh.length) return "";
  await idle();
  const n = await protectPhotosNow(fresh);
  if (n === null) return ` ${NOTES.protectedNot(fresh.length, NOTES.busy)}`;
  if (n < fresh.length) return ` ${NOTES.protectedAfter(n)} ${NOTES.protectedNot(fresh.length - n, "see the activity log.")}`;
  return ` ${NOTES.protectedAfter(n)}`;
}

function approveStage(): string {
  const waiting = Object.entries(keywords.value.tags).filter(([, t]) => usable(t) && !t.approved).map(([p]) => p);
  if (waiting.length) {
    changeKeywords((d) => {
      for (const p of waiting) d.tags[p] = { ...(d.tags[p] as TagRecord), approved: true };
    }, { tags: waiting });
  }
  return NOTES.approved(waiting.length);
}

async function savekwStage(): Promise<string> {
  if (!keywordsToSave()) return NOTES.savekwNone;
  const out = await saveKeywords();
  if (!out) return NOTES.savekw({ done: 0, failed: 0, notStarted: busyTask.value ? NOTES.busy : NOTES.declined });
  return NOTES.savekw({ done: out.saved + out.starsOnly, failed: out.failed, stoppedBy: out.stopped ? "stopped" : null });
}

const STAGE_WORK: Record<Stage, () => Promise<string> | string> = {
  previews: previewsStage, positions: positionsStage, places: placesStage, credits: creditsStage,
  instructions: instructionsStage, keywords: keywordsStage, approve: approveStage, savekw: savekwStage,
};

/** Resolves once no task holds the window. */
function idle(): Promise<void> {
  if (!busyTask.value) return Promise.resolve();
  return new Promise((resolve) => {
    const stop = busyTask.subscribe((t) => {
      if (t) return;
      queueMicrotask(() => stop());
      resolve();
    });
  });
}

/** "Fast track this job": answers false when nothing started. */
export async function startFastTrack(): Promise<boolean> {
  // A job still reading its files would be fast-tracked over none of them and called finished.
  if (busyTask.value || fastRun.value || readingFiles.value) return false;
  const stages = stagesTaken(fastChoices.value, takeFacts());
  if (!stages.length) return false;
  stopFlag = false;
  fastRun.value = { stages, index: 0, started: Date.now(), notes: [] };
  logActivity(FAST_TEXTS.started(stages));
  holdChime.value = true;
  try {
    await runStages(stages, {
      stage: async (s) => await STAGE_WORK[s](),
      idle,
      stopped: () => stopFlag,
      log: logActivity,
      now: () => Date.now(),
      onStage: (index, notes) => {
        if (fastRun.value) fastRun.value = { ...fastRun.value, index, notes: [...notes] };
      },
    });
  } finally {
    holdChime.value = false;
    fastRun.value = null;
  }
  showToast(FAST_TEXTS.finishedToast);
  playJobChime();
  return true;
}

/** "Stop after this file": the running stage ends after its current file, and the run after that stage. */
export function stopFastTrack(): void {
  stopFlag = true;
  stopBusyTask();
}

// --- save everything that's ready ---

/** What "Save everything that's ready" would save now. */
export function readyCounts(): ReadyCounts {
  const s = state.value;
  const plan = currentPlan.value;
  // Stills placed by the track or a pin and not yet holding GPS of their own; clips go out through the exports.
  const placed = plan.cameras.reduce((n, c) => n + (c.offset === null ? 0 : c.matched), 0) + plan.pinned.filter((f) => f.lat === null || f.lon === null).length;
  const positions = plan.count ? placed : 0;
  const credits = s.done.includes(4) ? 0 : plannedWrites().length;
  return { positions, credits, keywords: keywordsToSave() };
}

export const anythingReady = () => readyParts(readyCounts()).length > 0;

/** Asks, then runs the ready saves one after the other. */
export async function saveEverything(): Promise<boolean> {
  if (busyTask.value) return false;
  const c = readyCounts();
  const parts = readyParts(c);
  if (!parts.length) return false;
  const ok = await askConfirm(SAVE_ALL_TEXTS.question(c), { title: SAVE_ALL_TEXTS.title, okLabel: SAVE_ALL_TEXTS.button, cancelLabel: "Cancel" });
  if (!ok) return false;
  if (parts.includes("positions")) {
    await idle();
    await runSavePositions();
  }
  if (parts.includes("credits")) {
    await idle();
    await saveCreditsAndPlaces();
  }
  if (parts.includes("keywords")) {
    await idle();
    await saveKeywords();
  }
  showToast(SAVE_ALL_TEXTS.done);
  return true;
}

