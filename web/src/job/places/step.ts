// Step 4, "Credits & places", bound to the open job: the credits, cache and presets that every
// window shares, and the long tasks of the step (look up places, save credits and places,
// protect the photos). The rules themselves live in the pure modules beside this one.
import { computed, signal } from "@preact/signals";
import type { FileFailure } from "../../client/answers/metadata";
import { commandClient } from "../../client/commands";
import { errorText } from "../../client/errors";
import { askConfirm } from "../../client/native";
import { baseName, parentFolder, pathSeparator } from "../../client/paths";
import { logActivity, runBusyTask, WAIT_TEXTS } from "../../shell/activity";
import type { JobFileState } from "../jobFile";
import { cameraOffset, trackMatch, type ClockSetting } from "../location/track";
import { fileUtc, logUtc } from "../location/time";
import { cameraKey, isClip, type MediaRecord } from "../records";
import { change, flushHooks, groups, keywords, lists, mergedTrack, scanFolders, state } from "../store";
import { contactOf, creditTags, creditsFileText, defaultCredits, parseCredits, placeTags, SHARED_CREDIT_FIELDS, type CreditField, type Credits } from "./credits";
import { type NamedPlace, type Position } from "./named";
import { fieldClient, clientNameProblem, placesGeoJson } from "./phones";
import {
  applyPreset, findPreset, parsePresets, presetFromJob, presetsAfter, presetsText, type ClientPreset, type PresetChange, type PresetJob,
} from "./presets";
import { nameGroup } from "./cluster";
import { LOOKUP_TEXTS, cacheFileText, emptyCache, parseCache, planLookups, regroup, runLookups, type PlacesCache } from "./lookup";
import { releaseCoverage, releaseStatuses, releaseTags, type FieldRelease, type ReleaseCover } from "./releases";
import { QuickPictures } from "./quickPictures";
import { SAVE_TEXTS, protectGpsInFiles, writeCreditsAndPlaces, type StillWrite } from "./save";
import { prepareStillWrite } from "../write/prepare";
import { filePosition, protectedPosition, sensitivityOf, type PlaceGroup, type PlaceWorld, type TagLike } from "./sensitive";

export const CREDITS_FILE = "credits.json";
export const CACHE_FILE = "places-cache.json";
export const CLIENTS_FILE = "clients.json";

export const credits = signal<Credits>(defaultCredits());
export const creditsLoaded = signal(false);
export const placesCache = signal<PlacesCache>(emptyCache());
export const presets = signal<ClientPreset[]>([]);
/** Step 4's failure list: "Files the credits and places couldn't be written to". */
export const creditFailures = signal<FileFailure[]>([]);
/**
 * What the last "Save credits and places" said of its writes, shown where its button is: a write
 * of raws can take many seconds, and its result only in the activity log went unseen.
 */
export const creditsSaid = signal<{ text: string; tone: "info" | "warn" | "error" }[]>([]);

const sentence = (e: unknown) => (typeof e === "string" ? e : errorText(e));

// --- the shared app files: read again before each write, only this window's change applied ---

export interface AppFileIo {
  loadAppFile(name: string): Promise<string | null>;
  saveAppFile(name: string, contents: string): Promise<unknown>;
}
let io: AppFileIo = commandClient;
/** For tests: the program's app files. */
export const useAppFileIo = (next: AppFileIo) => void (io = next);

async function readFresh(name: string): Promise<string | null> {
  try {
    return await io.loadAppFile(name);
  } catch {
    return null;
  }
}

// What the form holds and the file may not yet: the step reads the files again each time it
// opens, while the form stays open from an earlier read, so a read must not take back a credit
// that was typed and not saved when it began, or typed while it ran (it may predate that save).
let typingTick = 0;
const lastTyped = new Map<CreditField, number>();
const unsaved = new Set<CreditField>();

export async function loadPlacesFiles(): Promise<void> {
  const began = typingTick;
  const unsavedThen = new Set(unsaved);
  const [c, cache, clients] = await Promise.all([readFresh(CREDITS_FILE), readFresh(CACHE_FILE), readFresh(CLIENTS_FILE)]);
  const json = (t: string | null) => {
    try {
      return t ? JSON.parse(t) : null;
    } catch {
      return null;
    }
  };
  const read = parseCredits(json(c));
  for (const f of SHARED_CREDIT_FIELDS) {
    if (unsavedThen.has(f) || (lastTyped.get(f) ?? 0) > began) read[f] = credits.value[f];
  }
  credits.value = { ...read, job: state.value.job };
  placesCache.value = parseCache(json(cache));
  presets.value = parsePresets(json(clients));
  creditsLoaded.value = true;
}

/**
 * The client presets read again from "clients.json", for the screens that read them without
 * Credits & places having been opened: a reopened job tagged straight away still filters its
 * keywords by its client's list. A file that can't be read keeps what was read before.
 */
export async function loadClientPresets(): Promise<void> {
  const text = await readFresh(CLIENTS_FILE);
  if (text === null) return;
  let json: unknown = null;
  try {
    json = JSON.parse(text);
  } catch {
    return;
  }
  presets.value = parsePresets(json);
}

const pendingFields = new Set<CreditField>();
let creditsTimer: ReturnType<typeof setTimeout> | undefined;

async function writeCredits(): Promise<void> {
  clearTimeout(creditsTimer);
  creditsTimer = undefined;
  if (!pendingFields.size) return;
  const fields = [...pendingFields];
  const ticks = fields.map((f) => lastTyped.get(f));
  pendingFields.clear();
  try {
    const text = creditsFileText(await readFresh(CREDITS_FILE), credits.value, fields);
    await io.saveAppFile(CREDITS_FILE, text);
    // Saved as typed, unless it was typed again meanwhile.
    fields.forEach((f, i) => lastTyped.get(f) === ticks[i] && unsaved.delete(f));
  } catch (e) {
    // Kept waiting: the next change, or the flush at close, tries these fields again.
    for (const f of fields) pendingFields.add(f);
    throw e;
  }
}
flushHooks.add(writeCredits);

/** Changes one credit; the job reference lives in the job, the rest in "credits.json" 600 ms later. */
export function setCredit(field: CreditField, value: string): void {
  credits.value = { ...credits.value, [field]: value };
  if (field === "job") {
    change((s) => void (s.job = value));
    return;
  }
  if (!creditsLoaded.value) return;
  lastTyped.set(field, ++typingTick);
  unsaved.add(field);
  pendingFields.add(field);
  clearTimeout(creditsTimer);
  creditsTimer = setTimeout(() => void writeCredits().catch(() => {}), 600);
}

async function saveCache(mine: PlacesCache): Promise<void> {
  const text = cacheFileText(await readFresh(CACHE_FILE), mine);
  placesCache.value = parseCache(JSON.parse(text));
  await io.saveAppFile(CACHE_FILE, text);
}

async function changePresets(change: PresetChange): Promise<ClientPreset[]> {
  const next = presetsAfter(await readFresh(CLIENTS_FILE), change);
  await io.saveAppFile(CLIENTS_FILE, presetsText(next));
  presets.value = next;
  return next;
}

// --- the job as the place rules see it ---

/** The track match of a file, stills included; a clip is matched at its middle. */
let trackMatchOfFile: (f: MediaRecord) => Position | null = (f) => {
  const points = mergedTrack.value;
  if (!points.length) return null;
  const key = groupKeyOf.value.get(f.path);
  const clock = key ? (state.value.clocks[key] as ClockSetting | undefined) : undefined;
  const offset = clock ? cameraOffset(clock) : null;
  const t = fileUtc(f, offset);
  return t === null ? null : trackMatch(points, t, state.value.maxGapMin * 60);
};
/** For the Location step to share its own matching (splits, fills) when it has one. */
export const useTrackMatch = (fn: typeof trackMatchOfFile) => void (trackMatchOfFile = fn);

const groupKeyOf = computed(() => {
  const m = new Map<string, string>();
  for (const g of groups.value) for (const f of g.files) m.set(f.path, g.key);
  return m;
});

const pinIndex = computed(() => {
  const m = new Map<string, { name: string; lat: number; lon: number }>();
  for (const p of state.value.pins) for (const f of p.paths) m.set(f, p);
  return m;
});

export const world = computed<PlaceWorld>(() => {
  const s = state.value;
  const byPath = new Map(lists.value.all.map((f) => [f.path, f]));
  const tags = keywords.value.tags as Record<string, TagLike>;
  return {
    places: s.namedPlaces as unknown as NamedPlace[],
    protection: s.protection,
    pinOf: (p) => pinIndex.value.get(p),
    trackMatchOf: (p) => {
      const f = byPath.get(p);
      return f ? trackMatchOfFile(f) : null;
    },
    tagOf: (p) => tags[p],
    groupOf: (p) => {
      const key = s.photoPlace[p];
      return key ? (s.placeGroups[key] as PlaceGroup | undefined) : undefined;
    },
  };
});

/**
 * Whose file it is: its card's name, else its camera's, else the credits' photographer. The
 * Location step's rule (which also follows the companion app's handovers) replaces this one
 * through `usePhotographer` when it is there.
 */
let photographer = (f: MediaRecord, s: JobFileState, c: Credits): string => {
  const card = (s.cardCredit[parentFolder(f.path)] ?? "").trim();
  if (card) return card;
  const key = groupKeyOf.value.get(f.path)?.replace(/ @\d{4}-\d{2}-\d{2}$/, "") ?? cameraKey(f);
  return (s.cameraCredit[key] ?? "").trim() || c.creator.trim();
};
export const usePhotographer = (fn: typeof photographer) => void (photographer = fn);
export const creditPhotographer = (f: MediaRecord, s: JobFileState = state.value, c: Credits = credits.value) => photographer(f, s, c);

// --- releases ---

export function releaseCoverOf(r: FieldRelease, files: MediaRecord[] = lists.value.files): string[] {
  const cover = (state.value.releaseCovers[r.id] ?? {}) as ReleaseCover;
  return releaseCoverage(r, files, (f) => {
    const key = groupKeyOf.value.get(f.path);
    const clock = key ? (state.value.clocks[key] as ClockSetting | undefined) : undefined;
    const t = logUtc(f, clock ? cameraOffset(clock) : null);
    return t === null ? null : t * 1000;
  }, cover);
}

// --- quick pictures of the groups in "Name the places" ---

/** Counts the quick pictures made, so the groups redraw as each one arrives. */
export const quickPicturesMade = signal(0);

/** Where quick pictures go: a folder of their own, as they share names with the job's previews. */
export const QUICK_FOLDER = "quick pictures";
const quickFolder = () => `${state.value.outDir}${pathSeparator()}${QUICK_FOLDER}`;

/** Made beside the job's previews, never over them, and kept only in memory: they are not the job's previews. */
export const quickPictures = new QuickPictures({
  async still(path) {
    const s = state.value;
    const [row] = await commandClient.extractPreviews([path], quickFolder(), s.maxPx);
    return row?.result?.preview ?? null;
  },
  async clip(path, durationSec) {
    const s = state.value;
    const [frame] = await commandClient.extractFrames(path, quickFolder(), durationSec, 1, 480, s.logBoost);
    return frame ?? null;
  },
  changed: () => void quickPicturesMade.value++,
});

// --- looking up places ---

export interface LookupCounts {
  queued: number;
  done: number;
  failed: number;
  withheld: number;
  stopped: boolean;
}

/**
 * The place groups rebuilt from the named places as they are now, with no lookup: a name given
 * on screen ("Name it", a rename in the table) reaches the files' Location at the next "Save
 * credits and places" instead of waiting for "Look up again".
 */
export function applyNamedPlaces(): void {
  const s = state.value;
  const next = regroup(lists.value.files, world.value, placesCache.value, s.findParks, {
    placeGroups: s.placeGroups as Record<string, PlaceGroup>, photoPlace: s.photoPlace,
  });
  if (JSON.stringify(next.photoPlace) === JSON.stringify(s.photoPlace) && Object.keys(next.placeGroups).length === Object.keys(s.placeGroups).length) return;
  change((st) => {
    st.placeGroups = next.placeGroups as unknown as JobFileState["placeGroups"];
    st.photoPlace = next.photoPlace;
  });
}

/** The job's named places changed on screen, and the files' place groups with them. */
export function setNamedPlaces(next: NamedPlace[]): void {
  change((s) => void (s.namedPlaces = next as unknown as JobFileState["namedPlaces"]));
  applyNamedPlaces();
}

/** "Name it": the group's circle named (or a circle of that name widened), and its files' place groups named after it. */
export function nameGroupNow(group: { lat: number; lon: number; spread: number }, name: string): void {
  setNamedPlaces(nameGroup(state.value.namedPlaces as unknown as NamedPlace[], group, name).places);
}

export async function lookUpPlaces(): Promise<LookupCounts | null> {
  return runBusyTask("Looking up places", async (task) => {
    const counts: LookupCounts = { queued: 0, done: 0, failed: 0, withheld: 0, stopped: false };
    try {
      const files = lists.value.files;
      const w = world.value;
      const parks = state.value.findParks;
      const plan = planLookups(files, w, placesCache.value, parks);
      counts.queued = plan.placeKeys.length + plan.parkKeys.length;
      counts.withheld = plan.withheld;
      if (plan.withheld) logActivity(LOOKUP_TEXTS.withheld(plan.withheld), "info");
      const run = await runLookups(plan, placesCache.value, contactOf(credits.value), {
        reverseGeocode: (lat, lon, contact) => commandClient.reverseGeocode(lat, lon, contact),
        protectedArea: (lat, lon, contact) => commandClient.protectedArea(lat, lon, contact),
        sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
        progress: task.progress,
        shouldStop: task.shouldStop,
        log: logActivity,
      });
      Object.assign(counts, { done: run.done, failed: run.failed, stopped: run.stopped });
      await saveCache(run.cache);
      const s = state.value;
      const next = regroup(files, w, placesCache.value, parks, {
        placeGroups: s.placeGroups as Record<string, PlaceGroup>, photoPlace: s.photoPlace,
      });
      change((st) => {
        st.placeGroups = next.placeGroups as unknown as JobFileState["placeGroups"];
        st.photoPlace = next.photoPlace;
      });
    } catch (e) {
      logActivity(LOOKUP_TEXTS.stopped(sentence(e)), "error");
    }
    if (counts.failed) logActivity(LOOKUP_TEXTS.failedCount(counts.failed), "warn");
    return counts;
  });
}

// --- writing into the stills ---

/** The raw-write question, space and write checks and sidecars that every write into stills passes. */
export interface WritePreparation {
  /** Answers each still's write target (itself or its sidecar), the stills that can't be written, or null when the user said no;
   * says through `waitingFor` what it waits for meanwhile. */
  prepare(paths: string[], waitingFor?: (text: string | null) => void): Promise<{ targets: Map<string, string>; failed: FileFailure[] } | null>;
}

/** The writing steps' own preparation: the same question, checks and sidecars as every other write into stills. */
let preparation: WritePreparation = { prepare: (paths, waitingFor) => prepareStillWrite(paths, waitingFor) };
export const useWritePreparation = (p: WritePreparation) => void (preparation = p);

export const stills = () => lists.value.files.filter((f) => !isClip(f));

/** Each still's credit, place and release tags under the step's options; stills with none are left out. */
export function plannedWrites(only?: Set<string>): Omit<StillWrite, "target">[] {
  const s = state.value;
  const c = credits.value;
  const releases = s.fieldReleases as unknown as FieldRelease[];
  const statuses = s.writeCredits && releases.length ? releaseStatuses(releases, (r) => releaseCoverOf(r)) : new Map();
  const w = world.value;
  const out: Omit<StillWrite, "target">[] = [];
  for (const f of stills()) {
    if (only && !only.has(f.path)) continue;
    const tags = [
      ...(s.writeCredits ? creditTags(c, { captured: f.captured, photographer: creditPhotographer(f, s, c) }) : []),
      ...(s.writePlaces ? placeTags(w.groupOf(f.path), s.locationKeyword) : []),
    ];
    const rel = s.writeCredits ? releaseTags(statuses.get(f.path)) : [];
    if (tags.length || rel.length) out.push({ path: f.path, tags, releaseTags: rel });
  }
  return out;
}

export interface SaveCounts {
  total: number;
  written: number;
  releasesWritten: number;
  failed: number;
  protectedFiles: number;
  stopped: boolean;
}

/** "Save credits and places": every still, or on a retry the ones that failed. */
export async function saveCreditsAndPlaces(retry = false): Promise<SaveCounts | null> {
  const only = retry ? new Set(creditFailures.value.map((f) => f.path)) : undefined;
  const planned = plannedWrites(only);
  if (!planned.length) {
    logActivity(SAVE_TEXTS.nothing(state.value.writePlaces), "info");
    return { total: 0, written: 0, releasesWritten: 0, failed: 0, protectedFiles: 0, stopped: false };
  }
  creditsSaid.value = [];
  const said: typeof creditsSaid.value = [];
  const log = (text: string, tone: "info" | "warn" | "error" = "info") => {
    said.push({ text, tone });
    logActivity(text, tone);
  };
  const out = await runBusyTask(SAVE_TEXTS.busy, async (task) => {
    const counts: SaveCounts = { total: planned.length, written: 0, releasesWritten: 0, failed: 0, protectedFiles: 0, stopped: false };
    task.progress(0, planned.length);
    const ready = await preparation.prepare(planned.map((p) => p.path), task.waitingFor);
    if (!ready) return counts;
    const writes = planned.filter((p) => ready.targets.has(p.path)).map((p) => ({ ...p, target: ready.targets.get(p.path)! }));
    const sidecars = state.value.stillWrite === "sidecar";
    const out = await writeCreditsAndPlaces(writes, state.value.keepExisting, sidecars, {
      writeTags: (items, keep, side) => commandClient.writeTags(items, keep, side),
      progress: task.progress, shouldStop: task.shouldStop, log,
    });
    const failed = [...ready.failed, ...out.failed];
    creditFailures.value = failed;
    Object.assign(counts, { written: out.written, releasesWritten: out.releasesWritten, failed: failed.length, stopped: out.stopped });
    if (!failed.length && !out.stopped && !out.error) {
      log(SAVE_TEXTS.allDone, "info");
      change((s) => void (s.done = [...new Set([...s.done, 4])].sort((a, b) => a - b)));
    }
    // A location keyword such as "Rhino sanctuary" can make a still sensitive only now: its GPS
    // inside the file is protected as after Save positions.
    const byPath = new Map(writes.map((w) => [w.path, w]));
    const bad = new Set(failed.map((f) => f.path));
    const newly = stills().filter((f) => byPath.has(f.path) && !bad.has(f.path)).map((f) => {
      const added = byPath.get(f.path)!.tags.filter(([k]) => k === "XMP-dc:Subject+").map(([, v]) => v ?? "");
      return { ...f, keywords: [...(f.keywords ?? []), ...added] };
    });
    task.waitingFor(WAIT_TEXTS.checking);
    counts.protectedFiles = await protectStills(newly, ready.targets, task);
    task.waitingFor(null);
    return counts;
  }, "writingPlaces");
  creditsSaid.value = said;
  return out;
}

/** Rounds or removes the GPS inside the sensitive stills among `files`; answers how many were written. */
async function protectStills(
  files: MediaRecord[],
  targets: Map<string, string>,
  task: { progress(d: number, t: number): void; shouldStop(): boolean },
): Promise<number> {
  const s = state.value;
  if (!s.protection.on || !s.protection.inFiles) return 0;
  const w = world.value;
  const list = files
    .filter((f) => filePosition(f, w) && sensitivityOf(f, w) && targets.has(f.path))
    .map((f) => ({ target: targets.get(f.path)!, position: protectedPosition(f, w) }));
  if (!list.length) return 0;
  const out = await protectGpsInFiles(list, s.protection.mode, s.stillWrite === "sidecar", {
    writeTags: (items, keep, side) => commandClient.writeTags(items, keep, side), progress: task.progress,
    shouldStop: task.shouldStop, log: logActivity,
  });
  return out.updated;
}

/** The sensitive stills that have a position. */
export const sensitiveStills = () => {
  const w = world.value;
  return stills().filter((f) => filePosition(f, w) && sensitivityOf(f, w));
};

/** "Protect the photos now" (and after Save positions): answers how many files were written. */
export async function protectPhotosNow(files: MediaRecord[] = sensitiveStills()): Promise<number | null> {
  return runBusyTask("Protecting positions", async (task) => {
    const ready = await preparation.prepare(files.map((f) => f.path));
    if (!ready) return 0;
    const n = await protectStills(files, ready.targets, task);
    // The files now hold the protected positions: read them again so the job shows what they hold.
    if (n) await scanFolders();
    return n;
  });
}

// --- client presets ---

function presetJob(): PresetJob {
  const s = state.value;
  const kw = keywords.value;
  return {
    credits: credits.value, cameraCredit: s.cameraCredit, crew: s.crew, captionDateline: s.captionDateline,
    locationKeyword: s.locationKeyword, manifest: s.exportFormats.manifest, namedPlaces: s.namedPlaces as unknown as NamedPlace[],
    pins: s.pins, brief: kw.brief, prompt: kw.prompt, promptFrom: kw.promptFrom,
  };
}

export const PRESET_TEXTS = {
  replacePrompt: "Replace the instructions you edited by hand?",
  deleteAsk: (n: string) => `Delete the "${n}" client preset? Jobs already done aren't affected.`,
  couldNotSave: (e: string) => `Couldn't save client presets: ${e}`,
  saved: (n: string, places: number) => `Saved the "${n}" client preset${places ? ` with ${places} named places` : ""}.`,
};

export async function choosePreset(name: string): Promise<void> {
  const preset = findPreset(presets.value, name);
  if (!preset) {
    change((s) => void (s.client = ""));
    return;
  }
  const r = applyPreset(preset, presetJob());
  credits.value = r.job.credits;
  for (const f of ["creator", "copyright", "credit", "usageTerms", "email", "website"] as CreditField[]) pendingFields.add(f);
  void writeCredits().catch(() => {});
  change((s) => {
    s.client = preset.name;
    s.cameraCredit = r.job.cameraCredit;
    s.crew = r.job.crew;
    s.captionDateline = r.job.captionDateline;
    s.locationKeyword = r.job.locationKeyword;
    s.exportFormats = { ...s.exportFormats, manifest: r.job.manifest };
    s.namedPlaces = r.job.namedPlaces as unknown as JobFileState["namedPlaces"];
  });
  const kw = structuredClone(keywords.value);
  let kwChanged = false;
  if (r.briefReplaced) {
    kw.brief = r.job.brief;
    kwChanged = true;
  }
  if (r.promptOffered && (kw.promptFrom !== "edited" || (await askConfirm(PRESET_TEXTS.replacePrompt)))) {
    kw.prompt = r.promptOffered.prompt;
    kw.promptFrom = r.promptOffered.promptFrom;
    kwChanged = true;
  }
  if (kwChanged) keywords.value = kw;
  logActivity(r.log, "info");
}

export async function savePreset(name: string, keywordList: string[]): Promise<boolean> {
  const existing = findPreset(presets.value, name);
  const preset = presetFromJob(name, keywordList, presetJob(), existing);
  try {
    await changePresets({ save: preset });
  } catch (e) {
    logActivity(PRESET_TEXTS.couldNotSave(sentence(e)), "error");
    return false;
  }
  change((s) => void (s.client = preset.name));
  logActivity(PRESET_TEXTS.saved(preset.name, preset.namedPlaces.length), "info");
  if (preset.namedPlaces.length && fieldFolderKnown.value) await sendPlacesToField();
  return true;
}

export async function deletePreset(name: string): Promise<void> {
  if (!(await askConfirm(PRESET_TEXTS.deleteAsk(name), { title: "Delete preset", kind: "warning", okLabel: "Delete", cancelLabel: "Cancel" }))) return;
  try {
    await changePresets({ remove: name });
  } catch (e) {
    logActivity(PRESET_TEXTS.couldNotSave(sentence(e)), "error");
    return;
  }
  if (state.value.client.trim().toLowerCase() === name.trim().toLowerCase()) change((s) => void (s.client = ""));
}

// --- places for phones ---

/** Whether the companion app's field information exists on this computer. */
export const fieldFolderKnown = signal(false);

export async function refreshFieldInfo(): Promise<void> {
  try {
    const info = (await commandClient.fieldInfo()) as { folder?: string | null } | null;
    fieldFolderKnown.value = !!info?.folder;
  } catch {
    fieldFolderKnown.value = false;
  }
}

export const FIELD_TEXTS = {
  sent: (n: number, client: string, targets: string[]) => `Sent ${n} named place(s) for "${client}" to ${targets.join(", ")}.`,
  phoneMissed: (device: string, e: string) => `${device} didn't get the places (${e || "not reached"}). Open Share with Mavikord on it and send again.`,
  noPhone: (client: string) => `The places for "${client}" reached no phone.`,
  failed: (e: string) => `Couldn't send places to Mavikord Field: ${e}`,
};

export async function sendPlacesToField(): Promise<boolean> {
  const s = state.value;
  const client = fieldClient(s.client, s.job);
  const problem = clientNameProblem(client);
  if (problem) {
    logActivity(FIELD_TEXTS.failed(problem), "warn");
    return false;
  }
  const places = s.namedPlaces as unknown as NamedPlace[];
  try {
    const answer = (await commandClient.writeFieldPlaces(client, placesGeoJson(places, client))) as {
      path?: string | null; phones?: { device: string; ok: boolean; error?: string }[];
    };
    const phones = answer?.phones ?? [];
    const targets = [...(answer?.path ? ["Mavikord Field's folder"] : []), ...phones.filter((p) => p.ok).map((p) => p.device)];
    for (const p of phones) if (!p.ok) logActivity(FIELD_TEXTS.phoneMissed(p.device, p.error ?? ""), "warn");
    if (!targets.length) logActivity(FIELD_TEXTS.noPhone(client), "warn");
    else logActivity(FIELD_TEXTS.sent(places.length, client, targets), "info");
    return true;
  } catch (e) {
    logActivity(FIELD_TEXTS.failed(sentence(e)), "warn");
    return false;
  }
}

export const fileNameOf = (p: string) => baseName(p);

/** Changes one preset in place (its report look, its Zarim flag), over what is on disk now. */
export async function updatePreset(name: string, edit: (p: ClientPreset) => void): Promise<void> {
  let disk: ClientPreset[] = [];
  try {
    disk = parsePresets(JSON.parse((await readFresh(CLIENTS_FILE)) ?? "[]"));
  } catch {
    // Nothing readable on disk: the preset as this window holds it.
  }
  const current = findPreset(disk, name) ?? findPreset(presets.value, name);
  if (!current) return;
  const next = structuredClone(current);
  edit(next);
  try {
    await changePresets({ save: next });
  } catch (e) {
    logActivity(PRESET_TEXTS.couldNotSave(sentence(e)), "error");
  }
}

/** "This client keeps its media in Zarim": the preset's flag and the manifest export together. */
export async function setUsesZarim(name: string, on: boolean): Promise<void> {
  await updatePreset(name, (p) => {
    if (on) p.usesZarim = true;
    else delete p.usesZarim;
  });
  change((s) => void (s.exportFormats = { ...s.exportFormats, manifest: on }));
}

export async function chooseLogo(name: string, path: string): Promise<void> {
  try {
    const logo = await commandClient.readLogo(path);
    await updatePreset(name, (p) => void (p.brand = { name: p.brand?.name ?? "", accent: p.brand?.accent ?? "#1F6FB2", theme: p.brand?.theme ?? "light", logo }));
  } catch (e) {
    logActivity(sentence(e), "error");
  }
}
