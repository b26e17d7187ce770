// The job's writes: where the job lives, the job file a second after each change, the recent
// jobs' entry, the shared keywords file, and the writes that must land before the window closes.
import { effect } from "@preact/signals";
import { commandClient } from "../client/commands";
import { baseName, isInsideFolder, pathSeparator } from "../client/paths";
import { invoke } from "../client/transport";
import { logActivity } from "../shell/activity";
import { appFiles, withRecentJob } from "../shell/settings";
import { KEYWORDS_FILE_NAME, keywordsText, parseKeywords, placeJob, unionKeywords, type KeywordsDoc } from "./folders";
import { jobFileText } from "./jobFile";
import { trustedPreviews } from "./previews/plan";
import { bump, change, jobPath, keywords, loading, name, sentence, state, TEXTS } from "./jobData";

export async function fixPlace(): Promise<void> {
  if (jobPath.value && state.value.outDir && state.value.exportDir) return;
  const place = await placeJob(state.value.folders, {
    separator: pathSeparator(),
    baseName,
    defaultWorkDir: (n) => commandClient.defaultWorkDir(n),
    fileExists: (p) => commandClient.fileExists(p),
    readTextFile: (p) => commandClient.readTextFile(p),
  });
  if (!jobPath.value) jobPath.value = place.jobFile;
  if (!state.value.outDir || !state.value.exportDir) {
    change((s) => {
      if (!s.outDir) s.outDir = place.previews;
      if (!s.exportDir) s.exportDir = place.exports;
    });
  }
}

let saveTimer: ReturnType<typeof setTimeout> | undefined;
let savePending = false;

export async function writeJob(): Promise<void> {
  clearTimeout(saveTimer);
  savePending = false;
  if (!jobPath.value || !state.value.folders.length) return;
  const at = new Date();
  const written = commandClient.writeTextFile(jobPath.value, jobFileText(state.value, at));
  // The entry is sent with the job file, not once its write has answered: the write made as the
  // page goes (a reload after an edit) reaches the program, but its answer reaches no page, so an
  // entry waiting for it was never written and Recent jobs showed an older save than the file's.
  keepRecentEntry(jobPath.peek(), name.peek(), at);
  try {
    await written;
  } catch (e) {
    logActivity(TEXTS.couldNotSave(sentence(e)), "warn");
  }
}

/**
 * The recent jobs' entry follows the saved job: its name and the time of its latest save, the
 * one the job file holds. An entry kept to one write a minute showed a save up to a minute
 * older than the file's, and a job renamed after its file was first known was listed under its
 * first name.
 */
function keepRecentEntry(path: string, jobName: string, at: Date): void {
  const list = appFiles.recentJobs.value.peek();
  if (!list.some((e) => e.path === path)) return;
  void noteRecentJob(withRecentJob(list, path, jobName, at));
}

/** Writes the recent jobs' list, and says so in the activity log when it couldn't be written. */
async function noteRecentJob(list: ReturnType<typeof withRecentJob>): Promise<void> {
  let error: string;
  try {
    if (await appFiles.recentJobs.save(list)) return;
    error = TEXTS.recentUnreadable;
  } catch (e) {
    error = sentence(e);
  }
  logActivity(TEXTS.couldNotNoteRecent(error), "warn");
}

function scheduleSave(): void {
  if (loading.peek() || !jobPath.peek() || !state.peek().folders.length) return;
  clearTimeout(saveTimer);
  savePending = true;
  saveTimer = setTimeout(() => void writeJob(), 1000);
}

// The keywords file: read once per previews folder, then written 0.8 s after changes, over
// whatever another window wrote to it since, and at least every KEYWORDS_MOST_MS while changes
// keep coming.
let keywordsReadFor = "";
/**
 * A tagging run answers faster than every 0.8 s: a timer started again on every answer never
 * ran, and a reload mid-run lost every answer of the run. The file is written at the latest this
 * long after its first unsaved change.
 */
export const KEYWORDS_MOST_MS = 3000;
let keywordsUnsavedSince = 0;
let keywordsTimer: ReturnType<typeof setTimeout> | undefined;
let keywordsPending = false;
const keywordsChanged = { tags: new Set<string>(), previews: new Set<string>(), transcripts: new Set<string>() };

const keywordsFile = (dir: string) => `${dir}${pathSeparator()}${KEYWORDS_FILE_NAME}`;

const hasKeywords = (r: unknown) => {
  const rec = r as { keywords?: unknown; caption?: unknown } | null;
  return !!rec && ((Array.isArray(rec.keywords) && rec.keywords.length > 0) || (typeof rec.caption === "string" && rec.caption.trim() !== ""));
};

export async function readKeywordsOnce(dir: string): Promise<void> {
  if (!dir || keywordsReadFor === dir) return;
  try {
    if (await commandClient.fileExists(keywordsFile(dir))) {
      const disk = parseKeywords(await commandClient.readTextFile(keywordsFile(dir)));
      disk.previews = trustedPreviews(disk.previews, dir, isInsideFolder);
      const now = keywords.peek();
      keywords.value = {
        tags: { ...disk.tags, ...now.tags },
        previews: { ...disk.previews, ...now.previews },
        transcripts: { ...disk.transcripts, ...now.transcripts },
        brief: disk.brief,
        prompt: disk.prompt.trim() ? disk.prompt : now.prompt,
        promptFrom: disk.prompt.trim() ? disk.promptFrom : now.promptFrom,
      };
      // A file holding only previews or the prompt has no keywords to pick up: saying so would
      // promise tags the job doesn't have.
      if (Object.values(disk.tags).some(hasKeywords)) logActivity(TEXTS.pickedUp);
    }
  } catch {
    // unreadable: the job keeps what it has
  }
  keywordsReadFor = dir;
}

/** The keywords file is read again for the next job's previews folder. */
export function forgetKeywordsFile(): void {
  keywordsReadFor = "";
}

async function writeKeywords(): Promise<void> {
  clearTimeout(keywordsTimer);
  keywordsPending = false;
  const dir = state.value.outDir;
  const doc = keywords.value;
  if (!dir || keywordsReadFor !== dir || loading.value) return;
  if (!Object.keys(doc.tags).length && !Object.keys(doc.previews).length) return;
  try {
    let disk: KeywordsDoc | null = null;
    try {
      if (await commandClient.fileExists(keywordsFile(dir))) disk = parseKeywords(await commandClient.readTextFile(keywordsFile(dir)));
    } catch {
      disk = null;
    }
    const out = unionKeywords(doc, disk, keywordsChanged);
    keywordsChanged.tags.clear();
    keywordsChanged.previews.clear();
    keywordsChanged.transcripts.clear();
    await commandClient.writeTextFile(keywordsFile(dir), keywordsText(out));
  } catch {
    // the next change tries again
  }
}

/** Changes the keywords file's records; the paths named are this window's own changes. */
export function changeKeywords(edit: (doc: KeywordsDoc) => void, paths: Partial<Record<keyof typeof keywordsChanged, string[]>> = {}) {
  const next = structuredClone(keywords.value);
  edit(next);
  for (const [k, l] of Object.entries(paths)) for (const p of l ?? []) keywordsChanged[k as keyof typeof keywordsChanged].add(p);
  keywords.value = next;
}

/** Other writers whose timed writes must land before the window closes (the credits, for one). */
export const flushHooks = new Set<() => Promise<void>>();

/** Writes whatever is waiting at once: before the window closes or another job replaces this one. */
export async function flushWrites(): Promise<void> {
  const waits: Promise<void>[] = [...flushHooks].map((f) => f().catch(() => {}));
  if (savePending) waits.push(writeJob());
  if (keywordsPending) waits.push(writeKeywords());
  await Promise.all(waits);
}

/** The job file and the recent jobs' list follow every change. */
export function keepJobSaved(): (() => void)[] {
  let lastPath = "";
  return [
    effect(() => {
      void state.value;
      void jobPath.value;
      void bump.value;
      scheduleSave();
    }),
    effect(() => {
      const p = jobPath.value;
      const folders = state.value.folders.length;
      if (!p || !folders || p === lastPath) return;
      lastPath = p;
      void noteRecentJob(withRecentJob(appFiles.recentJobs.value.peek(), p, name.peek()));
    }),
  ];
}

/** The keywords file is read once per previews folder and written shortly after each change, and every few seconds while changes keep coming. */
export function keepKeywordsSaved(): (() => void)[] {
  return [
    effect(() => {
      const dir = state.value.outDir;
      if (dir && dir !== keywordsReadFor && !loading.value) void readKeywordsOnce(dir);
    }),
    effect(() => {
      void keywords.value;
      void bump.value;
      if (loading.peek() || keywordsReadFor !== state.peek().outDir) return;
      clearTimeout(keywordsTimer);
      const now = Date.now();
      if (!keywordsPending) keywordsUnsavedSince = now;
      keywordsPending = true;
      keywordsTimer = setTimeout(() => void writeKeywords(), Math.max(0, Math.min(800, keywordsUnsavedSince + KEYWORDS_MOST_MS - now)));
    }),
  ];
}

/** Closing the window or leaving the page waits for the job's pending writes. */
export function flushBeforeClosing(): () => void {
  const before = window.__mavikordCloseRequested;
  window.__mavikordCloseRequested = () => {
    if (before?.()) return true;
    if (!savePending && !keywordsPending) return false;
    void flushWrites().finally(() => {
      invoke("plugin:window|destroy", {}).catch(() => {});
    });
    return true;
  };
  const onHide = () => void flushWrites();
  window.addEventListener("pagehide", onHide);
  return () => {
    window.removeEventListener("pagehide", onHide);
    window.__mavikordCloseRequested = before;
  };
}
