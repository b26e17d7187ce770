// A tagging run cut short by a reload: the run keeps where it stands in the tab's session
// storage (it survives a reload, not a closed window), so a page that comes back on "Start a job"
// can say the run was cut short and how many previews were left. A copy goes to the program's own
// store too: a program started again after a crash serves the page at another address, whose
// session storage is empty, and the notice would be lost with the old one.
import { signal } from "@preact/signals";
import { commandClient } from "../../client/commands";
import { launchToken, pageLeaving } from "../../client/transport";
import { tagButtonText } from "./rules";

const KEY = "mavikord.taggingRun";

export interface RunStanding {
  job: string;
  jobFile: string;
  done: number;
  total: number;
  /**
   * The records of the answers that had come in when the page went, by path: the keywords file
   * is written a moment after they land, so the last of them would be lost with the page, though
   * their pictures were sent and paid for. Opening the job in this tab again takes them back.
   */
  tags?: Record<string, unknown>;
  /** Whether the job had tag records when the run began: its button then says "remaining". */
  tagged?: boolean;
  /** "stopped": the program went away under the run; without it, the page was left. */
  why?: "stopped";
  /** The bridge token of the launch the run was made under, in the program's copy only. */
  launch?: string;
}

/** The program's copy of the standing, read by a page that finds none in its tab. */
export const RUN_FILE = "tagging-run.json";

export const CUT_SHORT_TEXTS = {
  cutShort: (r: RunStanding) =>
    `The tagging run of “${r.job}” was cut short ${r.why === "stopped" ? "when Mavikord stopped" : "when the page was reloaded"}: ${r.total - r.done} of ${r.total} previews weren't tagged yet. Open the job and press “${tagButtonText(r.total - r.done, r.done > 0 || !!r.tagged)}” in Keywords & captions to carry on.`,
};

const store = () => (typeof sessionStorage === "undefined" ? null : sessionStorage);

function read(): RunStanding | null {
  try {
    return standingOf(JSON.parse(store()?.getItem(KEY) ?? "null"));
  } catch {
    return null;
  }
}

function standingOf(json: unknown): RunStanding | null {
  try {
    const r = (json && typeof json === "object" && !Array.isArray(json) ? { ...json } : null) as Partial<RunStanding> | null;
    if (!r || typeof r.job !== "string" || typeof r.jobFile !== "string" || typeof r.done !== "number" || typeof r.total !== "number") return null;
    if (r.tags !== undefined && (typeof r.tags !== "object" || r.tags === null || Array.isArray(r.tags))) delete r.tags;
    if (r.tagged !== undefined && typeof r.tagged !== "boolean") delete r.tagged;
    if (r.why !== undefined && r.why !== "stopped") delete r.why;
    if (r.launch !== undefined && typeof r.launch !== "string") delete r.launch;
    return r.done < r.total ? (r as RunStanding) : null;
  } catch {
    return null;
  }
}

/** The run an earlier page of this tab left unfinished, read once when the page starts. */
export const cutShortRun = signal<RunStanding | null>(read());

/** The answers that run had taken in, kept until its job is opened in this page (a dismissed notice keeps them too). */
let keptAnswers: Pick<RunStanding, "jobFile" | "tags"> | null = cutShortRun.peek();

/** The cut-short run's answers for the job file opened, once; null when there are none for it. */
export function takeKeptAnswers(jobFile: string): Record<string, unknown> | null {
  const kept = keptAnswers;
  if (!kept || kept.jobFile !== jobFile || !kept.tags || !Object.keys(kept.tags).length) return null;
  keptAnswers = null;
  return kept.tags;
}

// The page is going: calls in flight are then refused as the document unloads, which says
// nothing about the run, so the run neither counts them as failed nor forgets where it stood.
export const pageGoing = pageLeaving;

/**
 * The program's page started with nothing of a run in its tab: a run the program's copy says was
 * going under an earlier launch was cut short when that program stopped, and is said as such. One
 * of this same launch is another tab's (it may still be running there) and is left alone.
 */
export async function recallCutShortRun(): Promise<void> {
  if (cutShortRun.peek()) return;
  let r: RunStanding | null = null;
  try {
    const text = await commandClient.loadAppFile(RUN_FILE);
    r = text ? standingOf(JSON.parse(text)) : null;
  } catch {
    return;
  }
  const now = launchToken();
  if (!r || cutShortRun.peek() || (now !== "" && r.launch === now)) return;
  const { launch: _, ...run } = r;
  const cut = { ...run, why: "stopped" as const };
  cutShortRun.value = cut;
  keptAnswers = cut;
}

// The program's copy is written one at a time, the latest standing last, so a slow write never
// lands after a newer one.
let saving: Promise<void> | null = null;
let toSave: string | null = null;
function saveToProgram(r: RunStanding | null): void {
  toSave = r ? JSON.stringify({ ...r, launch: launchToken() }) : "null";
  if (saving) return;
  saving = (async () => {
    while (toSave !== null) {
      const text = toSave;
      toSave = null;
      await commandClient.saveAppFile(RUN_FILE, text).catch(() => {});
    }
    saving = null;
  })();
}

/** Where a running tagging run stands; `null` once it has ended, however it ended. */
export function noteRunStanding(r: RunStanding | null): void {
  saveToProgram(r);
  try {
    if (r) store()?.setItem(KEY, JSON.stringify(r));
    else store()?.removeItem(KEY);
  } catch {
    // A full or refused storage leaves only the notice after a reload unsaid.
  }
}

/** The notice is said once: it goes when dismissed or when its job is opened. */
export function forgetCutShortRun(): void {
  const gone = cutShortRun.value;
  cutShortRun.value = null;
  // Gone from the tab's storage too, so a later reload doesn't say it again; a run started
  // since keeps its own standing.
  const kept = read();
  if (gone && kept && JSON.stringify(kept) === JSON.stringify(gone)) noteRunStanding(null);
  // The program's copy of a run said after a restart goes too; a run since has its own.
  else if (gone?.why === "stopped" && !kept) saveToProgram(null);
}
