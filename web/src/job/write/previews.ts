// The background preview run and the writers, kept apart: a batch of previews starts only while
// no task holds the window, and a writing task waits for the batch that is running before it
// touches the files, for a limited time. The run itself reports its batches and progress here.
import { signal } from "@preact/signals";
import { busyTask, logActivity } from "../../shell/activity";

export const PREVIEW_WAIT_TEXTS = {
  progress: (done: number, total: number) => `Making previews in the background: ${done} of ${total}`,
  gaveUp: (seconds: number) =>
    `The previews being made in the background still weren't done after ${seconds} s; writing into the files now anyway.`,
};

/** The background run's progress, null while none runs. */
export const backgroundPreviews = signal<{ done: number; total: number } | null>(null);

/** The batch running now; writers wait for it. */
let running: Promise<unknown> | null = null;

/** How often a waiting batch looks again whether the window is free. */
export const BUSY_CHECK_MS = 1000;
/** How long a writer waits for a running batch. */
export const PREVIEW_WAIT_MS = 120_000;

/**
 * Resolves the moment the busy task ends or the running batch settles, and at the latest after
 * a second (so a dropped run is noticed while a long task goes on).
 */
function untilFree(): Promise<void> {
  return new Promise<void>((resolve) => {
    let unsubscribe = () => {};
    const done = () => {
      clearTimeout(timer);
      unsubscribe();
      resolve();
    };
    const timer = setTimeout(done, BUSY_CHECK_MS);
    const batch = running;
    if (batch) void batch.then(done);
    let first = true;
    unsubscribe = busyTask.subscribe((t) => {
      if (first) return void (first = false);
      if (t === null) done();
    });
  });
}

/** The background run's progress line, or null while it isn't running. */
export const backgroundPreviewsText = () => {
  const p = backgroundPreviews.value;
  return p ? PREVIEW_WAIT_TEXTS.progress(p.done, p.total) : null;
};

/** The background run tells its progress; null once it has finished or was dropped. */
export const reportBackgroundPreviews = (p: { done: number; total: number } | null) => void (backgroundPreviews.value = p);

/**
 * Runs one background batch the moment no task holds the window (and no other batch runs), and
 * holds writers back until it ends. Answers null, without running it, when `stillWanted` says
 * the run was dropped while it waited.
 */
export async function runPreviewBatch<T>(work: () => Promise<T>, stillWanted: () => boolean = () => true): Promise<T | null> {
  while (busyTask.value !== null || running) {
    if (!stillWanted()) return null;
    await untilFree();
  }
  if (!stillWanted()) return null;
  const batch = work();
  const mine = batch.then(
    () => undefined,
    () => undefined,
  );
  running = mine;
  try {
    return await batch;
  } finally {
    if (running === mine) running = null;
  }
}

/**
 * Resolves once the running background batch has ended (at once when none runs). After
 * `limitMs` it stops waiting, says so in the log, and answers false; the write then goes on, as
 * the previews only read the files.
 */
export async function waitForPreviewBatch(limitMs = PREVIEW_WAIT_MS): Promise<boolean> {
  const batch = running;
  if (!batch) return true;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timedOut = new Promise<false>((r) => (timer = setTimeout(() => r(false), limitMs)));
  const ended = await Promise.race([batch.then(() => true as const), timedOut]);
  clearTimeout(timer);
  if (!ended) logActivity(PREVIEW_WAIT_TEXTS.gaveUp(Math.round(limitMs / 1000)), "warn");
  return ended;
}
