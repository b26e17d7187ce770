// The job's log of what left this computer is kept by the program, which sends: it notes each
// request before sending it and its outcome when known. The page still writes its own entry when
// an answer reaches it (with the request's id); requests whose answers reached no page (a reload,
// a crash, a closed window) are taken from the program's notes, so the log counts every request.
import { commandClient, type ProgramSentEntry, type SentNote } from "../../client/commands";
import { errorText } from "../../client/errors";
import { logActivity } from "../../shell/activity";
import { appFiles } from "../../shell/settings";
import { change, jobPath, state } from "../store";
import type { SentLogEntry } from "./rules";

export const SENT_LOG_TEXTS = {
  noAnswer: "Sent; no answer reached this page (it was reloaded or closed, or Mavikord stopped, while the request ran).",
  couldNotRead: (e: string) => `Couldn't read Mavikord's own log of what left this computer: ${e}`,
};

type Facts = Omit<SentLogEntry, "result" | "ok" | "tokens" | "at" | "tier" | "confidential" | "endpoint" | "id" | "byProgram">;

const newId = () =>
  typeof crypto !== "undefined" && typeof crypto.randomUUID === "function"
    ? crypto.randomUUID()
    : `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 12)}`;

/** A request about to be made: its id and the note the program logs before sending (none without a job file). */
export function noteRequest(facts: Facts): { id: string; note: SentNote | null } {
  const id = newId();
  const jobFile = jobPath.peek();
  const entry = { ...facts, tier: appFiles.geminiTier.value.peek().tier, confidential: state.peek().confidential };
  return { id, note: jobFile ? { id, jobFile, entry } : null };
}

// The facts a program's note may give back, and of which kind: anything else it holds is left out.
const FACT_KINDS: [keyof SentLogEntry, "string" | "number" | "boolean"][] = [
  ["kind", "string"], ["file", "string"], ["model", "string"], ["images", "number"], ["maxPx", "number"], ["audioMin", "number"],
  ["position", "string"], ["placeSent", "boolean"], ["timeSent", "boolean"], ["speechSent", "boolean"], ["promptVersion", "string"],
  ["tier", "string"], ["confidential", "boolean"],
];

function entryOf(n: ProgramSentEntry): SentLogEntry {
  const e: Record<string, unknown> = {};
  for (const [key, kind] of FACT_KINDS) if (typeof n[key] === kind) e[key] = n[key];
  if (n.answered && n.tokens && typeof n.tokens === "object") e.tokens = n.tokens;
  return {
    ...(e as Partial<SentLogEntry>), images: (e.images as number) ?? 0, maxPx: (e.maxPx as number) ?? 0, audioMin: (e.audioMin as number) ?? 0,
    result: n.answered ? String(n.result ?? "") : SENT_LOG_TEXTS.noAnswer, ok: n.answered ? n.ok === true : false,
    at: n.at, endpoint: n.endpoint, id: n.id, byProgram: n.answered ? "answered" : "pending",
  } as SentLogEntry;
}

/**
 * The log with the program's notes in it: a request the page has no entry for is added, and an
 * entry taken earlier from a note still waiting for its answer is brought up to date. The page's
 * own entries stay as they are. Null when nothing changes.
 */
export function withProgramNotes(log: readonly SentLogEntry[], notes: readonly ProgramSentEntry[]): SentLogEntry[] | null {
  const at = new Map<string, number>();
  log.forEach((e, i) => e.id && at.set(e.id, i));
  let out: SentLogEntry[] | null = null;
  for (const n of notes) {
    if (!n || typeof n.id !== "string") continue;
    const i = at.get(n.id);
    const held = i === undefined ? undefined : (out ?? log)[i];
    if (held && (held.byProgram !== "pending" || !n.answered)) continue;
    out ??= [...log];
    if (i === undefined) {
      at.set(n.id, out.length);
      out.push(entryOf(n));
    } else out[i] = entryOf(n);
  }
  return out;
}

/** The log with the page's entry for a request in it: in place of one taken from the program's note, else at the end. */
export function withPageEntry(log: readonly SentLogEntry[], entry: SentLogEntry): SentLogEntry[] {
  const i = entry.id ? log.findIndex((e) => e.id === entry.id && e.byProgram) : -1;
  return i < 0 ? [...log, entry] : [...log.slice(0, i), entry, ...log.slice(i + 1)];
}

/** Takes the program's notes of the open job into its log. */
export async function settleSentLog(): Promise<void> {
  const jobFile = jobPath.peek();
  if (!jobFile) return;
  let notes: ProgramSentEntry[];
  try {
    notes = await commandClient.sentLogRead(jobFile);
  } catch (e) {
    logActivity(SENT_LOG_TEXTS.couldNotRead(typeof e === "string" ? e : errorText(e)), "warn");
    return;
  }
  if (jobPath.peek() !== jobFile || !Array.isArray(notes)) return;
  const next = withProgramNotes(state.peek().sentLog as unknown as SentLogEntry[], notes);
  if (next) change((st) => void (st.sentLog = next as never[]));
}
