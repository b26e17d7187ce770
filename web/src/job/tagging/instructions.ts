// Gemini writes the tagging instructions from the shoot description: the step's button and the
// fast track both come here, and both learn whether it worked, since a blocked tier check or a
// failed request leaves the old instructions in place.
import { commandClient } from "../../client/commands";
import { errorText } from "../../client/errors";
import { logActivity } from "../../shell/activity";
import { appFiles } from "../../shell/settings";
import { change, changeKeywords, keywords, state } from "../store";
import { GEMINI_HOST, geminiGate } from "./run";
import { promptVersion, type SentLogEntry } from "./rules";
import { noteRequest, withPageEntry } from "./sentLog";

export const INSTRUCTION_TEXTS = {
  written: "Tagging instructions written from the shoot description.",
};

function logEntry(e: SentLogEntry): void {
  const s = state.value;
  const full = { ...e, at: new Date().toISOString(), tier: appFiles.geminiTier.value.value.tier, confidential: s.confidential, endpoint: GEMINI_HOST };
  change((st) => void (st.sentLog = withPageEntry(st.sentLog as unknown as SentLogEntry[], full) as never[]));
}

const setBrief = async (text: string) =>
  changeKeywords((d) => {
    d.prompt = text;
    d.promptFrom = "brief";
  });

/**
 * Asks Gemini for instructions written from the description and hands them to `apply` (which
 * may still ask before replacing hand-edited ones). Answers null once applied, else why not.
 */
export async function writeInstructionsFromBrief(apply: (text: string) => Promise<void> = setBrief): Promise<string | null> {
  const blocked = geminiGate();
  if (blocked) return blocked;
  const brief = keywords.value.brief;
  const model = state.value.model;
  const base = {
    kind: "prompt" as const, model, images: 0, maxPx: 0, audioMin: 0, position: "none" as const, placeSent: false, timeSent: false,
    speechSent: false, promptVersion: promptVersion(brief),
  };
  const { id, note } = noteRequest(base);
  try {
    const text = String(await commandClient.writePrompt(brief, model, note));
    await apply(text);
    logActivity(INSTRUCTION_TEXTS.written);
    logEntry({ ...base, id, result: `instructions ${text.length} chars`, ok: true });
    return null;
  } catch (e) {
    const msg = errorText(e);
    logEntry({ ...base, id, result: msg, ok: false });
    logActivity(msg, "error");
    return msg;
  }
}
