// Client presets: a client's credits, instructions, keywords, crew and named places carried from
// job to job, kept in "clients.json" that every window shares.
import { SHARED_CREDIT_FIELDS, defaultCredits, type Credits } from "./credits";
import type { NamedPlace } from "./named";

export interface CrewMember {
  name: string;
  role: string;
}

export const CREW_ROLES = ["Photographer", "Camera operator", "Drone pilot", "Second shooter", "Assistant", "Sound", "Other"];

export const newCrewMember = (crew: readonly CrewMember[]): CrewMember =>
  ({ name: "", role: crew.length ? "Camera operator" : "Photographer" });

export interface ClientPreset {
  name: string;
  credits: Partial<Omit<Credits, "job">>;
  brief: string;
  prompt: string;
  promptFrom: string;
  keywords: string[];
  places: { name: string; lat: number; lon: number }[];
  savedAt: string;
  cameraCredit: Record<string, string>;
  crew: CrewMember[];
  captionDateline?: boolean;
  locationKeyword?: boolean;
  vocabulary?: { name: string; csv: string; mode: "suggest" | "strict" };
  brand?: { name: string; logo: string; accent: string; theme: "light" | "dark" };
  usesZarim?: true;
  namedPlaces: NamedPlace[];
}

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const same = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();
const list = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);
const str = (v: unknown) => (typeof v === "string" ? v : "");

/** The stored presets; entries without a name are dropped, other fields default. */
export function parsePresets(json: unknown): ClientPreset[] {
  if (!Array.isArray(json)) return [];
  const out: ClientPreset[] = [];
  for (const e of json) {
    if (!isObj(e) || typeof e.name !== "string" || !e.name.trim()) continue;
    out.push({
      ...e,
      name: e.name, credits: isObj(e.credits) ? (e.credits as ClientPreset["credits"]) : {}, brief: str(e.brief),
      prompt: str(e.prompt), promptFrom: str(e.promptFrom), keywords: list<string>(e.keywords).filter((k) => typeof k === "string"),
      places: list(e.places), savedAt: str(e.savedAt), cameraCredit: isObj(e.cameraCredit) ? (e.cameraCredit as Record<string, string>) : {},
      crew: list(e.crew), namedPlaces: list(e.namedPlaces),
    } as ClientPreset);
  }
  return out;
}

export const sortPresets = (l: ClientPreset[]) => [...l].sort((a, b) => a.name.localeCompare(b.name));
export const findPreset = (l: readonly ClientPreset[], name: string) => l.find((p) => same(p.name, name));

export type PresetChange = { save: ClientPreset } | { remove: string };

/**
 * "clients.json" as this window writes it: the list on disk now with only this change made, so
 * a preset another window saved meanwhile is kept.
 */
export function presetsAfter(onDisk: string | null, change: PresetChange): ClientPreset[] {
  let disk: ClientPreset[] = [];
  try {
    disk = onDisk ? parsePresets(JSON.parse(onDisk)) : [];
  } catch {
    disk = [];
  }
  const name = "save" in change ? change.save.name : change.remove;
  const rest = disk.filter((p) => !same(p.name, name));
  return sortPresets("save" in change ? [...rest, change.save] : rest);
}

export const presetsText = (l: ClientPreset[]) => JSON.stringify(l, null, 1);

/** What a job holds that a preset is made from or laid over. */
export interface PresetJob {
  credits: Credits;
  cameraCredit: Record<string, string>;
  crew: CrewMember[];
  captionDateline: boolean;
  locationKeyword: boolean;
  manifest: boolean;
  namedPlaces: NamedPlace[];
  pins: { name: string; lat: number; lon: number }[];
  brief: string;
  prompt: string;
  promptFrom: string;
}

const nonBlank = (m: Record<string, string>) => Object.fromEntries(Object.entries(m).filter(([, v]) => (v ?? "").trim() !== ""));
const notIn = <T extends { name: string }>(items: readonly T[], held: readonly { name: string }[]) =>
  items.filter((i) => !held.some((h) => same(h.name, i.name)));

export const KNOWN_PROMPT_ORIGINS = ["brief", "general", "nature", "edited"];

export interface PresetApplied {
  job: PresetJob;
  briefReplaced: boolean;
  /** The preset's instructions differ from the job's: the caller asks before taking them. */
  promptOffered: { prompt: string; promptFrom: string } | null;
  log: string;
}

/** A preset laid over the job: credits (the job reference stays), crew and places added by name. */
export function applyPreset(preset: ClientPreset, job: PresetJob): PresetApplied {
  const credits = { ...defaultCredits(), job: job.credits.job };
  for (const f of SHARED_CREDIT_FIELDS) if (typeof preset.credits[f] === "string") credits[f] = preset.credits[f] as string;
  const next: PresetJob = {
    ...job, credits,
    cameraCredit: { ...preset.cameraCredit, ...nonBlank(job.cameraCredit) },
    crew: [...job.crew, ...notIn(preset.crew.filter((c) => c.name.trim()), job.crew)],
    captionDateline: preset.captionDateline ?? job.captionDateline,
    locationKeyword: preset.locationKeyword ?? job.locationKeyword,
    manifest: !!preset.usesZarim,
    namedPlaces: [...job.namedPlaces, ...notIn(preset.namedPlaces, job.namedPlaces)],
  };
  const briefReplaced = preset.brief !== job.brief;
  if (briefReplaced) next.brief = preset.brief;
  const promptOffered = preset.prompt !== job.prompt
    ? { prompt: preset.prompt, promptFrom: KNOWN_PROMPT_ORIGINS.includes(preset.promptFrom) ? preset.promptFrom : "edited" }
    : null;
  const parts = ["credits"];
  if (briefReplaced) parts.push("shoot description");
  if (promptOffered) parts.push("tagging instructions");
  if (preset.places.length) parts.push(`${preset.places.length} named places for pins`);
  return { job: next, briefReplaced, promptOffered, log: `Using the "${preset.name}" client preset: ${parts.join(", ")}.` };
}

/** "Keywords for every file": split at commas, trimmed, without repeats. */
export const splitKeywords = (text: string) => {
  const out: string[] = [];
  for (const k of text.split(",").map((s) => s.trim())) if (k && !out.some((o) => same(o, k))) out.push(k);
  return out;
};

/** The preset this job saves under `name`, over the one of that name it replaces. */
export function presetFromJob(name: string, keywords: string[], job: PresetJob, existing: ClientPreset | undefined, now: Date = new Date()): ClientPreset {
  const credits: ClientPreset["credits"] = {};
  for (const f of SHARED_CREDIT_FIELDS) credits[f] = job.credits[f];
  const pins = job.pins.filter((p) => p.name.trim()).map((p) => ({ name: p.name, lat: p.lat, lon: p.lon }));
  const preset: ClientPreset = {
    name: name.trim(), credits, brief: job.brief, prompt: job.prompt, promptFrom: job.promptFrom, keywords,
    places: [...(existing?.places ?? []), ...notIn(pins, existing?.places ?? [])],
    savedAt: now.toISOString(),
    cameraCredit: { ...(existing?.cameraCredit ?? {}), ...nonBlank(job.cameraCredit) },
    crew: [...notIn(existing?.crew ?? [], job.crew), ...job.crew.filter((c) => c.name.trim())],
    captionDateline: job.captionDateline, locationKeyword: job.locationKeyword,
    namedPlaces: [...notIn(existing?.namedPlaces ?? [], job.namedPlaces), ...job.namedPlaces],
  };
  if (existing?.vocabulary) preset.vocabulary = existing.vocabulary;
  if (existing?.brand) preset.brand = existing.brand;
  if (existing?.usesZarim) preset.usesZarim = true;
  return preset;
}
