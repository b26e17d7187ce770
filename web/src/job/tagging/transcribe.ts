// Speech in clips written out by Gemini, one clip at a time, after the user agreed to send the
// sound; every request logged with what it carried.
import { commandClient } from "../../client/commands";
import { errorText, failureKind } from "../../client/errors";
import { askConfirm } from "../../client/native";
import { baseName } from "../../client/paths";
import { logActivity } from "../../shell/activity";
import { busyInThisJob } from "../jobTask";
import { isClip, type MediaRecord } from "../records";
import { change, changeKeywords, keywords, lists, state } from "../store";
import { appFiles } from "../../shell/settings";
import { geminiGate, GEMINI_HOST, keyStatus } from "./run";
import { isStopping, namesFreeTier, promptVersion, TIER_TEXTS, tokensOf, type SentLogEntry, type TagRecord } from "./rules";
import { noteRequest, settleSentLog, withPageEntry } from "./sentLog";

export const SPEECH_MAX_SEC = 2700;

export const TRANSCRIBE_TEXTS = {
  confidential: "This is a confidential job: clip sound isn't sent to Gemini. Switch the job's confidentiality off in Keywords & captions if transcripts are wanted.",
  ask: (n: number, m: number) => `Send the sound of ${n} clip${n === 1 ? "" : "s"} (about ${m} minutes) to Gemini to write out what's said? Each clip is one request; only the first 45 minutes of a clip are sent.`,
  busy: "Transcribing speech",
};

const hasSound = (f: MediaRecord) => isClip(f) && ((f as { hasAudio?: boolean }).hasAudio !== false || !!(f as { audioOnly?: boolean }).audioOnly);
const secondsOf = (f: MediaRecord) => Math.min((f as { durationSec?: number }).durationSec ?? 0, SPEECH_MAX_SEC);

/** The clips with sound, not left out, without a transcript yet. */
export const clipsToTranscribe = () => lists.value.files.filter((f) => hasSound(f) && !(f.path in keywords.value.transcripts));

export async function transcribeClips(): Promise<number | null> {
  if (!keyStatus.value.saved) return null;
  if (state.value.confidential) {
    logActivity(TRANSCRIBE_TEXTS.confidential, "warn");
    return null;
  }
  if (geminiGate()) return null;
  const clips = clipsToTranscribe();
  if (!clips.length) return 0;
  const minutes = Math.round(clips.reduce((s, c) => s + secondsOf(c), 0) / 60);
  if (!(await askConfirm(TRANSCRIBE_TEXTS.ask(clips.length, minutes), { title: "Transcribe speech", kind: "info", okLabel: "Transcribe", cancelLabel: "Cancel" }))) return null;
  const go = busyInThisJob();
  return go(TRANSCRIBE_TEXTS.busy, async (task) => {
    let done = 0;
    const brief = keywords.value.brief.trim() ? keywords.value.brief : null;
    for (const [i, c] of clips.entries()) {
      if (task.shouldStop()) break;
      const s = state.value;
      const base = { kind: "transcribe" as const, file: baseName(c.path), model: s.model, images: 0, maxPx: 0, audioMin: Math.round(secondsOf(c) / 60), position: "none" as const, placeSent: false, timeSent: false, speechSent: true, promptVersion: promptVersion(brief ?? "") };
      const { id, note } = noteRequest(base);
      const log = (e: object) => change((st) => void (st.sentLog = withPageEntry(st.sentLog as unknown as SentLogEntry[], { ...base, ...e, id, at: new Date().toISOString(), tier: appFiles.geminiTier.value.value.tier, confidential: st.confidential, endpoint: GEMINI_HOST } as SentLogEntry) as never[]));
      try {
        const got = (await commandClient.transcribeClip(c.path, s.model, brief, note)) as { transcript?: string; summary?: string; usage?: Parameters<typeof tokensOf>[0] };
        const transcript = got?.transcript ?? "";
        const summary = got?.summary ?? "";
        changeKeywords((d) => {
          d.transcripts[c.path] = { transcript, summary };
          const t = d.tags[c.path] as TagRecord | undefined;
          if ((c as { audioOnly?: boolean }).audioOnly && summary && !t?.caption) d.tags[c.path] = { keywords: [], ...(t ?? {}), caption: summary, approved: false, written: false };
        }, { transcripts: [c.path], tags: [c.path] });
        log({ tokens: tokensOf(got?.usage), result: `transcript ${transcript.length} chars, summary ${summary.length} chars`, ok: true });
        done++;
      } catch (e) {
        const msg = errorText(e);
        log({ result: msg, ok: false });
        logActivity(`${baseName(c.path)}: ${msg}`, "error");
        const kind = failureKind(e);
        if (namesFreeTier(kind) && appFiles.geminiTier.value.value.tier !== "free") await appFiles.geminiTier.save({ tier: "free", at: new Date().toISOString(), note: TIER_TEXTS.freeNote });
        if (isStopping(kind)) break;
      }
      task.progress(i + 1, clips.length);
    }
    await settleSentLog();
    return done;
  });
}
