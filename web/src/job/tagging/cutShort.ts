// A tagging run cut short by a reload: the run keeps where it stands in the tab's session
// storage (it survives a reload, not a closed window), so a page that comes back on "Start a job"
// can say the run was cut short and how many previews were left.
import { signal } from "@preact/signals";

const KEY = "mavikord.taggingRun";

export interface RunStanding {
  job: string;
  jobFile: string;
  done: number;
  total: number;
}

export const CUT_SHORT_TEXTS = {
  cutShort: (r: RunStanding) =>
    `The tagging run of “${r.job}” was cut short when the page was reloaded: ${r.total - r.done} of ${r.total} previews weren't tagged yet. Open the job and press “Tag remaining previews” in Keywords & captions to carry on.`,
};

const store = () => (typeof sessionStorage === "undefined" ? null : sessionStorage);

function read(): RunStanding | null {
  try {
    const r = JSON.parse(store()?.getItem(KEY) ?? "null") as Partial<RunStanding> | null;
    if (!r || typeof r.job !== "string" || typeof r.jobFile !== "string" || typeof r.done !== "number" || typeof r.total !== "number") return null;
    return r.done < r.total ? (r as RunStanding) : null;
  } catch {
    return null;
  }
}

/** The run an earlier page of this tab left unfinished, read once when the page starts. */
export const cutShortRun = signal<RunStanding | null>(read());

/** Where a running tagging run stands; `null` once it has ended, however it ended. */
export function noteRunStanding(r: RunStanding | null): void {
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
}
