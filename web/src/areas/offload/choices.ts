// What the user chose on the Offload screen turned into what the program takes: the settings
// file read back field by field, the destination checks merged, the separate drives counted,
// and one queue item per card. Pure, so the rules that decide "Safe to format" are testable.
import type { CardSample, DestinationCheck, HistoryRow, QueueItem, QueueState, SourceCheck, StartArgs } from "../../client/answers/offload";
import { OFFLOAD_TEXTS as T } from "./texts";
import { plural } from "../../client/plural";

export type Algorithm = StartArgs["algorithm"];
const ALGORITHMS: Algorithm[] = ["xxh64", "xxh128", "md5", "sha1"];
export const DEFAULT_TEMPLATE = "{date:YYYY-MM-DD}/{card}_{counter:2}";

export interface OffloadSettings {
  project: string;
  template: string;
  algorithm: Algorithm;
  fullVerify: boolean;
  copies: number;
  ejectWhenSafe: boolean;
  chime: boolean;
  /** Cards that turn up while the queue runs join it without a press. */
  joinByThemselves: boolean;
}

/** "offload-settings.json" as stored, every field mended on its own so one bad value loses nothing else. */
export function normaliseSettings(json: unknown): OffloadSettings {
  const o = (json && typeof json === "object" && !Array.isArray(json) ? json : {}) as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === "string" ? v.trim() : "");
  const copies = typeof o.copies === "number" && Number.isInteger(o.copies) ? Math.min(4, Math.max(1, o.copies)) : 2;
  return {
    project: text(o.project).slice(0, 120),
    template: text(o.template) || DEFAULT_TEMPLATE,
    algorithm: ALGORITHMS.includes(o.algorithm as Algorithm) ? (o.algorithm as Algorithm) : "xxh64",
    fullVerify: o.fullVerify !== false,
    copies,
    ejectWhenSafe: o.ejectWhenSafe === true,
    chime: o.chime !== false,
    joinByThemselves: o.joinByThemselves !== false,
  };
}

export interface DriveChoice {
  path: string;
  role: "master" | "backup" | "shuttle";
  volumeId?: string;
}

/** "offload-drives.json": the drives chosen before, whatever is unreadable left out. */
export function normaliseDrives(json: unknown): DriveChoice[] {
  if (!Array.isArray(json)) return [];
  return json.flatMap((d): DriveChoice[] => {
    if (!d || typeof d.path !== "string" || !d.path) return [];
    const role = ["master", "backup", "shuttle"].includes(d.role) ? d.role : "backup";
    return [typeof d.volumeId === "string" ? { path: d.path, role, volumeId: d.volumeId } : { path: d.path, role }];
  });
}

const trimEnd = (path: string) => path.replace(/[\\/]+$/, "") || path;

/** A destination folder with the roll's levels below it. */
export function joinRoll(dest: string, roll: string, sep: string): string {
  const levels = roll.split("/").filter((l) => l !== "");
  return [trimEnd(dest), ...levels].join(sep);
}

/** One merged check per destination, or null while the answers don't match the destinations one to one. */
export function mergeChecks(dests: DriveChoice[], answers: DestinationCheck[][]): DestinationCheck[] | null {
  if (answers.length === 0) return null;
  const inside = (path: string, dest: string) => {
    const p = path.toLowerCase();
    const d = trimEnd(dest).toLowerCase();
    return p === d || p.startsWith(d + "/") || p.startsWith(d + "\\");
  };
  const merged: DestinationCheck[] = [];
  for (let i = 0; i < dests.length; i++) {
    const rows = answers.map((a) => a[i]);
    if (rows.some((r) => !r || !inside(r.path, dests[i].path))) return null;
    const first = rows[0];
    merged.push({
      ...first,
      problems: oneShortfall([...new Set(rows.flatMap((r) => r.problems))]),
      notes: [...new Set(rows.flatMap((r) => r.notes))],
      onSourceDrive: rows.some((r) => r.onSourceDrive),
    });
  }
  if (answers.some((a) => a.length !== dests.length)) return null;
  return merged.map((m, i) => {
    const chosen = dests[i].volumeId;
    // A volume of no identity isn't the one chosen either: a drive pulled out leaves its empty
    // mount folder behind, which lies on the computer's own disk and would be checked as Ready.
    // One the check already finds fault with (a drive that doesn't answer) keeps its own words.
    const other = m.volume.volumeId ? chosen !== m.volume.volumeId : m.problems.length === 0;
    return chosen && other ? { ...m, problems: [T.notTheDrive, ...m.problems] } : m;
  });
}

/** A drive's problems with one "Not enough space" among them: each answer asks the room of the
 * same copies, and two figures for one drive left the user to guess which held. The largest
 * shortfall stands, being the one every answer agrees the drive lacks at least. */
function oneShortfall(problems: string[]): string[] {
  const space = problems.filter((p) => p.startsWith("Not enough space"));
  if (space.length < 2) return problems;
  const needed = (p: string) => Number(/([\d.]+) GB needed/.exec(p)?.[1] ?? 0);
  const kept = space.reduce((a, b) => (needed(b) > needed(a) ? b : a));
  return problems.filter((p) => !p.startsWith("Not enough space") || p === kept);
}

/** The suffix the drive list puts after the name of a drive whose look didn't end in time. */
const NOT_ANSWERING = " doesn't answer";

/** Whether a listed drive answered its look: one that didn't can't be copied from or to now. */
export function answers(v: { name: string }): boolean {
  return !v.name.endsWith(NOT_ANSWERING);
}

/** A listed drive's name fit to stand inside a sentence: without what the list says of its state. */
export function driveLabel(v: { name: string }): string {
  return answers(v) ? v.name : v.name.slice(0, -NOT_ANSWERING.length);
}

/** Drives that count towards "Safe to format": clean, local, not the card's own, one per physical device. */
export function separateDrives(checks: DestinationCheck[]): number {
  const devices = new Set<string>();
  for (const c of checks) {
    if (c.problems.length || c.volume.network || c.onSourceDrive || !c.volume.physical || !c.volume.device) continue;
    devices.add(c.volume.device);
  }
  return devices.size;
}

/** Why nothing can be copied yet, one line per problem. */
export function blockingProblems(dests: DriveChoice[], checks: DestinationCheck[] | null): string[] {
  if (dests.length === 0) return [T.noDestination];
  if (!checks) return [T.checkingDrives];
  return checks.flatMap((c) => c.problems.map((p) => `${c.driveName ?? c.path}: ${p}`));
}

/** The sentence on the disabled copy button, or null when every drive can be used. */
export function blockSummary(checks: DestinationCheck[] | null): string | null {
  if (!checks) return null;
  const bad = checks.filter((c) => c.problems.length > 0);
  if (bad.length === 0) return null;
  const first = bad[0].problems[0];
  if (bad.length === checks.length) return checks.length === 1 ? T.oneDriveBad(first) : T.allDrivesBad(first);
  return T.someDrivesBad(bad.length, checks.length, first);
}

/** The sample that names the camera best: a clip, else a still, else a sound file, with a serial or a model. */
export function chooseSample(samples: CardSample[]): CardSample | null {
  for (const kind of ["clip", "still", "sound"] as const) {
    const found = samples.find((s) => s.kind === kind && (s.serial.trim() || s.model.trim()));
    if (found) return { ...found, serial: usableSerial(found.serial) };
  }
  return null;
}

/** Serials made of zeros or of digit groups (a date or a counter in the wrong field) name no camera. */
export function usableSerial(serial: string): string {
  const s = serial.trim();
  if (!s || /^0+$/.test(s) || /^\d{1,3}( \d{1,3}){3,}$/.test(s)) return "";
  return s;
}

/** "ARRI ALEXA Mini, serial 1234 (read from A001C001.mxf)". */
export function cameraChip(sample: CardSample): string {
  const make = sample.make.trim();
  const model = sample.model.trim();
  const firstWord = make.split(/\s+/)[0] ?? "";
  const name = !make && !model ? T.aCamera
    : !model ? make
    : make && !model.toLowerCase().startsWith(firstWord.toLowerCase()) ? `${make} ${model}` : model;
  const file = sample.file.split("/").pop() ?? sample.file;
  const serial = sample.serial ? `, serial ${sample.serial}` : T.noSerial;
  return `${name}${serial}${file ? ` (read from ${file})` : ""}`;
}

/** A typed folder path made safe, one folder per level (a roll given by hand). */
export function rollFromLabel(label: string): string {
  return label
    .split("/")
    .map((part) => part.replace(/[\\/:*?"<>|\u0000-\u001f]+/g, "_").replace(/^[\s.]+|[\s.]+$/g, "").slice(0, 120))
    .filter((part) => part !== "")
    .join("/") || "Card";
}

export interface Rules {
  algorithm: Algorithm;
  fullVerify: boolean;
  copies: number;
}

/** The queue item for one checked source. */
export function queueItemFor(
  key: string, label: string, check: SourceCheck, roll: string, dests: string[], rules: Rules, sep: string,
  evidence: StartArgs["evidence"] = null, named: { comment?: string | null; branding?: StartArgs["branding"] } = {},
): QueueItem {
  const start: StartArgs = {
    source: check.path,
    dests: dests.map((d) => joinRoll(d, roll, sep)),
    rollPath: roll,
    fingerprint: check.identity.fingerprint,
    algorithm: rules.algorithm,
    fullVerify: rules.fullVerify,
    minCopies: rules.copies,
    comment: named.comment ?? null,
    cardLabel: null,
    evidence,
    ...(named.branding ? { branding: named.branding } : {}),
  };
  return { key, label, start, resume: null, bytes: check.identity.bytes, wholeVolume: check.wholeVolume };
}

/** Whether the queue refused the entry before an offload of it began: nothing was copied. */
export function refusedAtStart(e: QueueState["entries"][number]): boolean {
  return e.state === "failed" && !e.offloadId && !!e.item.start;
}

/**
 * The roll names of the entries `next` shows refused at their start that `was` still showed
 * waiting or running: an attempt that copied nothing named no folder on any drive, so its name
 * is free for the card's next attempt (else a card refused once went into FX6_D_02, with no
 * FX6_D_01 anywhere). A name another entry or an offload of the history still holds stays taken.
 */
export function releasedRolls(was: QueueState, next: QueueState, rows: HistoryRow[]): string[] {
  const before = new Map(was.entries.map((e) => [e.item.key, e.state]));
  const out: string[] = [];
  for (const e of next.entries) {
    const earlier = before.get(e.item.key);
    if (!refusedAtStart(e) || (earlier !== "waiting" && earlier !== "running")) continue;
    const roll = e.item.start!.rollPath;
    const held = next.entries.some((o) => o.item.key !== e.item.key && !refusedAtStart(o) && o.item.start?.rollPath === roll)
      || rows.some((r) => r.rollPath === roll);
    if (roll && !held) out.push(roll);
  }
  return out;
}

/** The fingerprints of every card the queue holds, whatever its state: a card copied an hour ago
 * and put back in is the same card, not a new one. A resume carries no start of its own: it is
 * the card of the offload it continues, as the history has it. */
export function queuedFingerprints(q: QueueState, rows: HistoryRow[] = []): Set<string> {
  const byId = new Map(rows.map((r) => [r.id, r.fingerprint]));
  return new Set(q.entries.flatMap((e) => {
    const fp = e.item.start?.fingerprint ?? byId.get(e.item.resume ?? e.offloadId ?? "");
    return fp ? [fp] : [];
  }));
}

/** The words of a source's button while the queue runs: " again" once a card with its fingerprint is queued. */
export function addToQueueLabel(fingerprint: string, q: QueueState, rows: HistoryRow[] = []): string {
  return T.addToQueue + (queuedFingerprints(q, rows).has(fingerprint) ? T.again : "");
}

/** The sources whose card the queue holds as a resume or a waiting or running copy. */
export function activeQueuedSources(q: QueueState, rows: HistoryRow[] = []): Set<string> {
  const byId = new Map(rows.map((r) => [r.id, r.source]));
  return new Set(q.entries.filter((e) => e.state === "waiting" || e.state === "running").flatMap((e) => {
    const source = e.item.start?.source ?? byId.get(e.item.resume ?? "");
    return source ? [source] : [];
  }));
}

/** A card whose earlier offload ended with nothing left to copy (Safe to format, or as far as its
 * drives allowed) and that is unchanged since: copying it again finds the same, so it is the
 * user's call. A card with new files, or an offload that stopped, is another matter. */
export function finishedBefore(check: SourceCheck | null): boolean {
  const prev = check?.previous;
  return !!prev && prev.relation.kind === "same" && prev.row.status === "done";
}

/** Whether "Copy and verify" resumes a source's earlier offload rather than copying it anew: the
 * card is unchanged since an offload into the roll it goes back into stopped short. Its own start
 * then asks each drive for what the copy still lacks, so the page asks no room for it. */
export function resumesStopped(check: SourceCheck | null, roll: { kind: string } | undefined): boolean {
  const prev = check?.previous;
  return roll?.kind === "reused" && !!prev && prev.relation.kind === "same" && prev.row.status === "stopped";
}

/** Whether a source is to be copied by "Copy and verify": a card shown as done and unchanged
 * since is read again (every file, back from every drive) only when the user asks for it, else a
 * card left in its reader cost minutes or hours ahead of the new one and its bytes were counted
 * against the drives. */
export function wantsCopy(s: { check: SourceCheck | null; again?: boolean }): boolean {
  return !finishedBefore(s.check) || !!s.again;
}

/** The ready sources "Copy and verify" queues, in the order they are copied: the new cards first,
 * then the known ones the user asked to copy again. */
export function sourcesToCopy<S extends { check: SourceCheck | null; again?: boolean }>(ready: S[]): S[] {
  return [...ready.filter((s) => !finishedBefore(s.check)), ...ready.filter((s) => finishedBefore(s.check) && s.again)];
}

/** What a copy already running has left to write, from its latest progress: a copy has always
 * written at least what it has read back, so half the work done is a floor of what is written. */
export function bytesLeft(p: { doneBytes?: number; totalBytes?: number; workDone?: number }): number {
  const total = p.totalBytes ?? 0;
  const written = Math.max(p.doneBytes ?? 0, Math.floor((p.workDone ?? 0) / 2));
  return Math.max(0, total - written);
}

/**
 * What the queue has still to write, as the destination check asks it: a waiting card by its
 * listing, the start's way; a running copy by what its progress says is left, since its drives
 * already hold the rest (its whole card counted again made drives that held most of the copy
 * "Not enough space"). A resume not yet running is left to its own start, which asks each drive
 * for what its copy still needs: the page doesn't know how much that is.
 */
export function queueStillToWrite(
  entries: QueueState["entries"], progressOf: (offloadId: string) => { doneBytes?: number; totalBytes?: number; workDone?: number } | undefined,
): { listed: string[]; bytes: number } {
  const listed: string[] = [];
  let bytes = 0;
  for (const e of entries) {
    if (e.state !== "waiting" && e.state !== "running") continue;
    const p = e.state === "running" && e.offloadId ? progressOf(e.offloadId) : undefined;
    if (p && (p.totalBytes ?? 0) > 0) bytes += bytesLeft(p);
    else if (e.item.start) listed.push(e.item.start.source);
  }
  return { listed, bytes };
}

/** The ready sources that join a running queue by themselves: only with the option on, only a card
 * that arrived while the queue runs (one already waiting when it began is the user's to queue), never a card
 * the queue holds already (that takes the user's "again"), never an unchanged card whose earlier
 * offload finished (Safe to format, above all), and one source per fingerprint, so the same card seen under two
 * paths is copied once. */
export function joiningByThemselves<S extends { check: SourceCheck | null; beforeRun?: boolean }>(
  ready: S[], q: QueueState, on: boolean, rows: HistoryRow[] = [],
): S[] {
  if (!on || !q.running) return [];
  const seen = queuedFingerprints(q, rows);
  return ready.filter((s) => {
    const fp = s.check?.identity.fingerprint;
    if (!fp || s.beforeRun || seen.has(fp) || finishedBefore(s.check)) return false;
    seen.add(fp);
    return true;
  });
}

/** "An offload stopped before it finished: A001 (Day1/A001_01). Open Offload cards… to resume it." */
export function stoppedOffloadsText(rows: HistoryRow[]): string | null {
  if (!rows.length) return null;
  const names = rows.map((r) => `${r.volumeName || r.source} (${r.rollPath})`).join(", ");
  return rows.length === 1
    ? `An offload stopped before it finished: ${names}. Open Offload cards… to resume it.`
    : `${plural(rows.length, "offload", "offloads")} stopped before they finished: ${names}. Open Offload cards… to resume them.`;
}

/** The offloads that stopped short (or failed with files verified) that the queue doesn't hold,
 * newest first: each can be resumed, and the Start page tells of them too, since a program
 * started again after a crash otherwise said so only inside the Offload dialog. */
export function notFinishedRows(rows: HistoryRow[], q: QueueState, most = 5): HistoryRow[] {
  const inQueue = new Set(q.entries.map((e) => e.offloadId ?? e.item.resume));
  // A card copied whole since into the same roll (the next "Copy and verify" on it) has finished.
  const doneLater = (r: HistoryRow) =>
    rows.some((o) => o.id !== r.id && o.status === "done" && o.fingerprint === r.fingerprint && o.rollPath === r.rollPath && o.started > r.started);
  return rows
    .filter((r) => (r.status === "stopped" || (r.status === "failed" && r.verifiedEverywhere > 0)) && !inQueue.has(r.id) && !doneLater(r))
    .sort((a, b) => b.started.localeCompare(a.started))
    .slice(0, most);
}

/** The drives an earlier offload's copies lie on, named as the user sees them: each destination
 * folder without the roll's levels, by its volume's name where it is a whole mounted volume. */
export function earlierDrives(row: HistoryRow, volumes: { name: string; path: string }[], sep: string): string[] {
  return earlierFolders(row, sep).map((folder) => driveName(folder, volumes));
}

/** Each destination of an earlier offload without the roll's levels. */
function earlierFolders(row: HistoryRow, sep: string): string[] {
  const tail = row.rollPath.split("/").filter(Boolean).join(sep);
  return row.dests.map((d) => {
    const dest = trimEnd(d);
    return tail && dest.endsWith(sep + tail) ? dest.slice(0, -(tail.length + sep.length)) : dest;
  });
}

const driveName = (folder: string, volumes: { name: string; path: string }[]) => {
  const v = volumes.find((x) => trimEnd(x.path) === trimEnd(folder));
  return v ? driveLabel(v) : trimEnd(folder);
};

/**
 * Where the copy of a card going back into its earlier roll goes: the drives of that offload
 * (`to`), and the chosen destinations it doesn't go to (`notTo`), both named as the user sees them.
 */
export function reusedRollDrives(row: HistoryRow, chosen: string[], volumes: { name: string; path: string }[], sep: string):
  { to: string[]; notTo: string[] } {
  const folders = earlierFolders(row, sep);
  return {
    to: folders.map((f) => driveName(f, volumes)),
    notTo: chosen.filter((c) => !folders.includes(trimEnd(c))).map((c) => driveName(c, volumes)),
  };
}

let counter = 0;
/** "src-<ms in base 36>-<running number in base 36>". */
export function sourceKey(nowMs: number = Date.now()): string {
  counter += 1;
  return `src-${nowMs.toString(36)}-${counter.toString(36)}`;
}
