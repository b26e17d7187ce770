// Place names looked up online for every position, one request per grid cell and never faster
// than the service allows, and the place groups rebuilt from them.
import type { PlaceNames } from "../../client/commands";
import { namedPlaceAt, type PlaceFile, type Position } from "./named";
import { filePosition, protectedPosition, type PlaceGroup, type PlaceWorld } from "./sensitive";
import { plural } from "../../client/plural";

export const PLACE_STEP = 0.02;
export const PARK_STEP = 0.05;
export const PLACE_PAUSE_MS = 1100;
export const PARK_PAUSE_MS = 1000;

export interface PlacesCache {
  places: Record<string, PlaceNames>;
  parks: Record<string, string | null>;
}

export const emptyCache = (): PlacesCache => ({ places: {}, parks: {} });

/** "<round(lat / s)>:<round(lon / s)>". */
export const cellKey = (lat: number, lon: number, step: number) => `${Math.round(lat / step)}:${Math.round(lon / step)}`;

/** The grid point of a key: each coordinate the nearest multiple of the step. */
export function cellPoint(key: string, step: number): Position {
  const [a, b] = key.split(":").map(Number);
  const fix = (n: number) => Number((n * step).toFixed(6));
  return { lat: fix(a), lon: fix(b) };
}

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown) => (typeof v === "string" ? v : "");

/** A stored cache; anything unreadable in it is dropped rather than trusted. */
export function parseCache(json: unknown): PlacesCache {
  const out = emptyCache();
  if (!isObj(json)) return out;
  if (isObj(json.places)) {
    for (const [k, v] of Object.entries(json.places)) {
      if (isObj(v)) out.places[k] = { country: text(v.country), countryCode: text(v.countryCode), state: text(v.state), city: text(v.city) };
    }
  }
  if (isObj(json.parks)) {
    for (const [k, v] of Object.entries(json.parks)) if (typeof v === "string" || v === null) out.parks[k] = v;
  }
  return out;
}

/** The cache file as this window writes it: what is on disk now joined with what it has. */
export function cacheFileText(onDisk: string | null, mine: PlacesCache): string {
  let disk = emptyCache();
  try {
    if (onDisk) disk = parseCache(JSON.parse(onDisk));
  } catch {
    // An unreadable cache is replaced.
  }
  return JSON.stringify({ places: { ...disk.places, ...mine.places }, parks: { ...disk.parks, ...mine.parks } });
}

export interface LookupFile extends PlaceFile {
  fileName: string;
}

export interface LookupPlan {
  placeKeys: string[];
  parkKeys: string[];
  /** The file that first needed each key, for naming it in a failure. */
  firstFile: Map<string, string>;
  /** Files that have a position but may not send it (sensitive, "remove" mode). */
  withheld: number;
}

/** Which cells still need a lookup; a file whose position may not leave the job sends nothing. */
export function planLookups(files: readonly LookupFile[], world: PlaceWorld, cache: PlacesCache, parks: boolean): LookupPlan {
  const plan: LookupPlan = { placeKeys: [], parkKeys: [], firstFile: new Map(), withheld: 0 };
  const queued = new Set<string>();
  for (const f of files) {
    if (!filePosition(f, world)) continue;
    const at = protectedPosition(f, world);
    if (!at) {
      plan.withheld++;
      continue;
    }
    const pk = cellKey(at.lat, at.lon, PLACE_STEP);
    if (!(pk in cache.places) && !queued.has(`p${pk}`)) {
      queued.add(`p${pk}`);
      plan.placeKeys.push(pk);
      plan.firstFile.set(`p${pk}`, f.fileName);
    }
    if (parks) {
      const kk = cellKey(at.lat, at.lon, PARK_STEP);
      if (!(kk in cache.parks) && !queued.has(`k${kk}`)) {
        queued.add(`k${kk}`);
        plan.parkKeys.push(kk);
        plan.firstFile.set(`k${kk}`, f.fileName);
      }
    }
  }
  return plan;
}

export interface LookupDeps {
  reverseGeocode(lat: number, lon: number, contact: string): Promise<PlaceNames>;
  protectedArea(lat: number, lon: number, contact: string): Promise<string | null>;
  sleep(ms: number): Promise<void>;
  progress(done: number, total: number): void;
  shouldStop(): boolean;
  log(text: string, tone: "info" | "warn" | "error"): void;
}

export const LOOKUP_TEXTS = {
  withheld: (n: number) =>
    `${n} file${n === 1 ? " is" : "s are"} in a sensitive place: no position sent to OpenStreetMap for ${n === 1 ? "it" : "them"}.`,
  placeFailed: (file: string, e: string) => `${file}: place lookup failed. ${e}`,
  parkFailed: (file: string, e: string) => `${file}: park lookup failed. ${e}`,
  stopped: (e: string) => `Place lookup stopped: ${e}`,
  failedCount: (n: number) => `${plural(n, "lookup", "lookups")} failed. Run the lookup again to retry just those.`,
};

export interface LookupRun {
  cache: PlacesCache;
  done: number;
  failed: number;
  stopped: boolean;
}

const sentence = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

/** Runs the queued lookups in order, pausing after each; a failure is counted and the loop goes on. */
export async function runLookups(plan: LookupPlan, cache: PlacesCache, contact: string, deps: LookupDeps): Promise<LookupRun> {
  const next: PlacesCache = { places: { ...cache.places }, parks: { ...cache.parks } };
  const total = plan.placeKeys.length + plan.parkKeys.length;
  const run: LookupRun = { cache: next, done: 0, failed: 0, stopped: false };
  deps.progress(0, total);
  for (const key of plan.placeKeys) {
    if (deps.shouldStop()) return { ...run, stopped: true };
    const at = cellPoint(key, PLACE_STEP);
    try {
      next.places[key] = await deps.reverseGeocode(at.lat, at.lon, contact);
    } catch (e) {
      run.failed++;
      deps.log(LOOKUP_TEXTS.placeFailed(plan.firstFile.get(`p${key}`) ?? key, sentence(e)), "warn");
    }
    deps.progress(++run.done, total);
    await deps.sleep(PLACE_PAUSE_MS);
  }
  for (const key of plan.parkKeys) {
    if (deps.shouldStop()) return { ...run, stopped: true };
    const at = cellPoint(key, PARK_STEP);
    try {
      next.parks[key] = await deps.protectedArea(at.lat, at.lon, contact);
    } catch (e) {
      run.failed++;
      deps.log(LOOKUP_TEXTS.parkFailed(plan.firstFile.get(`k${key}`) ?? key, sentence(e)), "warn");
    }
    deps.progress(++run.done, total);
    await deps.sleep(PARK_PAUSE_MS);
  }
  return run;
}

export const groupKey = (g: { country: string; state: string; city: string; location: string }) =>
  JSON.stringify([g.country, g.state, g.city, g.location]);

export interface Regrouped {
  placeGroups: Record<string, PlaceGroup>;
  photoPlace: Record<string, string>;
}

/**
 * Groups rebuilt from the current ones: the name from the named place at the file's exact
 * position, else its pin; the place from the cache at its protected position. A group the user
 * edited keeps the edits.
 */
export function regroup(
  files: readonly PlaceFile[],
  world: PlaceWorld,
  cache: PlacesCache,
  parks: boolean,
  current: Regrouped,
): Regrouped {
  const placeGroups: Record<string, PlaceGroup> = { ...current.placeGroups };
  const photoPlace: Record<string, string> = { ...current.photoPlace };
  for (const f of files) {
    const exact = filePosition(f, world);
    if (!exact) continue;
    const named = namedPlaceAt(world.places, exact.lat, exact.lon)?.name.trim() || "";
    const pin = world.pinOf(f.path)?.name.trim() || "";
    const name = named || pin;
    const at = protectedPosition(f, world);
    let place: PlaceNames | undefined = at ? cache.places[cellKey(at.lat, at.lon, PLACE_STEP)] : undefined;
    if (!place && name) place = { country: "", countryCode: "", state: "", city: "" };
    if (!place) continue;
    const park = parks && at ? cache.parks[cellKey(at.lat, at.lon, PARK_STEP)] ?? "" : "";
    const location = name || park || "";
    const key = groupKey({ ...place, location });
    if (!placeGroups[key]) {
      placeGroups[key] = { country: place.country, countryCode: place.countryCode, state: place.state, city: place.city, location };
    }
    photoPlace[f.path] = key;
  }
  return { placeGroups, photoPlace };
}
