// Developing touched-up raws: the editor's render queue (a draft at once, a full render after the
// last change, one at a time, a newer wish replacing a waiting one) and the JPEG export.
import { commandClient, type DevelopAnswer } from "../../client/commands";
import { choosePaths } from "../pathBox";
import { errorText } from "../../client/errors";
import { logActivity } from "../../shell/activity";
import { showToast } from "../../shell/toast";
import { busyInThisJob } from "../jobTask";
import { lists, state } from "../store";
import { normalised } from "./touchUp";
import { plural } from "../../client/plural";

/** The full render waits this long after the last change, so dragging a slider asks only for drafts. */
export const FULL_AFTER_MS = 260;

export interface RenderWish {
  path: string;
  params: unknown;
  maxPx: number;
  draft: boolean;
}

export interface RenderResult {
  path: string;
  draft: boolean;
  out: string | null;
  error: string | null;
}

const answerOf = (a: DevelopAnswer) => (a && typeof a === "object" && !Array.isArray(a) ? a : {}) as { ok?: boolean; out?: string; error?: string };

/**
 * One render at a time; a wish made while one runs waits, and a newer wish replaces the waiting
 * one. Each change asks for a draft now and a full render `FULL_AFTER_MS` after the last change.
 */
export class RenderQueue {
  private running = false;
  private waiting: RenderWish | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private closed = false;

  constructor(
    private readonly render: (w: RenderWish) => Promise<DevelopAnswer>,
    private readonly done: (r: RenderResult) => void,
    // Wrapped: a browser's setTimeout called as a method of this object throws "Illegal invocation".
    private readonly later: (fn: () => void, ms: number) => ReturnType<typeof setTimeout> = (fn, ms) => setTimeout(fn, ms),
    private readonly cancel: (t: ReturnType<typeof setTimeout>) => void = (t) => clearTimeout(t),
  ) {}

  /** A setting changed: a draft at once, the full render once the changes stop. */
  changed(path: string, params: unknown, maxPx: number): void {
    this.ask({ path, params, maxPx, draft: true });
    if (this.timer !== null) this.cancel(this.timer);
    this.timer = this.later(() => {
      this.timer = null;
      this.ask({ path, params, maxPx, draft: false });
    }, FULL_AFTER_MS);
  }

  /** A full render now (a file just opened). */
  full(path: string, params: unknown, maxPx: number): void {
    this.ask({ path, params, maxPx, draft: false });
  }

  close(): void {
    this.closed = true;
    this.waiting = null;
    if (this.timer !== null) this.cancel(this.timer);
  }

  private ask(w: RenderWish): void {
    if (this.closed) return;
    if (this.running) {
      this.waiting = w;
      return;
    }
    void this.run(w);
  }

  private async run(w: RenderWish): Promise<void> {
    this.running = true;
    let result: RenderResult;
    try {
      const a = answerOf(await this.render(w));
      result = a.ok === false || typeof a.out !== "string"
        ? { path: w.path, draft: w.draft, out: null, error: a.error || "Couldn't develop this file." }
        : { path: w.path, draft: w.draft, out: a.out, error: null };
    } catch (e) {
      result = { path: w.path, draft: w.draft, out: null, error: typeof e === "string" ? e : errorText(e) || "Couldn't develop this file." };
    }
    this.running = false;
    if (!this.closed) this.done(result);
    const next = this.waiting;
    this.waiting = null;
    if (next) void this.run(next);
  }
}

/** The render size: the screen's long side in device pixels, at most 2560; 1600 when unknown. */
export function renderPx(screenW: number | undefined, screenH: number | undefined, ratio: number | undefined): number {
  if (!screenW || !screenH) return 1600;
  return Math.min(2560, Math.round(Math.max(screenW, screenH) * (ratio || 1)));
}

// --- export ---

const s = (n: number) => (n === 1 ? "" : "s");

export const EXPORT_TEXTS = {
  choose: (n: number) => `Choose a folder for ${n} JPEG${s(n)}`,
  busy: (n: number) => `Exporting ${n} JPEG${s(n)}`,
  logged: (ok: number, folder: string, k: number, first: string) =>
    `${plural(ok, "JPEG")} exported to ${folder}${k ? `; ${k} couldn't be: ${first}` : ""}.`,
  message: (ok: number, k: number) => `${plural(ok, "JPEG")} exported${k ? `, ${k} couldn't be (see the activity log)` : ""}.`,
  failed: (e: string) => `Export failed: ${e}`,
};

export const EXPORT_BATCH = 10;
export const EXPORT_QUALITY = 0.92;

/** The items of an export: settings or an empty object, the file then its sidecar as `meta`, the name without its extension. */
export function exportItems(paths: readonly string[], edits: Record<string, unknown>, sidecarOf: (p: string) => string | undefined) {
  return paths.map((path) => {
    const name = (path.split(/[\\/]/).pop() ?? path).replace(/\.[^.]*$/, "");
    const side = sidecarOf(path);
    return { path, name, params: normalised(edits[path]) ?? {}, meta: side ? [path, side] : [path] };
  });
}

/** `exportJpegs`: asks for a folder, then exports in batches of 10. Answers the number exported, or null. */
export async function exportJpegs(paths: readonly string[], choose: (title: string) => Promise<string | null> = async (title) =>
  (await choosePaths({ directory: true, title }))[0] ?? null): Promise<number | null> {
  if (!paths.length) return null;
  const folder = await choose(EXPORT_TEXTS.choose(paths.length));
  if (!folder) return null;
  const byPath = new Map(lists.value.all.map((f) => [f.path, f]));
  const items = exportItems(paths, state.value.edits, (p) => (byPath.get(p) as { sidecar?: string } | undefined)?.sidecar);
  const run = busyInThisJob();
  return run(EXPORT_TEXTS.busy(items.length), async (task) => {
    let ok = 0;
    let bad = 0;
    let first = "";
    let firstOut = "";
    try {
      for (let i = 0; i < items.length; i += EXPORT_BATCH) {
        if (task.shouldStop()) break;
        const rows = await commandClient.developExport(items.slice(i, i + EXPORT_BATCH), folder, EXPORT_QUALITY);
        for (const r of rows ?? []) {
          if (r.ok) {
            ok++;
            firstOut ||= r.to;
          } else {
            bad++;
            first ||= r.error;
          }
        }
        task.progress(Math.min(i + EXPORT_BATCH, items.length), items.length);
      }
    } catch (e) {
      const text = EXPORT_TEXTS.failed(typeof e === "string" ? e : errorText(e));
      logActivity(text, "error");
      showToast(text);
      return null;
    }
    logActivity(EXPORT_TEXTS.logged(ok, folder, bad, first), bad ? "warn" : "info");
    showToast(EXPORT_TEXTS.message(ok, bad));
    if (firstOut) void commandClient.revealInFinder(firstOut).catch(() => {});
    return ok;
  });
}
