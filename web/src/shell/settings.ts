// The shell's own app files and local-storage states, with their defaults.
import { AppFile, isObject, rawFile, type AppFileClient } from "./appFiles";

export type Media = "auto" | "stills" | "video" | "both";

export interface Prefs {
  asked: boolean;
  media: Media;
  start: "everything" | "essentials";
  features: Record<string, boolean>;
}

export const defaultPrefs = (): Prefs => ({ asked: false, media: "auto", start: "everything", features: {} });

const MEDIA: readonly string[] = ["auto", "stills", "video", "both"];

/** Laid over the defaults key by key; a key of the wrong kind keeps its default. */
export function parsePrefs(json: unknown): Prefs {
  if (!isObject(json)) throw new Error("not an object");
  const prefs = defaultPrefs();
  if (typeof json.asked === "boolean") prefs.asked = json.asked;
  if (typeof json.media === "string" && MEDIA.includes(json.media)) prefs.media = json.media as Media;
  if (json.start === "everything" || json.start === "essentials") prefs.start = json.start;
  if (isObject(json.features)) {
    for (const [id, on] of Object.entries(json.features)) if (typeof on === "boolean") prefs.features[id] = on;
  }
  return prefs;
}

export interface RecentJob {
  path: string;
  name: string;
  savedAt: string;
}

export const RECENT_JOBS_MAX = 8;

export function parseRecentJobs(json: unknown): RecentJob[] {
  if (!Array.isArray(json)) throw new Error("not a list");
  return json
    .filter(
      (e): e is RecentJob =>
        isObject(e) && typeof e.path === "string" && e.path !== "" && typeof e.name === "string" &&
        typeof e.savedAt === "string",
    )
    .map(({ path, name, savedAt }) => ({ path, name, savedAt }))
    .slice(0, RECENT_JOBS_MAX);
}

/** The new entry first, an older one for the same path dropped, at most eight kept. */
export function withRecentJob(list: RecentJob[], path: string, name: string, now: Date = new Date()): RecentJob[] {
  return [{ path, name, savedAt: now.toISOString() }, ...list.filter((e) => e.path !== path)].slice(0, RECENT_JOBS_MAX);
}

export interface UpdateSkip {
  version: string;
}

export const parseUpdateSkip = (json: unknown): UpdateSkip => {
  if (!isObject(json) || typeof json.version !== "string") throw new Error("no version");
  return { version: json.version };
};

export interface GeminiTier {
  tier: "unknown" | "free" | "paid";
  at: string;
  note?: string;
}

export const defaultGeminiTier = (): GeminiTier => ({ tier: "unknown", at: "" });

export function parseGeminiTier(json: unknown): GeminiTier {
  if (!isObject(json)) throw new Error("not an object");
  const tier = json.tier === "free" || json.tier === "paid" ? json.tier : "unknown";
  const out: GeminiTier = { tier, at: typeof json.at === "string" ? json.at : "" };
  if (typeof json.note === "string") out.note = json.note;
  return out;
}

export interface KeywordSettings {
  source: "auto" | "local" | "gemini" | "both";
  min: number;
}

export const defaultKeywordSettings = (): KeywordSettings => ({ source: "auto", min: 0.3 });

export function parseKeywordSettings(json: unknown): KeywordSettings {
  if (!isObject(json)) throw new Error("not an object");
  const out = defaultKeywordSettings();
  if (json.source === "auto" || json.source === "local" || json.source === "gemini" || json.source === "both") {
    out.source = json.source;
  }
  if (typeof json.min === "number" && json.min > 0 && json.min < 1) out.min = json.min;
  return out;
}

/** Every app file the page root reads at start, created once per page instance. */
export function makeAppFiles(client?: AppFileClient) {
  return {
    prefs: new AppFile("prefs.json", defaultPrefs, parsePrefs, 1, client),
    recentJobs: new AppFile<RecentJob[]>("recent-jobs.json", () => [], parseRecentJobs, 0, client),
    updateSkip: new AppFile<UpdateSkip | null>("update-skip.json", () => null, parseUpdateSkip, 0, client),
    geminiTier: new AppFile("gemini-tier.json", defaultGeminiTier, parseGeminiTier, 0, client),
    keywords: new AppFile("keywords.json", defaultKeywordSettings, parseKeywordSettings, 0, client),
    offloadSetup: rawFile("offload-setup.json", 1, client),
    offshoot: rawFile("offshoot.json", 0, client),
    credits: rawFile("credits.json", 2, client),
    placesCache: rawFile("places-cache.json", 0, client),
    clients: rawFile("clients.json", 1, client),
    logMappings: rawFile("log-mappings.json", 1, client),
  };
}

export type AppFiles = ReturnType<typeof makeAppFiles>;

/** The files read at start, without waiting for one another. */
export const START_FILES: (keyof AppFiles)[] = [
  "prefs", "geminiTier", "keywords", "recentJobs", "offloadSetup", "offshoot", "credits", "placesCache",
  "clients", "logMappings",
];

export const appFiles: AppFiles = makeAppFiles();

// --- local storage ---

export interface TipsState {
  on: boolean;
  done: string[];
  shown: Record<string, number>;
  day: string;
  count: number;
}

export const TIPS_KEY = "mavikord.tips";
export const SHOOT_PACKS_RECENT_KEY = "shootPacksRecent";

export const defaultTips = (): TipsState => ({ on: true, done: [], shown: {}, day: "", count: 0 });

export function parseTips(text: string | null): TipsState {
  const out = defaultTips();
  if (!text) return out;
  let json: unknown;
  try {
    json = JSON.parse(text);
  } catch {
    return out;
  }
  if (!isObject(json)) return out;
  if (typeof json.on === "boolean") out.on = json.on;
  if (Array.isArray(json.done)) out.done = json.done.filter((d): d is string => typeof d === "string");
  if (isObject(json.shown)) {
    for (const [id, at] of Object.entries(json.shown)) if (typeof at === "number") out.shown[id] = at;
  }
  if (typeof json.day === "string") out.day = json.day;
  if (typeof json.count === "number" && Number.isFinite(json.count) && json.count >= 0) out.count = json.count;
  return out;
}

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export const loadTips = (): TipsState => parseTips(storage()?.getItem(TIPS_KEY) ?? null);

export function storeTips(state: TipsState): void {
  try {
    storage()?.setItem(TIPS_KEY, JSON.stringify(state));
  } catch {
    // a full or refused storage only costs the tips their memory
  }
}

export function loadRecentPacks(): string[] {
  try {
    const list = JSON.parse(storage()?.getItem(SHOOT_PACKS_RECENT_KEY) ?? "[]");
    return Array.isArray(list) ? list.filter((p): p is string => typeof p === "string").slice(0, 8) : [];
  } catch {
    return [];
  }
}

/** Newest first, without repeats, at most eight. */
export function rememberPack(path: string): string[] {
  const list = [path, ...loadRecentPacks().filter((p) => p !== path)].slice(0, 8);
  try {
    storage()?.setItem(SHOOT_PACKS_RECENT_KEY, JSON.stringify(list));
  } catch {
    // as above
  }
  return list;
}
