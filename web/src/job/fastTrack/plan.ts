// The fast track's stages and "Save everything that's ready" without a browser: which stages a
// run takes, what the choices become when parts of the job are switched off, and the notes each
// stage leaves from what its action answered (done, failed, not started and why), so a run that
// was blocked or cancelled never reads as done.

export type Stage = "previews" | "positions" | "places" | "credits" | "instructions" | "keywords" | "approve" | "savekw";

export const STAGES: { stage: Stage; label: string; on: boolean }[] = [
  { stage: "previews", label: "Make previews", on: true },
  { stage: "positions", label: "Save positions", on: true },
  { stage: "places", label: "Look up place names", on: true },
  { stage: "credits", label: "Save credits and places", on: true },
  { stage: "instructions", label: "Write Gemini's instructions from the shoot description", on: true },
  { stage: "keywords", label: "AI keywords and captions", on: true },
  { stage: "approve", label: "Approve every suggestion", on: false },
  { stage: "savekw", label: "Save keywords and captions", on: false },
];

export type Choices = Record<Stage, boolean>;

export const defaultChoices = (): Choices => Object.fromEntries(STAGES.map((s) => [s.stage, s.on])) as Choices;

export const labelOf = (stage: Stage) => STAGES.find((s) => s.stage === stage)!.label;

export interface Parts {
  location: boolean;
  credits: boolean;
  keywords: boolean;
}

const PART_OF: Partial<Record<Stage, keyof Parts>> = {
  positions: "location", places: "credits", credits: "credits",
  instructions: "keywords", keywords: "keywords", approve: "keywords", savekw: "keywords",
};

/** The choices once the shown parts change: a stage whose part is hidden is unticked; the others stay. */
export function choicesForParts(c: Choices, parts: Parts): Choices {
  const out = { ...c };
  for (const { stage } of STAGES) {
    const part = PART_OF[stage];
    if (part && !parts[part]) out[stage] = false;
  }
  return out;
}

/** Whether a stage's choice is offered with these parts shown. */
export const offered = (stage: Stage, parts: Parts) => {
  const part = PART_OF[stage];
  return !part || parts[part];
};

export interface TakeFacts {
  keySaved: boolean;
  /** The keyword source uses Gemini. */
  gemini: boolean;
  /** The keyword source uses the computer's engine. */
  engineUsed: boolean;
  enginePresent: boolean;
  brief: string;
  promptFrom: string;
}

/** The stages a run takes, in table order. */
export function stagesTaken(c: Choices, f: TakeFacts): Stage[] {
  const tagging = (!f.gemini || f.keySaved) && (!f.engineUsed || f.enginePresent);
  const out: Stage[] = [];
  for (const { stage } of STAGES) {
    if (!c[stage]) continue;
    if (stage === "instructions") {
      // Instructions edited by hand, or already written from the description, are the user's: never rewritten.
      if (!c.keywords || !f.keySaved || !f.brief.trim() || (f.promptFrom !== "general" && f.promptFrom !== "nature")) continue;
      if (!tagging) continue;
    }
    if (stage === "savekw" && !c.approve) continue;
    if ((stage === "keywords" || stage === "approve" || stage === "savekw") && !tagging) continue;
    out.push(stage);
  }
  return out;
}

export const FAST_TEXTS = {
  heading: "Fast track",
  intro: "Runs the whole job unattended, then chimes",
  start: "Fast track this job",
  startNote: "Already-done work is skipped. Stop any time; nothing is lost.",
  stop: "Stop after this file",
  alsoApprove: "Also approve and save the keywords without reviewing them",
  alsoWarn: "Everything Gemini suggests goes into the files unchecked. Untouched originals are kept, and Restore originals undoes it, but reviewing first is safer for client work.",
  started: (stages: Stage[]) => `Fast track started: ${stages.map((s) => labelOf(s).toLowerCase()).join(", ")}.`,
  failed: (stage: Stage, e: string) => `${labelOf(stage)} failed: ${e}.`,
  stopped: (stage: Stage) => `Fast track stopped during "${labelOf(stage)}".`,
  finished: (min: number, notes: string[]) => `Fast track finished${min ? ` in ${min} min` : ""}. ${notes.join(" ")}`.trimEnd(),
  finishedToast: "Fast track finished. Check Every file and the activity log.",
};

const s = (n: number) => (n === 1 ? "" : "s");
const files = (n: number) => `${n} file${s(n)}`;

/** What an action answered, in the forms the steps' actions give. */
export interface Ran {
  /** Files or stills the action did its work on. */
  done: number;
  failed: number;
  /** Why it didn't start or stopped early (a question declined, a check that blocked, a limit). */
  notStarted?: string;
  stoppedBy?: string | null;
}

/** " <k> failed." / " Stopped: <why>." after the done part of a note. */
function tail(r: Ran): string {
  let t = "";
  if (r.failed) t += ` ${files(r.failed)} failed (see the step's list).`;
  if (r.stoppedBy) t += ` Stopped: ${r.stoppedBy.replace(/\.$/, "")}.`;
  return t;
}

/** The notes of the stages, each from what its action answered. */
export const NOTES = {
  previewsNoFolder: "Previews skipped: the job has no previews folder.",
  previewsAlready: "Previews were already made.",
  previews: (r: Ran) => (r.notStarted ? `Previews not made: ${r.notStarted}` : `Previews made for ${files(r.done)}.${tail(r)}`),
  positionsNone: "No positions to save (no track or pins cover the stills, or they already have GPS).",
  positions: (r: Ran) => (r.notStarted ? `Positions not saved: ${r.notStarted}` : `Positions saved for ${r.done} still${s(r.done)}.${tail(r)}`),
  placesOff: "Place names are switched off.",
  placesNone: "No files with a position, so no place names.",
  places: (r: Ran) => (r.notStarted ? `Place names not looked up: ${r.notStarted}` : `Place names looked up for ${files(r.done)}.${tail(r)}`),
  creditsNone: "No credits or places to save.",
  credits: (r: Ran) => (r.notStarted ? `Credits and places not saved: ${r.notStarted}` : `Credits and places saved into ${r.done} still${s(r.done)}.${tail(r)}`),
  instructions: "Gemini's instructions written from the shoot description.",
  instructionsFailed: (e: string) => `Gemini's instructions not written: ${e.replace(/\.$/, "")}.`,
  keywordsNoKey: "AI keywords left out: Gemini is an optional extra and no key is saved.",
  keywordsNoEngine: "Keywords skipped: this build has no on-device keywords.",
  keywordsAll: "Every preview already has keywords.",
  keywords: (r: Ran, gemini: boolean) =>
    r.notStarted
      ? `AI keywords not asked for: ${r.notStarted}`
      : `${gemini ? `Gemini asked about ${r.done} preview${s(r.done)}.` : `Keywords found on this computer for ${r.done} preview${s(r.done)}.`}${tail(r)}`,
  protectedAfter: (n: number) => `Exact positions protected in ${n} still${s(n)} that became sensitive through their new keywords.`,
  protectedNot: (n: number, why: string) => `${n} still${s(n)} became sensitive through their new keywords but still hold their exact position: ${why}`,
  approved: (n: number) => (n ? `${n} suggestion${s(n)} approved without review.` : "Nothing waiting for approval."),
  savekwNone: "No keywords to save.",
  savekw: (r: Ran) => (r.notStarted ? `Keywords not saved: ${r.notStarted}` : `Keywords and captions saved into ${files(r.done)}.${tail(r)}`),
  busy: "another task held the window.",
  declined: "the write wasn't confirmed.",
};

// --- running ---

export interface RunDeps {
  /** Runs one stage and answers its note; a throw becomes the stage's failure note. */
  stage: (stage: Stage) => Promise<string>;
  /** Resolves once no task holds the window. */
  idle: () => Promise<void>;
  /** The stop flag ("Stop after this file"). */
  stopped: () => boolean;
  log: (text: string, tone?: "info" | "warn" | "error") => void;
  now: () => number;
  /** Each stage as it starts and ends, for the panel. */
  onStage?: (index: number, notes: string[]) => void;
}

export interface RunEnd {
  notes: string[];
  stoppedAt: Stage | null;
}

const errText = (e: unknown) => String(typeof e === "string" ? e : e instanceof Error ? e.message : e).replace(/\.$/, "");

/** Runs the stages one after the other; answers the notes and where it stopped (null when it ran to the end). */
export async function runStages(stages: readonly Stage[], d: RunDeps): Promise<RunEnd> {
  const started = d.now();
  const notes: string[] = [];
  for (let i = 0; i < stages.length; i++) {
    await d.idle();
    d.onStage?.(i, notes);
    let note: string;
    try {
      note = await d.stage(stages[i]);
    } catch (e) {
      note = FAST_TEXTS.failed(stages[i], errText(e));
      d.log(note, "error");
    }
    notes.push(note);
    d.onStage?.(i + 1, notes);
    if (d.stopped() && i < stages.length - 1) {
      d.log(FAST_TEXTS.stopped(stages[i]), "warn");
      return { notes, stoppedAt: stages[i] };
    }
  }
  d.log(FAST_TEXTS.finished(Math.round((d.now() - started) / 60000), notes));
  return { notes, stoppedAt: null };
}

// --- save everything that's ready ---

export interface ReadyCounts {
  positions: number;
  credits: number;
  keywords: number;
}

export type ReadyPart = keyof ReadyCounts;

export const readyParts = (c: ReadyCounts): ReadyPart[] => (["positions", "credits", "keywords"] as const).filter((p) => c[p] > 0);

export const SAVE_ALL_TEXTS = {
  title: "Save everything",
  button: "Save",
  action: "Save everything that's ready",
  hint: "Positions, credits and places, and approved keywords, one after the other",
  part: (p: ReadyPart, n: number) =>
    `${p === "positions" ? "positions" : p === "credits" ? "credits and places" : "keywords and captions"} for ${n} file${s(n)}`,
  question: (c: ReadyCounts) =>
    `Save ${readyParts(c).map((p) => SAVE_ALL_TEXTS.part(p, c[p])).join(", ")} into the files now? An untouched copy of each file is kept the first time it's changed.`,
  done: "Saved. Check Every file for anything that failed.",
};
