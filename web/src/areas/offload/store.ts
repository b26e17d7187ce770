// The Offload screen's state and what changes it: the program's answers and events land here,
// the screen reads the signals. The copying itself lives in the program; closing the screen
// stops nothing, and answers that arrive after it closed are dropped.
import { batch, computed, signal } from "@preact/signals";
import { commandClient } from "../../client/commands";
import { errorText } from "../../client/errors";
import { isInsideFolder } from "../../client/paths";
import { listen } from "../../client/transport";
import { logActivity } from "../../shell/activity";
import type { RollRecord } from "../../naming";
import type {
  CardSample, DestinationCheck, DeviceSpeed, DriveListEntry, FoundCard, HistoryRow, OffloadDone, Outcome, QueueItem, QueueState,
  ReadOnlyNote, SourceCheck, SpeedTestResult,
} from "../../client/answers/offload";
import {
  activeQueuedSources, chooseSample, mergeChecks, normaliseDrives, normaliseSettings, queueStillToWrite, releasedRolls, resumesStopped, sourceKey, wantsCopy,
  type DriveChoice, type OffloadSettings,
} from "./choices";
import {
  cameraForSerial, nameSources, namingContext, normaliseRecords, normaliseSerials, withRecords, type Chosen, type SourceRoll,
} from "./naming";
import { currentProduction, type ProductionPack } from "./production";
import { addSample, type LiveProgress, type Sample } from "./progress";
import { playChime } from "./chime";
import { OFFLOAD_TEXTS as T } from "./texts";
import { safeVerdict } from "./verdict";
import { fieldMatchFor, readCrewCards } from "./crewCards";

export interface SourceEntry {
  key: string;
  path: string;
  label: string;
  kind: "card" | "folder";
  check: SourceCheck | null;
  error: string | null;
  /** What `offload_protect` said of the card; its path replaces the one given. */
  protection: ReadOnlyNote | null;
  cam: CardSample | null;
  /** The camera, operator and reel the user picked for the name. */
  chosen: Chosen;
  /** Copied into the earlier offload's roll folders. */
  reuse: boolean;
  /** The operator whose drive the card was found on ("" when nobody's). */
  owner: string;
  /** Copied exactly as it is instead of as a named roll. */
  clone: boolean;
  /** Among the sources when the queue began to run: it waits for the user's press, never joins by itself. */
  beforeRun?: boolean;
  /** A whole card taken out since it was checked: not ready until it is back and checked again. */
  gone?: boolean;
  /** A card unchanged since an offload that finished, which the user asked to copy again. */
  again?: boolean;
}

export interface LiveEntry {
  progress: LiveProgress;
  startedMs: number;
  samples: Sample[];
}

const EMPTY_QUEUE: QueueState = { entries: [], running: false, pauseAfter: false };

export const volumes = signal<DriveListEntry[]>([]);
export const sources = signal<SourceEntry[]>([]);
export const dests = signal<DriveChoice[]>([]);
export const destChecks = signal<DestinationCheck[] | null>(null);
export const queue = signal<QueueState>(EMPTY_QUEUE);
export const live = signal<Record<string, LiveEntry>>({});
export const finished = signal<Record<string, OffloadDone>>({});
export const outcomes = signal<Record<string, Outcome | null>>({});
export const stopping = signal<Set<string>>(new Set());
/** Offloads whose Resume was pressed, until their new queue entry has taken the old one's place. */
export const resuming = signal<Set<string>>(new Set());
export const ticked = signal<Set<string>>(new Set());
export const setupRows = signal<SpeedTestResult[]>([]);
export const setupRunning = signal(false);
export const speeds = signal<Record<string, DeviceSpeed>>({});
export const history = signal<HistoryRow[]>([]);
export const warning = signal<string | null>(null);
export const settings = signal<OffloadSettings>(normaliseSettings(null));
export const now = signal(Date.now());
/** The card folders found below a drive or folder, waiting for the user to pick. */
export const finding = signal<{ root: string; found: FoundCard[]; picked: Set<string>; owner: string } | null>(null);
/** The verified pack of the current shoot, when there is one. */
export const production = signal<ProductionPack | null>(null);
/** Every roll this computer named ("offload-rolls.json"). */
export const rollRecords = signal<RollRecord[]>([]);
/** Camera serials the user named a camera for ("offload-camera-serials.json"). */
export const learnedSerials = signal<Record<string, string>>({});
/** The camera chip of each queued source, by queue key, for its queue card. */
export const queuedChips = signal<Record<string, string>>({});

/** The convention, shoot and rules every new card is named and copied by. */
export const naming = computed(() => namingContext(production.value, settings.value));
/** The camera code a source's serial gives, for weighing the crew's logs against the files. */
function serialCameraOf(s: SourceEntry): string | null {
  const serial = s.cam?.serial.trim() ?? "";
  return serial ? cameraForSerial(naming.value.conv, learnedSerials.value, serial)?.code ?? null : null;
}

/** Every checked source's roll, named in list order; the crew's days count once they're read. */
export const rolls = computed<Map<string, SourceRoll>>(() =>
  nameSources(
    sources.value.flatMap((s) => (s.check ? [{ ...s, check: s.check, field: fieldMatchFor(s.check, serialCameraOf(s), naming.value.conv) }] : [])),
    naming.value, rollRecords.value, learnedSerials.value, settings.value.project,
  ));

let mounted = false;
const handled = new Set<string>();
const SETTINGS_FILE = "offload-settings.json";
const DRIVES_FILE = "offload-drives.json";
const ROLLS_FILE = "offload-rolls.json";
const SERIALS_FILE = "offload-camera-serials.json";

async function readJson(name: string): Promise<unknown> {
  try {
    const text = await commandClient.loadAppFile(name);
    return text ? JSON.parse(text) : null;
  } catch {
    return null;
  }
}

const fail = (e: unknown) => mounted && (warning.value = errorText(e));
const ignore = () => {};

export function saveSettings(next: OffloadSettings): void {
  settings.value = next;
  commandClient.saveAppFile(SETTINGS_FILE, JSON.stringify(next, null, 1)).catch(ignore);
}

function saveDrives(next: DriveChoice[]): void {
  dests.value = next;
  commandClient.saveAppFile(DRIVES_FILE, JSON.stringify(next, null, 1)).catch(ignore);
}

/** Appends the rolls of cards just queued to what counters and collisions are reckoned from. */
export function keepRolls(added: RollRecord[]): void {
  if (!added.length) return;
  rollRecords.value = withRecords(rollRecords.value, added);
  saveRolls(rollRecords.value);
}

/** The roll names kept for the next start; a failed save is said, since counters come from it. */
function saveRolls(list: RollRecord[]): void {
  commandClient.saveAppFile(ROLLS_FILE, JSON.stringify(list, null, 1)).catch((e) => logActivity(T.rollsNotSaved(errorText(e)), "warn"));
}

/** Frees the names of rolls that were never made on any drive. */
function forgetRolls(names: string[]): void {
  const kept = rollRecords.value.filter((r) => !names.includes(r.name));
  if (kept.length === rollRecords.value.length) return;
  rollRecords.value = kept;
  saveRolls(kept);
}

/** The user's camera for a card; a serial the production doesn't know is remembered for next time. */
export function chooseCamera(key: string, code: string): void {
  const s = sources.value.find((x) => x.key === key);
  if (!s) return;
  patch(key, { chosen: { ...s.chosen, camera: code } });
  const serial = s.cam?.serial.trim() ?? "";
  if (code.trim() && serial && !cameraForSerial(naming.value.conv, learnedSerials.value, serial)) {
    learnedSerials.value = { ...learnedSerials.value, [serial]: code.trim() };
    commandClient.saveAppFile(SERIALS_FILE, JSON.stringify(learnedSerials.value, null, 1)).catch(ignore);
  }
}

export function addDestination(path: string): void {
  const p = path.trim();
  if (!p || dests.value.some((d) => d.path === p)) return;
  saveDrives([...dests.value, { path: p, role: dests.value.length === 0 ? "master" : "backup" }]);
}

/** A drive taken off the list; when it was the master, the first drive left becomes the master,
 * so the list never goes on without one. */
export function removeDestination(path: string): void {
  const at = dests.value.findIndex((d) => d.path === path);
  const gone = dests.value[at];
  const left = dests.value.filter((d) => d.path !== path);
  if (gone?.role === "master" && left.length && !left.some((d) => d.role === "master")) left[0] = { ...left[0], role: "master" };
  // The checks go by position: the drive's own goes with it, or the drive after it would show it
  // (the pulled master's "isn't the drive you chose" on the backup) until the next check.
  if (at >= 0 && destChecks.value) destChecks.value = destChecks.value.filter((_, i) => i !== at);
  saveDrives(left);
}

const patch = (key: string, change: Partial<SourceEntry>) =>
  (sources.value = sources.value.map((s) => (s.key === key ? { ...s, ...change } : s)));

export async function addSource(path: string, kind: "card" | "folder", label?: string, clone = false, owner = ""): Promise<void> {
  const given = path.trim();
  if (!given || sources.value.some((s) => s.path === given || s.protection?.path === given)) return;
  const key = sourceKey();
  const name = label ?? (given.replace(/[\\/]+$/, "").split(/[\\/]/).pop() || given);
  sources.value = [...sources.value, {
    key, path: given, label: name, kind, check: null, error: null, protection: null, cam: null,
    chosen: { camera: "", operator: "", reel: "" }, reuse: false, owner, clone,
  }];
  let p = given;
  if (kind === "card" && isMountPoint(given)) {
    // A whole card is first protected where the system allows it; the protected path is then the one copied.
    try {
      const protection = await commandClient.offloadProtect(given);
      if (!mounted) return;
      if (protection?.path) p = protection.path;
      patch(key, { protection, path: p });
    } catch (e) {
      if (!mounted) return;
      patch(key, { protection: { path: given, readOnly: false, note: errorText(e) } });
    }
  }
  try {
    const check = await commandClient.offloadCheckCard(p);
    if (!mounted) return;
    const own = label ?? (check.identity.volumeName || name);
    const prev = check.previous;
    // Reusing the earlier roll folders only makes sense while every one of those drives is here.
    const offered = !!prev && (prev.relation.kind === "same" || prev.relation.kind === "grown");
    const reuse = offered && prev!.row.dests.every((d) => volumes.value.some((v) => isInsideFolder(d, v.path)));
    patch(key, { check, label: own, reuse });
  } catch (e) {
    if (mounted) patch(key, { error: errorText(e) });
  }
  commandClient.offloadCardCamera(p).then((samples) => mounted && patch(key, { cam: chooseSample(samples ?? []) }), ignore);
}

const sameFolder = (a: string, b: string) => a.replace(/[\\/]+$/, "") === b.replace(/[\\/]+$/, "");
const isMountPoint = (path: string) => volumes.value.some((v) => sameFolder(v.path, path));

/** A drive or folder given as a source: a card itself is added at once, else the cards found below it are offered. */
export async function findCards(path: string): Promise<void> {
  const root = path.trim();
  if (!root) return;
  try {
    const found = (await commandClient.offloadFindCards(root)) ?? [];
    if (!mounted) return;
    if (found.length === 1 && sameFolder(found[0].path, root)) {
      await addSource(root, isMountPoint(root) ? "card" : "folder");
      return;
    }
    finding.value = { root, found, picked: new Set(found.map((f) => f.path)), owner: "" };
  } catch (e) {
    fail(e);
  }
}

/**
 * A folder searched for cards, named as the user sees it: a whole drive by its tile's name (a
 * drive SHUTTLE_C mounted at …/C was "C"), any other folder by its own.
 */
export function searchedName(root: string): string {
  return volumes.value.find((v) => sameFolder(v.path, root))?.name || root.replace(/[\\/]+$/, "").split(/[\\/]/).pop() || root;
}

/** Adds the ticked card folders of the finding panel, each labelled "<root> › <name>". */
export function addFound(): void {
  const f = finding.value;
  if (!f) return;
  finding.value = null;
  const rootName = searchedName(f.root);
  for (const c of f.found) {
    if (f.picked.has(c.path)) void addSource(c.path, isMountPoint(c.path) ? "card" : "folder", `${rootName} › ${c.name || rootName}`, false, f.owner);
  }
}

export function cloneFound(): void {
  const f = finding.value;
  if (!f) return;
  finding.value = null;
  void addSource(f.root, "folder", undefined, true);
}

export function editSource(key: string, change: Partial<SourceEntry>): void {
  patch(key, change);
}

export function removeSource(key: string): void {
  const s = sources.value.find((x) => x.key === key);
  if (s) handled.add(s.path);
  sources.value = sources.value.filter((x) => x.key !== key);
}

/** Cards put in a reader join the sources by themselves, once each while they stay in. */
export async function pollVolumes(): Promise<void> {
  let list: DriveListEntry[];
  try {
    list = ((await commandClient.offloadVolumes()) ?? []).filter((v) => !v.system);
  } catch {
    return;
  }
  if (!mounted) return;
  volumes.value = list;
  const mountedPaths = new Set(list.map((v) => v.path));
  for (const p of [...handled]) if (!mountedPaths.has(p) && !sources.value.some((s) => s.path === p)) handled.delete(p);
  followVolumes(list);
  const queued = activeQueuedSources(queue.value, history.value);
  for (const v of list) {
    if (v.volume.network || !v.looksLikeCard || handled.has(v.path)) continue;
    if (sources.value.some((s) => s.path === v.path || s.protection?.path === v.path) || queued.has(v.path)) continue;
    if (dests.value.some((d) => isInsideFolder(d.path, v.path))) continue;
    handled.add(v.path);
    void addSource(v.path, "card");
  }
}

/**
 * A whole card taken out while it waits in Sources is no longer ready to copy: it says so, and
 * is checked afresh once it is back, since it may have been written to meanwhile. Without this
 * it stayed ready, and the copy was refused as if the card had changed.
 */
function followVolumes(list: DriveListEntry[]): void {
  const here = (s: SourceEntry) => list.some((v) => sameFolder(v.path, s.path) || (!!s.protection?.path && sameFolder(v.path, s.protection.path)));
  for (const s of sources.value) {
    if (s.kind !== "card" || !s.check?.wholeVolume) continue;
    if (!here(s) && !s.gone) patch(s.key, { gone: true });
    else if (here(s) && s.gone) void checkAgainInPlace(s.key, s.path);
  }
}

async function checkAgainInPlace(key: string, path: string): Promise<void> {
  patch(key, { gone: false, error: null, check: null });
  try {
    const check = await commandClient.offloadCheckCard(path);
    if (mounted) patch(key, { check });
  } catch (e) {
    if (mounted) patch(key, { error: errorText(e) });
  }
}

let checkRun = 0;
/** Checks every destination against every source to be copied; stale answers are dropped. */
export async function checkDestinations(sep: string): Promise<void> {
  const run = ++checkRun;
  const chosen = dests.value;
  if (chosen.length === 0) {
    destChecks.value = null;
    return;
  }
  // Only what "Copy and verify" will copy is asked for: a known card left in its reader takes no room.
  const checked = sources.value.filter((s) => s.check && !s.gone && wantsCopy(s) && !resumesStopped(s.check, rolls.value.get(s.key)));
  const roll = (checked[0] && rolls.value.get(checked[0].key)?.path) || "mavikord-check";
  const paths = chosen.map((d) => [d.path.replace(/[\\/]+$/, ""), ...roll.split("/").filter(Boolean)].join(sep));
  // The cards to come are listed by the program and asked for as the start asks them, every file
  // in whole blocks of the drive; copies under way go by what they have left to write.
  const still = queueStillToWrite(queue.value.entries, (id) => live.value[id]?.progress);
  const bytes = still.bytes;
  const listed = [...new Set([...checked.map((s) => s.check!.path), ...still.listed])];
  const biggest = Math.max(0, ...checked.map((s) => s.check?.biggest ?? 0));
  try {
    const answers = await Promise.all((listed.length ? listed : [""]).map((src) => commandClient.offloadCheckDests(src, paths, bytes, biggest, listed)));
    if (!mounted || run !== checkRun) return;
    const merged = mergeChecks(chosen, answers.map((a) => a ?? []));
    destChecks.value = merged;
    // A drive checked clean is remembered by its identity, so another drive under its name is caught later.
    if (merged && merged.some((m, i) => !chosen[i].volumeId && !m.problems.length && m.volume.volumeId)) {
      saveDrives(chosen.map((d, i) => (d.volumeId || merged[i].problems.length || !merged[i].volume.volumeId ? d : { ...d, volumeId: merged[i].volume.volumeId })));
    }
  } catch (e) {
    if (mounted && run === checkRun) {
      destChecks.value = null;
      fail(e);
    }
  }
}

/**
 * The sources in the list when the user last pressed for the queue to run, until the run has
 * begun: those wait for the user's press, and one plugged in after it (while the row still reads
 * "Resuming…") joins as any card that comes while the queue runs.
 */
let atPress: Set<string> | null = null;
const sourceKeys = () => new Set(sources.value.map((s) => s.key));

/** Queues `items`; with `start`, starts the runner, the sources in the list then (or `present`) staying the user's. */
export async function enqueue(items: QueueItem[], start: boolean, present?: Set<string>): Promise<void> {
  if (start) atPress = present ?? sourceKeys();
  try {
    if (items.length) queue.value = (await commandClient.offloadQueueAdd(items)) ?? queue.value;
    if (start) await commandClient.offloadQueueStart();
  } catch (e) {
    fail(e);
  }
}

export async function editQueue(key: string, action: string): Promise<void> {
  try {
    queue.value = (await commandClient.offloadQueueEdit(key, action)) ?? queue.value;
  } catch (e) {
    fail(e);
  }
}

export async function stop(id: string): Promise<void> {
  stopping.value = new Set([...stopping.value, id]);
  try {
    const flagged = await commandClient.offloadCancel(id);
    if (flagged) return;
    stopping.value = new Set([...stopping.value].filter((x) => x !== id));
    const q = await commandClient.offloadQueueGet();
    if (q) queue.value = q;
    if (q?.entries.some((e) => e.offloadId === id && e.state === "running")) warning.value = T.stopNotTaken;
  } catch (e) {
    stopping.value = new Set([...stopping.value].filter((x) => x !== id));
    fail(e);
  }
}

/** Queues offload `id` to resume; the program sets its `wholeVolume` from what the offload recorded at its start. */
export async function resume(id: string, label: string, bytes: number, wholeVolume: boolean, oldKey?: string): Promise<void> {
  const item: QueueItem = { key: `resume-${id}-${Date.now()}`, label, start: null, resume: id, bytes, wholeVolume };
  // The card says at once that it is resuming: the three calls take a moment, and "Not finished"
  // meanwhile read as if the press had done nothing.
  resuming.value = new Set([...resuming.value, id]);
  const present = sourceKeys();
  try {
    await enqueue([item], false);
    if (oldKey) await editQueue(oldKey, "remove");
    await enqueue([], true, present);
  } finally {
    resuming.value = new Set([...resuming.value].filter((x) => x !== id));
  }
}

/** A card the queue refused before copying (it changed since it was checked): it leaves the
 * queue and is checked again, as when it is added again, so it can be queued afresh. */
export async function checkAgain(entry: QueueState["entries"][number]): Promise<void> {
  const start = entry.item.start;
  if (!start) return;
  await editQueue(entry.item.key, "remove");
  await addSource(start.source, entry.item.wholeVolume ? "card" : "folder");
}

/** What the last Eject pressed on this screen came to, said beside the queue. */
export const ejectNote = signal<string | null>(null);

export async function eject(path: string, volume: string): Promise<void> {
  ejectNote.value = T.ejecting(volume);
  try {
    await commandClient.offloadEject(path);
    ejectNote.value = T.ejected(volume);
    logActivity(T.ejected(volume));
    await pollVolumes();
  } catch (e) {
    ejectNote.value = T.notEjected(volume, errorText(e));
  }
}

export async function runSetupCheck(): Promise<void> {
  setupRunning.value = true;
  try {
    const cards = sources.value.filter((s) => s.check && !s.gone).map((s) => s.check!.path);
    setupRows.value = (await commandClient.offloadSetupCheck(cards, dests.value.map((d) => d.path))) ?? [];
    speeds.value = (await commandClient.offloadSpeeds().catch(() => null)) ?? speeds.value;
  } catch (e) {
    fail(e);
  } finally {
    setupRunning.value = false;
  }
}

export async function acknowledge(id: string, read: boolean): Promise<void> {
  ticked.value = read ? new Set([...ticked.value, id]) : new Set([...ticked.value].filter((x) => x !== id));
  try {
    const row = (await commandClient.offloadAck(id, read)) as HistoryRow | null;
    if (row && mounted) {
      history.value = history.value.map((r) => (r.id === id ? row : r));
      followRows([row]);
    }
  } catch {
    // the tick on this screen still counts
  }
}

/**
 * A source's earlier offload as its row now reads: a card whose offload was resumed from this
 * screen says it finished once that offload ends, not only after the screen is opened again.
 */
function followRows(rows: HistoryRow[]): void {
  const byId = new Map(rows.map((r) => [r.id, r]));
  if (!sources.value.some((s) => s.check?.previous && byId.has(s.check.previous.row.id))) return;
  sources.value = sources.value.map((s) => {
    const prev = s.check?.previous;
    const row = prev && byId.get(prev.row.id);
    return row && row !== prev.row ? { ...s, check: { ...s.check!, previous: { ...prev, row } } } : s;
  });
}

function refreshRecords(): void {
  commandClient.offloadHistory().then((h) => {
    if (!mounted || !h) return;
    history.value = h;
    followRows(h);
  }, ignore);
  commandClient.offloadSpeeds().then((s) => mounted && s && (speeds.value = s), ignore);
}

function onProgress(payload: unknown): void {
  const p = payload as { id?: string; progress?: LiveProgress; startedMs?: number };
  if (!p?.id || !p.progress) return;
  const at = Date.now();
  const was = live.value[p.id];
  const sample = { atMs: at, workDone: p.progress.workDone ?? 0 };
  live.value = {
    ...live.value,
    [p.id]: { progress: p.progress, startedMs: was?.startedMs ?? p.startedMs ?? at, samples: addSample(was?.samples ?? [], sample) },
  };
}

function logFinish(done: OffloadDone): void {
  const r = done.row;
  if (r.status === "done") logActivity(T.loggedDone(r.volumeName, r.rollPath, r.verifiedEverywhere, r.files));
  else if (r.status === "failed") logActivity(T.loggedFailed(r.volumeName, r.error ?? T.offloadFailed), "warn");
  else logActivity(T.loggedStopped(r.volumeName), "warn");
}

function onDone(payload: unknown): void {
  const done = payload as OffloadDone;
  if (!done?.id || !done.row) return;
  void readCrewCards();
  batch(() => {
    finished.value = { ...finished.value, [done.id]: done };
    outcomes.value = { ...outcomes.value, [done.id]: done.outcome };
    stopping.value = new Set([...stopping.value].filter((x) => x !== done.id));
    const { [done.id]: _, ...rest } = live.value;
    live.value = rest;
    followRows([done.row]);
  });
  commandClient.offloadSeen(done.id).catch(ignore);
  refreshRecords();
  logFinish(done);
  const whole = done.row.source !== "" && sourceWasWhole(done.id);
  const v = safeVerdict(done.row, done.outcome, false, whole);
  if (settings.value.ejectWhenSafe && v.safe && (done.outcome?.warnings.length ?? 0) === 0) {
    commandClient.offloadEject(done.row.source).then(() => logActivity(T.ejectedWhenSafe(done.row.volumeName)), ignore);
  }
}

/** Whether the offload copied a whole card, as its queue entry said. */
export function sourceWasWhole(id: string): boolean {
  return queue.value.entries.find((e) => e.offloadId === id)?.item.wholeVolume ?? false;
}

function onQueue(payload: unknown): void {
  const next = payload as QueueState;
  if (!next || !Array.isArray(next.entries)) return;
  const was = queue.value;
  // The cards already waiting when the user pressed for the run (a Resume of one row, above all)
  // are the user's to queue: only a card that arrives after the press joins it by itself. A run
  // started from elsewhere keeps those in the list when it begins.
  batch(() => {
    if (!was.running && next.running) {
      const mine = atPress ?? sourceKeys();
      atPress = null;
      sources.value = sources.value.map((s) => (s.beforeRun || !mine.has(s.key) ? s : { ...s, beforeRun: true }));
    }
    queue.value = next;
  });
  const freed = releasedRolls(was, next, history.value);
  if (freed.length) forgetRolls(freed);
  if (was.running && !next.running && next.entries.some((e) => e.state === "done") && settings.value.chime) playChime();
  for (const e of next.entries) {
    if (e.offloadId && (e.state === "done" || e.state === "stopped" || e.state === "failed") && !(e.offloadId in outcomes.value)) {
      const id = e.offloadId;
      outcomes.value = { ...outcomes.value, [id]: null };
      commandClient.offloadOutcome(id).then((o) => mounted && (outcomes.value = { ...outcomes.value, [id]: o }), ignore);
    }
  }
}

/** Reads what the screen remembers and what is running; answers the clean-up for closing. */
export function openScreen(): () => void {
  mounted = true;
  handled.clear();
  atPress = null;
  // Every opening starts from what the program says now; nothing of an earlier opening lingers.
  batch(() => {
    sources.value = [];
    destChecks.value = null;
    live.value = {};
    finished.value = {};
    outcomes.value = {};
    stopping.value = new Set();
    ticked.value = new Set();
    setupRows.value = [];
    history.value = [];
    warning.value = null;
    ejectNote.value = null;
    finding.value = null;
    queue.value = EMPTY_QUEUE;
  });
  const stops = [listen("offload-progress", onProgress), listen("offload-done", onDone), listen("offload-queue", onQueue)];
  void (async () => {
    const [pack, r, d, c, s] = await Promise.all([
      currentProduction().catch(() => null), readJson(ROLLS_FILE), readJson(DRIVES_FILE), readJson(SERIALS_FILE), readJson(SETTINGS_FILE),
    ]);
    if (!mounted) return;
    batch(() => {
      production.value = pack;
      rollRecords.value = normaliseRecords(r);
      dests.value = normaliseDrives(d);
      learnedSerials.value = normaliseSerials(c);
      settings.value = normaliseSettings(s);
    });
    refreshRecords();
    commandClient.offloadQueueGet().then((q) => mounted && onQueue(q ?? EMPTY_QUEUE), () => onQueue(EMPTY_QUEUE));
    try {
      const l = await commandClient.offloadLive();
      if (!mounted) return;
      for (const f of l?.finished ?? []) {
        finished.value = { ...finished.value, [f.id]: f };
        outcomes.value = { ...outcomes.value, [f.id]: f.outcome };
        commandClient.offloadSeen(f.id).catch(ignore);
      }
      for (const r of l?.running ?? []) {
        live.value = { ...live.value, [r.id]: { progress: (r.progress ?? {}) as LiveProgress, startedMs: r.startedMs, samples: [] } };
      }
    } catch {
      // nothing running is known; events still arrive
    }
    void pollVolumes();
  })();
  const poll = setInterval(() => void pollVolumes(), 3000);
  const clock = setInterval(() => (now.value = Date.now()), 1000);
  return () => {
    mounted = false;
    stops.forEach((s) => s());
    clearInterval(poll);
    clearInterval(clock);
  };
}
