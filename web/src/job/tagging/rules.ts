// The tagging step's rules without any call: keyword normal forms, the region and tier checks,
// what one request may carry, the records a run leaves, and the log of what left the computer.
import { type Cell, textCell } from "../../delivery/csv";
import { fnv1a } from "../../delivery/readers/gpxWriter";
import type { Position } from "../places/named";

export const DEFAULT_MODEL = "gemini-2.5-flash";
export const TAG_WORKERS = 3;

/** The tagging button as it reads for the `n` previews owed: "remaining" once the job has any tag record. */
export const tagButtonText = (n: number, anyTagged: boolean) => (anyTagged ? `Tag ${n} remaining previews` : `Tag ${n} previews`);

// --- keywords ---

/** The form two keywords are compared by: "Berries" and "berry" are one word, "bus" and "glass" keep their s. */
export function keywordKey(word: string): string {
  let w = word.normalize("NFC").trim().replace(/\s+/g, " ").toLowerCase();
  if (w.length > 4 && w.endsWith("ies")) w = `${w.slice(0, -3)}y`;
  else if (w.length > 4 && /(ches|shes|sses|xes)$/.test(w)) w = w.slice(0, -2);
  else if (w.length > 3 && w.endsWith("s") && !/[su]s$/.test(w)) w = w.slice(0, -1);
  return w;
}

const tidy = (w: string) => w.trim().replace(/\s+/g, " ");

/** Trimmed, blank ones dropped, each once case-insensitively (the first spelling wins). */
export function onceEach(words: readonly string[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const raw of words) {
    const w = tidy(raw);
    if (!w || seen.has(w.toLowerCase())) continue;
    seen.add(w.toLowerCase());
    out.push(w);
  }
  return out;
}

// --- the region and the tier ---

const EUROPE_OUTSIDE = new Set([
  "Moscow", "Istanbul", "Minsk", "Kyiv", "Kiev", "Belgrade", "Sarajevo", "Skopje", "Podgorica", "Tirane", "Chisinau",
  "Simferopol", "Kaliningrad", "Samara", "Volgograd", "Saratov", "Ulyanovsk", "Astrakhan", "Kirov", "Uzhgorod", "Zaporozhye",
].map((c) => `Europe/${c}`));

// EEA, Swiss and British land whose zone isn't named after Europe: the islands and outermost
// regions, and Cyprus's and Spain's zones filed under Asia and Africa, and Saint-Martin.
const OUTSIDE_EUROPE_NAMES = new Set([
  "Atlantic/Canary", "Atlantic/Madeira", "Atlantic/Azores", "Atlantic/Reykjavik", "Atlantic/Faroe", "Atlantic/Faeroe",
  "Indian/Reunion", "Indian/Mayotte", "America/Martinique", "America/Guadeloupe", "America/Cayenne", "Arctic/Longyearbyen",
  "Asia/Nicosia", "Asia/Famagusta", "Africa/Ceuta", "America/Marigot",
]);

/** The computer's zone lies where Google allows only paid keys for an app like this one. */
export function paidOnlyRegion(zone: string): boolean {
  if (zone.startsWith("Europe/")) return !EUROPE_OUTSIDE.has(zone);
  return OUTSIDE_EUROPE_NAMES.has(zone);
}

export const computerZone = () => {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone ?? "";
  } catch {
    return "";
  }
};

export type Tier = "unknown" | "free" | "paid";

export const TIER_TEXTS = {
  confidential: "This is a confidential job and the Gemini key isn't confirmed as a paid one. Google's free tier may use what's sent to improve its products and lets its reviewers read it. Set up a key in a Google Cloud project with billing on, confirm it under Gemini key, or choose keywords on this computer.",
  regionFree: "This key is on Google's free tier. Google's terms allow only Paid Services for apps like Mavikord used in the EEA, Switzerland or the UK (your computer's region looks like one of those). Set up a key in a Google Cloud project with billing on and confirm it under Gemini key.",
  regionUnknown: "The Gemini key isn't confirmed as a paid one. Google's terms allow only Paid Services for apps like Mavikord used in the EEA, Switzerland or the UK (your computer's region looks like one of those). Confirm the key under Gemini key once it's in a Google Cloud project with billing on.",
  warnFree: "This Gemini key is on Google's free tier: Google may use what's sent to improve its products and its reviewers may read it. Fine for your own work; for a client's shoot, use a paid key (Gemini key settings).",
  warnUnknown: "The Gemini key isn't confirmed as paid. On the free tier Google may use what's sent to improve its products; for a client's shoot, use a key in a Google Cloud project with billing on and confirm it under Gemini key.",
  freeNote: "A quota error named the free tier.",
};

/** Whether anything may be sent to Gemini: allowed, allowed with a warning, or blocked with why. */
export function tierCheck(tier: Tier, zone: string, confidential: boolean): { block?: string; warn?: string } {
  if (tier === "paid") return {};
  if (confidential) return { block: TIER_TEXTS.confidential };
  const region = paidOnlyRegion(zone);
  if (region) return { block: tier === "free" ? TIER_TEXTS.regionFree : TIER_TEXTS.regionUnknown };
  return { warn: tier === "free" ? TIER_TEXTS.warnFree : TIER_TEXTS.warnUnknown };
}

/** A used-up quota that names the free tier marks the key as a free one (by the failure's kind). */
export const namesFreeTier = (kind: string) => kind === "dailyLimitFreeTier";

// --- sources ---

export type Source = "auto" | "local" | "gemini" | "both";

export function effectiveSource(source: Source, keySaved: boolean, engine: string | null): Exclude<Source, "auto"> {
  if (source !== "auto") return source;
  return keySaved || !engine ? "gemini" : "local";
}

export const usesGemini = (s: Exclude<Source, "auto">) => s === "gemini" || s === "both";
export const usesEngine = (s: Exclude<Source, "auto">) => s === "local" || s === "both";

// --- instructions ---

export const GENERAL_PRESET = [
  "You are cataloguing photographs for a professional photographer's archive.",
  "Return 8 to 20 short keywords covering what is actually visible: the subject, people and their roles or activities, objects and equipment, the setting and landscape, weather and light, and shot type (for example aerial, close-up, wide, portrait).",
  "Use the GPS position only to help tell places apart. Do not add place names unless they are unmistakable in the picture.",
  "Never guess. Leave a subject out rather than name it wrongly.",
  "Also return a one-sentence factual caption.",
].join("\n");

export const NATURE_PRESET = [
  "You are cataloguing photographs for a professional wildlife and natural history photographer's archive.",
  "Return 8 to 20 short keywords covering what is actually visible: species (common name, plus the scientific name only if you are confident), behaviour, habitat and landscape, weather and light, and shot type (for example aerial, close-up, wide).",
  "Use the GPS position only to help tell similar species apart. Do not add place names unless they are unmistakable in the picture.",
  "Never guess. Leave a subject out rather than name it wrongly.",
  "Also return a one-sentence factual caption.",
].join("\n");

/** The version of the instructions sent: FNV-1a 32 over the text's UTF-16 code units. */
export const promptVersion = (text: string) => fnv1a(text);

export interface TagRecord {
  keywords: string[];
  caption: string;
  headline?: string;
  shots?: { start: number; end: number; text: string }[];
  rating?: number;
  ratingSaved?: number;
  approved: boolean;
  written: boolean;
  writtenKeywords?: string[];
  writtenPeople?: string[];
  error?: string;
  /** Keywords given by hand (a bulk edit) to a file no tagger has answered for: the file is
   * still owed to a tagging run, whose words then join these, and no AI word is in it yet. */
  byHand?: boolean;
}

/** Keywords of approved, unfailed records used on at least two files, most used first, at most 80. */
export function jobVocabulary(tags: Record<string, Partial<TagRecord>>): string[] {
  const counts = new Map<string, { word: string; n: number }>();
  for (const t of Object.values(tags)) {
    if (!t?.approved || t.error) continue;
    const seen = new Set<string>();
    for (const w of onceEach(t.keywords ?? [])) {
      const k = w.toLowerCase();
      if (seen.has(k)) continue;
      seen.add(k);
      const c = counts.get(k) ?? { word: w, n: 0 };
      c.n++;
      counts.set(k, c);
    }
  }
  return [...counts.values()].filter((c) => c.n >= 2).sort((a, b) => b.n - a.n).slice(0, 80).map((c) => c.word);
}

/** The instructions as sent: the text, the job's own words, then the client's list. */
export function instructionsSent(instructions: string, vocabulary: string[], clientListText: string | null): string {
  let out = instructions;
  if (vocabulary.length) out += `\nWhere they fit what you see, reuse these keywords already used in this job, spelt exactly like this: ${vocabulary.join(", ")}. Add new ones only for things they don't cover.`;
  if (clientListText) out += `\n${clientListText}`;
  return out;
}

// --- one request ---

export interface TagFileFacts {
  /** The clip's frames, else the preview. */
  pictures: string[];
  durationSec?: number;
  clip: boolean;
  captured: string | null;
  /** The protected position: rounded or none for a sensitive file. */
  position: Position | null;
  sensitive: boolean;
  /** [pin, named place, group location, city, region, country]. */
  placeParts: string[];
  speechSummary: string | null;
}

export function frameTimes(n: number, durationSec: number | undefined): number[] | null {
  if (n < 2 || !durationSec || durationSec <= 0) return null;
  return Array.from({ length: n }, (_, i) => ((i + 0.5) / n) * durationSec);
}

/** The one object `tag_image` is given, and how the log describes it. */
export function tagRequest(f: TagFileFacts, model: string, prompt: string, confidential: boolean) {
  const position = confidential ? null : f.position;
  const parts = [...new Set(f.placeParts.map((p) => p.trim()).filter(Boolean))];
  const place = confidential || f.sensitive || !parts.length ? null : parts.join(", ");
  const captured = confidential ? null : f.captured;
  const speech = confidential || !f.speechSummary ? null : f.speechSummary;
  const times = f.clip ? frameTimes(f.pictures.length, f.durationSec) : null;
  const request: Record<string, unknown> = {
    previews: f.pictures, model, prompt,
    lat: position ? position.lat : null, lon: position ? position.lon : null,
    captured, place, speech,
  };
  if (times) {
    request.frameTimes = times;
    request.durationSec = f.durationSec;
  }
  return {
    request,
    sent: {
      position: (!position ? "none" : f.sensitive ? "rounded" : "exact") as "none" | "rounded" | "exact",
      placeSent: place !== null, timeSent: captured !== null, speechSent: speech !== null, frames: times !== null,
    },
  };
}

// --- the records a run leaves ---

export interface TagAnswer {
  keywords?: string[];
  caption?: string;
  headline?: string;
  shots?: TagRecord["shots"];
  usage?: { promptTokens?: number; candidatesTokens?: number; totalTokens?: number };
}

/**
 * The stars and what was saved before, kept through every retag and failure: the record's own,
 * else the picks given before there was a record.
 */
function kept(old: Partial<TagRecord> | undefined, pick: number | undefined, pickSaved: number | undefined) {
  const out: Partial<TagRecord> = {};
  const rating = old ? old.rating : pick;
  const ratingSaved = old ? old.ratingSaved : pickSaved;
  if (rating !== undefined) out.rating = rating;
  if (ratingSaved !== undefined) out.ratingSaved = ratingSaved;
  if (old?.writtenKeywords) out.writtenKeywords = old.writtenKeywords;
  if (old?.writtenPeople) out.writtenPeople = old.writtenPeople;
  return out;
}

export function taggedRecord(
  old: Partial<TagRecord> | undefined, pick: number | undefined, pickSaved: number | undefined,
  keywords: string[], answer: TagAnswer | null, framesSent: boolean,
): TagRecord {
  const base = { ...kept(undefined, pick, pickSaved), ...(old ?? {}) } as Partial<TagRecord>;
  delete base.error;
  delete base.byHand;
  // Words the user gave by hand before any tagger ran stay, ahead of the tagger's.
  if (old?.byHand) keywords = onceEach([...(old.keywords ?? []), ...keywords]);
  const headline = answer?.headline?.trim() ? answer.headline : old?.headline;
  const shots = framesSent && answer?.shots ? answer.shots : old?.shots;
  const out: TagRecord = {
    ...base,
    keywords,
    caption: answer ? (answer.caption ?? "") : (old?.caption ?? ""),
    approved: false,
    written: false,
  };
  if (headline !== undefined) out.headline = headline;
  else delete out.headline;
  if (shots !== undefined) out.shots = shots;
  else delete out.shots;
  return out;
}

/** A file that couldn't be tagged: no words, but its stars and what this program saved into it stay. */
export function failedRecord(old: Partial<TagRecord> | undefined, pick: number | undefined, pickSaved: number | undefined, error: string): TagRecord {
  return { keywords: [], caption: "", approved: false, written: false, ...kept(old, pick, pickSaved), error };
}

/** A file's stars: its record's (a failed one's too) once given there, else its pick. */
export const starsOf = (tag: Partial<TagRecord> | undefined, pick: number | undefined) =>
  typeof tag?.rating === "number" ? tag.rating : (pick ?? 0);

/** Sets stars where `starsOf` reads them; answers which of the two maps changed. */
export function setStars(path: string, n: number, tags: Record<string, unknown>, picks: Record<string, number>): "tags" | "picks" {
  const tag = tags[path] as Partial<TagRecord> | undefined;
  if (tag) {
    tags[path] = { ...tag, rating: n };
    return "tags";
  }
  picks[path] = n;
  return "picks";
}

/** The failure kinds after which nothing more is sent on this run: the key's daily quota is used up, or Google refused the key. */
export const STOPPING_KINDS = ["dailyLimit", "dailyLimitFreeTier", "keyRefused"];
export const isStopping = (kind: string) => STOPPING_KINDS.includes(kind);

// --- the log of what left the computer ---

export interface SentLogEntry {
  kind: "tag" | "prompt" | "transcribe";
  file?: string;
  model: string;
  images: number;
  maxPx: number;
  audioMin: number;
  position: "none" | "rounded" | "exact";
  placeSent: boolean;
  timeSent: boolean;
  speechSent: boolean;
  promptVersion: string;
  tokens?: { prompt: number; candidates: number; total: number };
  result: string;
  ok: boolean;
  at?: string;
  tier?: Tier;
  confidential?: boolean;
  endpoint?: string;
  /** The request's id, which the program's own log of it carries too. */
  id?: string;
  /** Set on an entry taken from the program's log: "pending" while no outcome was noted there. */
  byProgram?: "answered" | "pending";
}

export const tokensOf = (u: TagAnswer["usage"] | undefined) =>
  u && (u.promptTokens !== undefined || u.totalTokens !== undefined)
    ? { prompt: u.promptTokens ?? 0, candidates: u.candidatesTokens ?? 0, total: u.totalTokens ?? 0 }
    : undefined;

export const tagResultText = (a: TagAnswer, keywords: number) =>
  `${keywords} keywords, caption ${(a.caption ?? "").length} chars${a.shots?.length ? `, ${a.shots.length} shots` : ""}`;

export const SENT_LOG_COLUMNS = [
  "at", "kind", "file", "model", "endpoint", "images", "maxPx", "audioMin", "position", "placeSent", "timeSent", "speechSent",
  "promptVersion", "promptTokens", "candidatesTokens", "totalTokens", "ok", "result", "tier", "confidential",
] as const;

// Text that came from outside (file names, the model's answers) is made plain so a spreadsheet
// never runs it; the program's own numbers and flags go as they are.
export const sentLogRows = (log: readonly SentLogEntry[]): Cell[][] =>
  log.map((e) => [
    e.at ?? "", e.kind, textCell(e.file), textCell(e.model), e.endpoint ?? "", e.images, e.maxPx, e.audioMin, e.position,
    String(e.placeSent), String(e.timeSent), String(e.speechSent), e.promptVersion, e.tokens?.prompt ?? null,
    e.tokens?.candidates ?? null, e.tokens?.total ?? null, String(e.ok), textCell(e.result), e.tier ?? "",
    String(e.confidential ?? false),
  ]);

export function sentLogSummary(log: readonly SentLogEntry[]): string {
  if (!log.length) return "What left this computer for this job: nothing yet.";
  const tokens = log.reduce((n, e) => n + (e.tokens?.total ?? 0), 0);
  const versions = [...new Set(log.map((e) => e.promptVersion))];
  const calls = `${log.length} Gemini call${log.length === 1 ? "" : "s"}`;
  return `What left this computer for this job: ${calls}, ${tokens.toLocaleString("en-GB")} tokens, ${versions.length === 1 ? `prompt version ${versions[0]}` : `${versions.length} versions`}.`;
}
