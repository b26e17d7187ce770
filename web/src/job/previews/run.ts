// The previews step's work: the background run over the stills, "Make previews" over what is
// left (and clips' frames), and leaving files out of the job.
import { effect, signal } from "@preact/signals";
import { commandClient } from "../../client/commands";
import { errorText } from "../../client/errors";
import { logActivity } from "../../shell/activity";
import { readingFiles } from "../../shell/jobState";
import { busyInThisJob } from "../jobTask";
import { jpegTwins } from "../records";
import { change, changeKeywords, keywords, lists, photos, reportFailures, state } from "../store";
import { reportBackgroundPreviews, runPreviewBatch, waitForPreviewBatch } from "../write/previews";
import { PREVIEW_BATCH, PREVIEW_TEXTS, backgroundTodo, batchOutcome, batchesOf, clipRecord, durationOf, frameCount, makeTodo, type PreviewRecord } from "./plan";

export const PREVIEWS_STEP = 5;

/** Why a file has no preview, per path; memory only, so the next run tries them again. */
export const previewFailures = signal<Record<string, string>>({});

/** The files of the batch running in the background: "Make previews" never sends them again. */
const inFlight = new Set<string>();

const sentence = (e: unknown) => (typeof e === "string" ? e : errorText(e));

function keep(made: Record<string, PreviewRecord>, failed: Record<string, string>): void {
  const paths = Object.keys(made);
  if (paths.length) changeKeywords((d) => void Object.assign(d.previews, made), { previews: paths });
  const next = { ...previewFailures.value };
  for (const p of paths) delete next[p];
  Object.assign(next, failed);
  previewFailures.value = next;
}

const twinSet = () => new Set(jpegTwins(lists.value.all));

function markDoneWhenComplete(): void {
  const { files } = lists.value;
  if (!files.length || state.value.done.includes(PREVIEWS_STEP)) return;
  const { stills, clips } = makeTodo(files, keywords.value.previews, state.value.framesPerMin, twinSet());
  if (!stills.length && !clips.length) markDone();
}

const markDone = () => change((s) => void (s.done = [...new Set([...s.done, PREVIEWS_STEP])].sort((a, b) => a - b)));

// --- the background run ---

let run = 0;

/** The run over the stills, one batch of 25 at a time; a new folder or a scan starts it over. */
async function backgroundRun(mine: number): Promise<void> {
  const wanted = () => mine === run && !readingFiles.peek() && !!state.peek().outDir;
  let done = 0;
  for (;;) {
    if (!wanted()) break;
    const owed = () => backgroundTodo(photos.peek() as never, keywords.peek().previews, previewFailures.peek(), twinSet());
    const left = owed().length;
    if (!left) break;
    reportBackgroundPreviews({ done, total: done + left });
    // The batch is chosen when it starts, not while it waits: a task that ran meanwhile may
    // have made some of these previews already.
    const answer = await runPreviewBatch(async () => {
      const batch = owed().slice(0, PREVIEW_BATCH);
      const { outDir, maxPx } = state.peek();
      if (!batch.length) return null;
      batch.forEach((p) => inFlight.add(p));
      try {
        return batchOutcome(batch, await commandClient.extractPreviews(batch, outDir, maxPx));
      } catch (e) {
        return batchOutcome(batch, null, sentence(e));
      } finally {
        batch.forEach((p) => inFlight.delete(p));
      }
    }, wanted);
    if (!answer || mine !== run) break;
    keep(answer.made, answer.failed);
    done += Object.keys(answer.made).length + Object.keys(answer.failed).length;
  }
  if (mine === run) {
    reportBackgroundPreviews(null);
    running = false;
    markDoneWhenComplete();
  }
}

let running = false;

/** Keeps the background run going whenever the job has a previews folder, isn't scanning and has stills. */
export function keepPreviewsMade(): () => void {
  let lastFolders = "";
  return effect(() => {
    const folders = state.value.folders.join("\n");
    const scanning = readingFiles.value;
    const outDir = state.value.outDir;
    const list = photos.value;
    void keywords.value;
    if (folders !== lastFolders || scanning) {
      lastFolders = folders;
      run++;
      running = false;
      reportBackgroundPreviews(null);
    }
    if (scanning || !outDir || !list.length || running) return;
    if (!backgroundTodo(list as never, keywords.peek().previews, previewFailures.peek(), twinSet()).length) return;
    running = true;
    void backgroundRun(run);
  });
}

// --- Make previews ---

export interface MadeCounts {
  ready: number;
  twins: number;
  rendered: number;
  failed: number;
}

/** Until the folders are read, clips included, or the task is stopped. */
async function filesRead(task: { shouldStop(): boolean }): Promise<void> {
  while (readingFiles.peek() && !task.shouldStop()) await new Promise((r) => setTimeout(r, 200));
}

/** Stills in batches, then clips one at a time; the stop flag ends either loop. */
export async function makePreviews(only?: string[]): Promise<MadeCounts | null> {
  const go = busyInThisJob();
  return go(PREVIEW_TEXTS.busy, async (task) => {
    // A clip still being read isn't in the list yet: started now, the run would leave it out.
    await filesRead(task);
    await waitForPreviewBatch();
    const s = state.value;
    const twins = twinSet();
    const wanted = only ? new Set(only) : null;
    const files = lists.value.files.filter((f) => !wanted || wanted.has(f.path));
    const todo = makeTodo(files, keywords.value.previews, s.framesPerMin, twins);
    const stills = todo.stills.filter((p) => !inFlight.has(p));
    const total = stills.length + todo.clips.length;
    const counts: MadeCounts = { ready: 0, twins: 0, rendered: 0, failed: 0 };
    const failedLines: { path: string; message: string }[] = [];
    let done = 0;
    let stopped = false;
    for (const batch of batchesOf(stills)) {
      if (task.shouldStop()) { stopped = true; break; }
      let out;
      try {
        out = batchOutcome(batch, await commandClient.extractPreviews(batch, s.outDir, s.maxPx));
      } catch (e) {
        out = batchOutcome(batch, null, sentence(e));
      }
      keep(out.made, out.failed);
      for (const r of Object.values(out.made)) {
        counts.ready++;
        if (r.method === "sidecar") counts.twins++;
        if (r.method === "rendered") counts.rendered++;
      }
      for (const [path, message] of Object.entries(out.failed)) failedLines.push({ path, message });
      done += batch.length;
      task.progress(done, total);
    }
    for (const clip of todo.clips) {
      if (stopped || task.shouldStop()) { stopped = true; break; }
      const dur = durationOf(clip);
      try {
        const frames = await commandClient.extractFrames(clip.path, s.outDir, dur ?? 0, frameCount(dur, s.framesPerMin), s.maxPx, s.logBoost);
        if (!frames.length) throw new Error("No frames were made.");
        keep({ [clip.path]: clipRecord(clip.path, frames, s.framesPerMin) }, {});
        counts.ready++;
      } catch (e) {
        const message = sentence(e);
        keep({}, { [clip.path]: message });
        failedLines.push({ path: clip.path, message });
      }
      done++;
      task.progress(done, total);
    }
    counts.failed = failedLines.length;
    reportFailures(PREVIEWS_STEP, failedLines, only ?? null);
    logActivity(PREVIEW_TEXTS.summary(counts.ready, counts.twins, counts.rendered, counts.failed), counts.failed ? "warn" : "info");
    if (!stopped) markDone();
    return counts;
  });
}

// --- leaving files out ---

/** Leaves the files out, or brings them all back when every one of them is already out. */
export function toggleLeftOut(paths: string[], out: boolean): void {
  change((s) => {
    const set = new Set(s.excluded);
    for (const p of paths) (out ? set.add(p) : set.delete(p));
    s.excluded = [...set];
  });
}
