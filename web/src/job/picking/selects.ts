// Copy selects: the previews of the starred stills, for a client or social. Stars are read where
// they live, so frames starred while picking (before any tagging) are copied as well as tagged ones.
import { signal } from "@preact/signals";
import { commandClient } from "../../client/commands";
import { errorText } from "../../client/errors";
import { parentFolder, pathSeparator } from "../../client/paths";
import { logActivity } from "../../shell/activity";
import { busyInThisJob } from "../jobTask";
import { isClip, type MediaRecord } from "../lists";
import { jpegTwins } from "../records";
import { jobPath, keywords, lists, state } from "../store";
import { starsOf, type TagRecord } from "../tagging/rules";
import { plural } from "../../client/plural";

export const SELECTS_TEXTS = {
  heading: "Selects for the client or social:",
  levels: ["★ and up", "★★ and up", "★★★ and up", "★★★★ and up", "★★★★★ and up"],
  copy: (n: number) => `Copy ${plural(n, "preview JPEG")}`,
  busy: "Copying selects",
  copied: (count: number, folder: string, px: number) =>
    `${plural(count, "select")} copied to ${folder} (preview JPEGs, ${px} px on the long side).`,
  failed: (e: string) => `Couldn't copy the selects: ${e}`,
  note: "Star frames in Keywords & captions (keys 1–5).",
};

export const selectsMin = signal(4);

/** The job's stills with at least `min` stars and a preview, as [preview, file name]. */
export function selectsOf(
  files: readonly MediaRecord[], min: number, tags: Record<string, unknown>, picks: Record<string, number>, previews: Record<string, unknown>,
): [string, string][] {
  const twins = new Set(jpegTwins(files.filter((f) => !isClip(f))));
  const out: [string, string][] = [];
  for (const f of files) {
    if (isClip(f) || twins.has(f.path)) continue;
    const preview = (previews[f.path] as { preview?: unknown } | undefined)?.preview;
    if (typeof preview !== "string" || !preview) continue;
    if (starsOf(tags[f.path] as Partial<TagRecord> | undefined, picks[f.path]) >= min) out.push([preview, f.fileName]);
  }
  return out;
}

export const currentSelects = () =>
  selectsOf(lists.value.files, selectsMin.value, keywords.value.tags, state.value.picks, keywords.value.previews);

/** Copies the selects into "Selects <n>★+" beside the exports; answers the number copied or null. */
export async function copySelects(min = selectsMin.value): Promise<number | null> {
  const items = selectsOf(lists.value.files, min, keywords.value.tags, state.value.picks, keywords.value.previews);
  const base = state.value.exportDir.trim() || (jobPath.value ? parentFolder(jobPath.value) : "");
  if (!items.length || !base) return null;
  const folder = `${base}${pathSeparator()}Selects ${min}★+`;
  const run = busyInThisJob();
  return run(SELECTS_TEXTS.busy, async () => {
    try {
      const n = await commandClient.copySelects(items, folder);
      logActivity(SELECTS_TEXTS.copied(n, folder, state.value.maxPx));
      void commandClient.revealInFinder(folder).catch(() => {});
      return n;
    } catch (e) {
      logActivity(SELECTS_TEXTS.failed(typeof e === "string" ? e : errorText(e)), "error");
      return null;
    }
  });
}
