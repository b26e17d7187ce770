// Tagging the job's previews: the checks before anything is sent, three workers on one queue,
// each result applied to the latest records, and the log of every request that left.
import { computed, signal } from "@preact/signals";
import { commandClient } from "../../client/commands";
import { errorText, failureKind } from "../../client/errors";
import { unansweredKind } from "../../client/transport";
import { chooseSave } from "../../client/native";
import { baseName } from "../../client/paths";
import { csvTable } from "../../delivery/csv";
import { logActivity } from "../../shell/activity";
import { appFiles } from "../../shell/settings";
import { busyInThisJob } from "../jobTask";
import { namedPlaceOf, type NamedPlace } from "../places/named";
import { filePosition, protectedPosition, sensitivityOf, type PlaceWorld } from "../places/sensitive";
import { loadClientPresets, presets, sensitiveStills, world } from "../places/step";
import type { PreviewRecord } from "../previews/plan";
import { isClip, jpegTwins, type MediaRecord } from "../records";
import type { KeywordsDoc } from "../folders";
import { change, changeKeywords, jobPath, keywords, lists, name as jobName, state } from "../store";
import { applyKeywordList, keywordListText, parseKeywordList } from "./keywordList";
import { noteRequest, settleSentLog, withPageEntry } from "./sentLog";
import { noteRunStanding, pageGoing } from "./cutShort";
import {
  computerZone, effectiveSource, instructionsSent, isStopping, jobVocabulary, namesFreeTier, onceEach, promptVersion,
  SENT_LOG_COLUMNS, sentLogRows, sentLogSummary, tagRequest, tagResultText, taggedRecord, failedRecord, tierCheck, TIER_TEXTS, tokensOf,
  TAG_WORKERS, usesEngine, usesGemini, type SentLogEntry, type TagAnswer, type TagFileFacts, type TagRecord,
} from "./rules";

export const TAGGING_STEP = 6;
export const GEMINI_HOST = "generativelanguage.googleapis.com";

export const TAG_TEXTS = {
  busyGemini: "Asking Gemini",
  busyLocal: "Finding keywords on this computer",
  stopped: (e: string) => `Tagging stopped: ${e}`,
  stoppedLog: (text: string, d: number, n: number) =>
    `${text} Tagged ${d} of ${n}; ${n - d} not sent yet. Nothing is lost: "Tag remaining previews" carries on from here once the limit resets (Google resets free-tier daily limits at midnight Pacific time) or with another key.`,
  callout: (text: string) => `Tagging stopped. ${text}`,
  calloutMore: 'Files already tagged are kept. The rest are untouched; "Tag remaining previews" picks up from here when the limit resets, or after you change the key.',
  failed: (file: string, e: string) => `${file}: ${e}`,
  savedLog: (file: string) => `Saved the log of what left this computer: ${file}.`,
  couldNotSaveLog: (e: string) => `Couldn't save the log: ${e}`,
  sensitiveInFiles: (n: number) =>
    `${n} positioned still${n === 1 ? "" : "s"} became sensitive through the new keywords and still hold their exact position in the file. "Protect the photos now" in Credits & places writes the protected position into them.`,
  retagTitle: "Retag everything",
  /** The run's end when the program went away under it; the page's banner says what to do. */
  programGone: (d: number, n: number) => `Tagging stopped: Mavikord stopped answering. Tagged ${d} of ${n}; ${n - d} not sent yet.`,
  programGoneShort: "Mavikord stopped answering",
  /** Keywords chosen from this computer with no engine there: the model pack isn't installed. */
  needsModel: "Keywords on this computer need the on-device picture model, which isn't installed yet: download it under On-device picture model on this step (free, once).",
};

/** Whether the computer's engine exists: "picture model", the vision helper's version, or null. */
export const engine = signal<string | null>(null);
/** Whether a Gemini key is saved, and its ending. */
export const keyStatus = signal<{ saved: boolean; ending: string | null; label: string | null }>({ saved: false, ending: null, label: null });
/** The stopping error of the last run and the job it ran in, kept until the next run. */
const lastStop = signal<{ jobFile: string; job: string; text: string } | null>(null);
/** The stopping error of the last run, shown with its own job until the next run; another job opened doesn't show it. */
export const stoppedBy = computed(() => {
  const s = lastStop.value;
  return s && s.jobFile === jobPath.value && s.job === jobName.value ? s.text : null;
});
/** Why the last press sent nothing (the tier check's block), shown beside the button until the next press. */
export const blockedBy = signal<string | null>(null);
/** Stills a run made sensitive while they still hold their exact position; "Protect the photos now" is offered. */
export const madeSensitive = signal(0);

let warnedFor = "";

export async function refreshTaggingFacts(): Promise<void> {
  try {
    const v = await commandClient.visionVersion();
    engine.value = typeof v === "string" && v ? v : null;
  } catch {
    engine.value = null;
  }
  try {
    keyStatus.value = await commandClient.apiKeyStatus();
  } catch {
    keyStatus.value = { saved: false, ending: null, label: null };
  }
}

const sentence = (e: unknown) => (typeof e === "string" ? e : errorText(e));

/** The files a run takes: not sound only, with a preview, not a JPEG twin; all or the untagged and failed. */
export function taggingFiles(files: MediaRecord[], previews: Record<string, unknown>, tags: Record<string, unknown>, twins: Set<string>, all: boolean) {
  return files.filter((f) => {
    if ((f as { audioOnly?: boolean }).audioOnly || twins.has(f.path) || !(f.path in previews)) return false;
    if (all) return true;
    const t = tags[f.path] as Partial<TagRecord> | undefined;
    return !t || !!t.error || !!t.byHand;
  });
}

export function clientList() {
  const s = state.value;
  const preset = presets.value.find((p) => p.name.toLowerCase() === s.client.trim().toLowerCase());
  if (!preset?.vocabulary) return null;
  return { name: preset.name, list: parseKeywordList(preset.vocabulary.csv), mode: preset.vocabulary.mode };
}

function placeParts(f: MediaRecord, w: PlaceWorld): string[] {
  const pin = w.pinOf(f.path)?.name ?? "";
  const named = namedPlaceOf(f, w.places as NamedPlace[], w.pinOf, w.trackMatchOf)?.name ?? "";
  const g = w.groupOf(f.path);
  return [pin, named, g?.location ?? "", g?.city ?? "", g?.state ?? "", g?.country ?? ""];
}

export function factsOf(f: MediaRecord, rec: PreviewRecord, w: PlaceWorld, summary: string | null): TagFileFacts {
  return {
    pictures: rec.frames?.length ? rec.frames : [rec.preview],
    durationSec: isClip(f) ? (f as { durationSec?: number }).durationSec : undefined,
    clip: isClip(f),
    captured: f.captured ?? null,
    position: protectedPosition(f, w),
    sensitive: sensitivityOf(f, w) !== null,
    placeParts: placeParts(f, w),
    speechSummary: summary,
  };
}

function sentEntry(entry: SentLogEntry, endpoint: string | undefined) {
  const s = state.value;
  return { ...entry, at: new Date().toISOString(), tier: appFiles.geminiTier.value.value.tier, confidential: s.confidential, endpoint: endpoint || GEMINI_HOST };
}

// Results of the three workers land together, a few times a second: each landing copies the
// job's records and the log whole and draws the step again, which for a 900-preview job cost
// more than the requests themselves (the page took 1.44 × as long as the same requests sent
// without it; landing together, 1.06 ×). Each edit is still a function applied to the records
// as they are when it lands, so nothing typed meanwhile is lost.
const LANDING_MS = 250;

function landing(landed: () => void) {
  const edits: ((d: KeywordsDoc) => void)[] = [];
  const paths: string[] = [];
  const sent: ReturnType<typeof sentEntry>[] = [];
  /** The records of the run's answers as they landed, by path, for a page that goes before they are written. */
  const taken: Record<string, unknown> = {};
  let timer: ReturnType<typeof setTimeout> | null = null;
  const flush = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (edits.length) {
      const now = edits.splice(0);
      const at = paths.splice(0);
      changeKeywords((d) => { for (const e of now) e(d); }, { tags: at });
      const tags = keywords.peek().tags;
      for (const p of at) taken[p] = tags[p];
    }
    if (sent.length) {
      const now = sent.splice(0);
      change((st) => void (st.sentLog = now.reduce((log, e) => withPageEntry(log, e), st.sentLog as unknown as SentLogEntry[]) as never[]));
    }
    landed();
  };
  const soon = () => void (timer ??= setTimeout(flush, LANDING_MS));
  return {
    record(path: string, edit: (d: KeywordsDoc) => void) {
      edits.push(edit);
      paths.push(path);
      soon();
    },
    log(entry: SentLogEntry, endpoint: string | undefined) {
      sent.push(sentEntry(entry, endpoint));
      soon();
    },
    flush,
    taken,
  };
}

async function noteFreeTier(kind: string): Promise<void> {
  const t = appFiles.geminiTier;
  if (!namesFreeTier(kind) || t.value.value.tier === "free") return;
  await t.save({ tier: "free", at: new Date().toISOString(), note: TIER_TEXTS.freeNote });
}

/** The check before anything goes to Gemini: null to go on, or the block's text (shown and logged). */
export function geminiGate(): string | null {
  const check = tierCheck(appFiles.geminiTier.value.value.tier, computerZone(), state.value.confidential);
  if (check.block) {
    logActivity(check.block, "warn");
    return check.block;
  }
  if (check.warn && warnedFor !== jobName.value) {
    warnedFor = jobName.value;
    logActivity(check.warn, "warn");
  }
  return null;
}

export interface TagOutcome {
  done: number;
  total: number;
  stopped: string | null;
  blocked?: string;
}

/** Tags the files; `all` retags every preview (the caller asked first). */
export async function tagPreviews(all = false): Promise<TagOutcome | null> {
  const settings = appFiles.keywords.value.value;
  const source = effectiveSource(settings.source, keyStatus.value.saved, engine.value);
  const gemini = usesGemini(source);
  const local = usesEngine(source);
  if (gemini && !keyStatus.value.saved) return null;
  if (local && !engine.value) return null;
  const instructions = keywords.value.prompt;
  if (gemini && !instructions.trim()) return null;
  blockedBy.value = null;
  if (gemini) {
    const block = geminiGate();
    if (block) {
      blockedBy.value = block;
      return { done: 0, total: 0, stopped: null, blocked: block };
    }
  }
  const go = busyInThisJob();
  const sensitiveBefore = new Set(sensitiveStills().map((f) => f.path));
  const out = await go(gemini ? TAG_TEXTS.busyGemini : TAG_TEXTS.busyLocal, async (task) => {
    const s = state.value;
    const twins = new Set(jpegTwins(lists.value.all));
    const queue = taggingFiles(lists.value.files, keywords.value.previews, keywords.value.tags, twins, all);
    const total = queue.length;
    await loadClientPresets();
    const list = clientList();
    const vocab = jobVocabulary(keywords.value.tags as Record<string, Partial<TagRecord>>);
    const prompt = instructionsSent(instructions, vocab, list ? keywordListText(list.list, list.mode) : null);
    const version = promptVersion(prompt);
    const words = [...(list?.list.preferred.slice(0, 300) ?? []), ...vocab];
    let done = 0;
    let stopping: string | null = null;
    // A call that got no answer at all because the page is being left or the program is gone:
    // that is no file's failure. The run ends there, keeping where it stood for the next page.
    // A call that got none while the program is still there failed as any other, and the run
    // carries on with the next file.
    let cut: "gone" | "page-left" | null = null;
    const endsRun = (e: unknown) => {
      const kind = pageGoing() ? "page-left" : unansweredKind(e);
      return kind === "gone" || kind === "page-left" ? kind : null;
    };
    const hadTags = Object.keys(keywords.value.tags).length > 0;
    const w = world.value;
    // The progress moves with what has landed, so the count never runs ahead of the cards.
    // As the page goes, the answers taken in go with where the run stood: the keywords file
    // would have been written only a moment after they landed.
    const standing = (n: number) => ({
      job: jobName.value, jobFile: jobPath.peek(), done: n, total, tagged: hadTags,
      ...(pageGoing() || cut ? { tags: land.taken } : {}), ...(cut === "gone" && !pageGoing() ? { why: "stopped" as const } : {}),
    });
    const land = landing(() => {
      task.progress(done, total);
      noteRunStanding(standing(done));
    });
    noteRunStanding(total ? standing(0) : null);
    const leaving = () => land.flush();
    window.addEventListener("pagehide", leaving);

    const one = async (f: MediaRecord) => {
      const rec = keywords.value.previews[f.path] as PreviewRecord;
      const transcript = keywords.value.transcripts[f.path] as { summary?: string } | undefined;
      const facts = factsOf(f, rec, w, transcript?.summary?.trim() || null);
      let labels: string[] = [];
      let error: string | null = null;
      if (local) {
        try {
          const answer = await commandClient.visionClassify([{ path: f.path, images: facts.pictures }], settings.min, words);
          const row = answer?.[0];
          if (row?.error && !gemini) error = row.error;
          labels = (row?.labels ?? []).map((l) => l.label);
        } catch (e) {
          const ends = endsRun(e);
          if (ends) return void (cut ??= ends);
          if (!gemini) error = sentence(e);
        }
      }
      let answer: TagAnswer | null = null;
      let framesSent = false;
      if (gemini && !error) {
        const { request, sent } = tagRequest(facts, s.model, prompt, s.confidential);
        framesSent = sent.frames;
        const base = { kind: "tag" as const, file: baseName(f.path), model: s.model, images: facts.pictures.length, maxPx: s.maxPx, audioMin: 0, position: sent.position, placeSent: sent.placeSent, timeSent: sent.timeSent, speechSent: sent.speechSent, promptVersion: version };
        const { id, note } = noteRequest(base);
        try {
          const got = (await commandClient.tagImage({ ...request, sent: note })) as TagAnswer & { endpoint?: string };
          answer = got ?? {};
          const kw = onceEach(answer.keywords ?? []).length;
          land.log({ ...base, id, tokens: tokensOf(answer.usage), result: tagResultText(answer, kw), ok: true }, got?.endpoint);
        } catch (e) {
          // No answer (refused as the page unloads, or the program gone): the request may have
          // gone all the same, and the next page's log counts what the program sent.
          const ends = endsRun(e);
          if (ends) return void (cut ??= ends);
          error = sentence(e);
          land.log({ ...base, id, result: error, ok: false }, undefined);
          await noteFreeTier(failureKind(e));
          if (isStopping(failureKind(e))) {
            stopping ??= error;
            return;
          }
        }
      }
      const picks = state.value.picks;
      const picksSaved = state.value.picksSaved;
      if (error) {
        land.record(f.path, (d) => void (d.tags[f.path] = failedRecord(d.tags[f.path] as Partial<TagRecord> | undefined, picks[f.path], picksSaved[f.path], error!)));
        logActivity(TAG_TEXTS.failed(baseName(f.path), error), "error");
      } else {
        let kw = onceEach([...(answer?.keywords ?? []), ...labels]);
        if (list) kw = applyKeywordList(kw, list.list, list.mode);
        land.record(f.path, (d) => void (d.tags[f.path] = taggedRecord(d.tags[f.path] as Partial<TagRecord> | undefined, picks[f.path], picksSaved[f.path], kw, gemini ? answer : null, framesSent)));
      }
      done++;
    };

    const worker = async () => {
      for (;;) {
        if (stopping || cut || task.shouldStop() || pageGoing()) return;
        const f = queue.shift();
        if (!f) return;
        await one(f);
      }
    };
    try {
      await Promise.all(Array.from({ length: Math.min(TAG_WORKERS, Math.max(1, total)) }, worker));
    } catch (e) {
      logActivity(TAG_TEXTS.stopped(sentence(e)), "error");
    } finally {
      window.removeEventListener("pagehide", leaving);
      land.flush();
      // A page that is going keeps where the run stood, for the next page of this tab to say.
      if (!pageGoing() && !cut) noteRunStanding(null);
    }
    // Requests of an earlier page of this job that ran on after it went are counted too.
    await settleSentLog();
    lastStop.value = stopping ? { jobFile: jobPath.peek(), job: jobName.peek(), text: stopping } : null;
    if (stopping) logActivity(TAG_TEXTS.stoppedLog(stopping, done, total), "warn");
    if (cut === "gone") logActivity(TAG_TEXTS.programGone(done, total), "warn");
    if (done > 0) change((st) => void (st.done = [...new Set([...st.done, TAGGING_STEP])].sort((a, b) => a - b)));
    return { done, total, stopped: stopping ?? (cut === "gone" ? TAG_TEXTS.programGoneShort : null) };
  });
  afterRun(sensitiveBefore);
  return out;
}

/** Stills this run made sensitive still hold exact positions when the protection writes into files. */
function afterRun(before: Set<string>): void {
  const p = state.value.protection;
  if (!p.on || !p.inFiles) return void (madeSensitive.value = 0);
  const w = world.value;
  const fresh = sensitiveStills().filter((f) => !before.has(f.path) && filePosition(f, w));
  madeSensitive.value = fresh.length;
  if (fresh.length) logActivity(TAG_TEXTS.sensitiveInFiles(fresh.length), "warn");
}

// --- the log's file ---

export function sentLogText(fileName: string, log: readonly SentLogEntry[], job: string): string {
  if (/\.json$/i.test(fileName)) {
    return `${JSON.stringify({ job, summary: sentLogSummary(log), calls: log }, null, 2)}\n`;
  }
  return csvTable(SENT_LOG_COLUMNS, sentLogRows(log), false, "\n");
}

export async function saveSentLog(): Promise<void> {
  const options = {
    title: "Save the log of what left this computer",
    defaultPath: `${jobName.value} sent-log.csv`,
    filters: [{ name: "CSV", extensions: ["csv"] }, { name: "JSON", extensions: ["json"] }],
  };
  let path: string | null;
  try {
    path = await chooseSave(options);
  } catch (e) {
    // The browser bridge has no save dialog: the browser's own question asks for the path, as
    // the other saves of the page do; without it the button would do nothing at all.
    if (typeof window === "undefined" || typeof window.prompt !== "function") return logActivity(TAG_TEXTS.couldNotSaveLog(sentence(e)), "error");
    path = window.prompt(`${options.title}: ${sentence(e)}`, options.defaultPath)?.trim() || null;
  }
  if (!path) return;
  await settleSentLog();
  try {
    await commandClient.writeTextFile(path, sentLogText(path, state.value.sentLog as unknown as SentLogEntry[], jobName.value));
    logActivity(TAG_TEXTS.savedLog(baseName(path)));
  } catch (e) {
    logActivity(TAG_TEXTS.couldNotSaveLog(sentence(e)), "error");
  }
}
