// Shot lists found on this computer: the shots of each clip with their camera movement, and
// keywords from what the analysis saw.
import { commandClient } from "../../client/commands";
import { errorText } from "../../client/errors";
import { baseName } from "../../client/paths";
import { logActivity } from "../../shell/activity";
import { busyInThisJob } from "../jobTask";
import { isClip } from "../records";
import { changeKeywords, lists } from "../store";
import { applyKeywordList, type KeywordList } from "../tagging/keywordList";
import { onceEach, type TagRecord } from "../tagging/rules";

export interface FootageShot { start: number; end: number; motion?: string; labels?: [string, number][] }
export interface FootageAnalysis { highFrameRate?: boolean; clipped?: boolean; shots?: FootageShot[] }

export const SHOT_TEXTS = {
  busy: "Finding shots on this computer",
  noList: (file: string, e: string) => `${file}: no shot list (${e})`,
  failed: (file: string, e: string) => `${file}: ${e}`,
  done: (p: number, n: number, b: number) =>
    `Shot lists found on this computer for ${p} of ${n} clips${b ? ` (${b} couldn't be read: cinema raw such as BRAW and R3D needs its proxies)` : ""}.`,
};

const hundredths = (x: number) => Math.round(x * 100) / 100;
const firstWord = (label: string) => label.trim().split(/\s+/)[0] ?? "";

/** What an analysis adds: keywords, and the shot list a clip without one gets. */
export function fromAnalysis(a: FootageAnalysis) {
  const shots = a.shots ?? [];
  const words: string[] = [];
  for (const s of shots) {
    if (s.motion) words.push(s.motion);
    for (const [label] of s.labels ?? []) words.push(firstWord(label));
  }
  if (a.highFrameRate) words.push("high frame rate");
  if (a.clipped) words.push("clipped sound");
  const list = shots.map((s) => {
    const labels = (s.labels ?? []).slice(0, 4).map(([l]) => l).join(", ");
    const text = [s.motion ?? "", labels].filter(Boolean).join(" · ") || "shot";
    return { start: hundredths(s.start), end: hundredths(s.end), text };
  });
  return { keywords: onceEach(words), shots: list };
}

export async function findShots(client: { list: KeywordList; mode: "suggest" | "strict" } | null): Promise<void> {
  const clips = lists.value.files.filter((f) => isClip(f) && !(f as { audioOnly?: boolean }).audioOnly);
  const go = busyInThisJob();
  await go(SHOT_TEXTS.busy, async (task) => {
    let found = 0;
    let unreadable = 0;
    const words = client?.list.preferred.slice(0, 300) ?? [];
    for (const [i, c] of clips.entries()) {
      if (task.shouldStop()) break;
      try {
        const [row] = (await commandClient.senseShots([{ path: c.path, duration: (c as { durationSec?: number }).durationSec ?? 0 }], words)) as { shots?: FootageAnalysis; error?: string }[];
        if (row?.error || !row?.shots) {
          unreadable++;
          logActivity(SHOT_TEXTS.noList(baseName(c.path), row?.error ?? "no answer"), "warn");
        } else {
          const got = fromAnalysis(row.shots);
          changeKeywords((d) => {
            const old = (d.tags[c.path] as TagRecord | undefined) ?? { keywords: [], caption: "", approved: false, written: false };
            let kw = onceEach([...old.keywords, ...got.keywords]);
            if (client) kw = applyKeywordList(kw, client.list, client.mode);
            const fresh = kw.some((w) => !old.keywords.some((o) => o.toLowerCase() === w.toLowerCase()));
            const next: TagRecord = { ...old, keywords: kw };
            if (!old.shots?.length) next.shots = got.shots;
            if (fresh) { next.approved = false; next.written = false; }
            d.tags[c.path] = next;
          }, { tags: [c.path] });
          found++;
        }
      } catch (e) {
        logActivity(SHOT_TEXTS.failed(baseName(c.path), errorText(e)), "error");
      }
      task.progress(i + 1, clips.length);
    }
    logActivity(SHOT_TEXTS.done(found, clips.length, unreadable));
  });
}
