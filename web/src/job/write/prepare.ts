// The preparation every write into stills passes: the question before changing raws, the room
// for the untouched backups, the check that each file can be written and, in sidecar mode, the
// sidecars that take the raws' metadata instead.
import type { VolumeNeed } from "../../client/answers/metadata";
import { commandClient } from "../../client/commands";
import { errorText } from "../../client/errors";
import { logActivity, WAIT_TEXTS } from "../../shell/activity";
import { change, loading, scanFolders, state } from "../store";
import type { FailureItem } from "./diagnose";
import { writeHooks } from "./hooks";
import { isSidecarCandidate, rawKindOf, type RawKind } from "./plan";
import { askInPage } from "./question";
import { plural } from "../../client/plural";

const s = (n: number) => (n === 1 ? "" : "s");

export const PREPARE_TEXTS = {
  rawTitle: (n: number) => `Write into ${n} raw file${s(n)}?`,
  rawWhy: "Writing GPS, keywords, credits or stars into a raw file changes the file. Some camera makers' own software then refuses to open it.",
  tested: (k: RawKind) =>
    `${k.program} won't open ${k.maker} raws once Mavikord has written into them (it says "The file format is not supported"). Tested.`,
  untested: (k: RawKind) => `${k.program} hasn't been tested. It may refuse the changed files, as Sony's software does.`,
  sidecarsPitch:
    "XMP sidecars keep the raws exactly as they came off the card: everything goes into an .xmp file beside each one, which Capture One, Lightroom, Bridge and Photo Mechanic read. Writing into the files keeps an untouched copy of each one first, so Restore originals can always undo it.",
  choiceScope: "Your choice applies to this job; you can change it under Stills & video.",
  useSidecars: "Use XMP sidecars (recommended)",
  writeRaws: "Write into the raw files",
  cancel: "Cancel",
  nowSidecars: "This job now writes XMP sidecars beside the raws; the raw files stay as they are.",
  consent: (n: number, programs: string[]) =>
    `Writing into ${plural(n, "raw file")}, chosen after the warning about ${programs.join(", ")}.`,
  lowSpaceTitle: "Low disk space",
  /** The question's paragraphs: the warning, one line per short volume, and the question. */
  lowSpace: (rows: VolumeNeed[]) => [
    "There may not be enough free space.",
    ...rows.map(lowSpaceLine),
    "The first write to each file keeps an untouched copy beside it. If the disk fills up mid-way, some files are left unchanged. Free some space, or write anyway?",
  ],
  writeAnyway: "Write anyway",
  cantSave: (n: number, first: string) =>
    `${n} file${s(n)} can't be saved into: ${first}${n > 1 ? " (and others; see the list on the step)" : ""}.`,
  sidecarsReady: (n: number) => `${plural(n, "XMP sidecar")} made ready beside the ${n === 1 ? "raw" : "raws"}.`,
  noSidecar: "No XMP sidecar could be made ready for this raw.",
};

const gb = (bytes: number) => (bytes / 1e9).toFixed(1);

// The space check also wants room left over on the volume after the copies (1 GiB, or a tenth
// of a smaller drive, as the check's `spare` says), so a volume can be short with more free than
// the copies take; the line then names the spare room, or it would read "0.0 GB needed, 0.8 GB
// free" and ask about a shortage it doesn't show.
const SPARE_BYTES = 2 ** 30;

function lowSpaceLine(r: VolumeNeed): string {
  const copies = r.needed < 5e7 ? "under 0.1" : `about ${gb(r.needed)}`;
  const kept = r.spare ?? SPARE_BYTES;
  const keptText = kept < 5e7 ? "under 0.1" : gb(kept);
  const spare = r.free >= r.needed ? ` and ${keptText} GB kept spare${kept < SPARE_BYTES ? ", a tenth of the drive" : ""}` : "";
  return `${r.volume}: ${copies} GB needed for the backup copies${spare}, ${gb(r.free)} GB free.`;
}

const sidecarMode = () => state.value.stillWrite === "sidecar";

/**
 * Asks once per job before the first write into raws of the makers whose software may refuse
 * them. Answers whether to go on; in sidecar mode, or once the user chose the raws, it goes on.
 */
export async function confirmRawWrite(paths: readonly string[]): Promise<boolean> {
  if (sidecarMode() || state.value.rawWriteOk) return true;
  const raws = paths.filter((p) => rawKindOf(p));
  if (!raws.length) return true;
  const kinds: RawKind[] = [];
  for (const p of raws) {
    const k = rawKindOf(p)!;
    if (!kinds.some((x) => x.maker === k.maker)) kinds.push(k);
  }
  const T = PREPARE_TEXTS;
  const chosen = await askInPage(
    T.rawTitle(raws.length),
    [T.rawWhy, ...kinds.map((k) => (k.tested ? T.tested(k) : T.untested(k))), T.sidecarsPitch, T.choiceScope],
    [T.useSidecars, T.writeRaws, T.cancel],
  );
  if (chosen === T.useSidecars) {
    await setStillWrite("sidecar");
    logActivity(T.nowSidecars);
    return true;
  }
  if (chosen === T.writeRaws) {
    change((n) => (n.rawWriteOk = true));
    logActivity(T.consent(raws.length, kinds.map((k) => k.program)), "warn");
    return true;
  }
  return false;
}

/** Asks before a write that may not fit its backup copies; a check that can't run goes on. */
export async function confirmSpace(paths: readonly string[]): Promise<boolean> {
  const counted = sidecarMode() ? paths.filter((p) => !isSidecarCandidate(p)) : [...paths];
  if (!counted.length) return true;
  let short: VolumeNeed[] = [];
  try {
    const rows = await commandClient.spaceCheck(counted);
    short = Array.isArray(rows) ? rows : [];
  } catch {
    short = [];
  }
  if (!short.length) return true;
  // Asked in the page: the browser's own confirm() would block everything behind it.
  const T = PREPARE_TEXTS;
  return (await askInPage(T.lowSpaceTitle, T.lowSpace(short), [T.writeAnyway, T.cancel])) === T.writeAnyway;
}

/** The files that can't be written, as failures; the write leaves them out. A check that can't run finds nothing. */
export async function checkWritable(paths: readonly string[]): Promise<FailureItem[]> {
  if (!paths.length) return [];
  let rows: FailureItem[];
  try {
    const got = await commandClient.writeCheck([...paths]);
    rows = Array.isArray(got) ? got.map((r) => ({ path: r.path, message: r.message })) : [];
  } catch {
    rows = [];
  }
  if (rows.length) logActivity(PREPARE_TEXTS.cantSave(rows.length, rows[0].message), "warn");
  return rows;
}

export interface PreparedWrite {
  /** The path to write for each path: its sidecar in sidecar mode, else itself. */
  to: (path: string) => string;
  /** A failure the write reported on a sidecar, told of its raw. */
  back: (item: FailureItem) => FailureItem;
  failed: FailureItem[];
  /** Paths the write leaves out. */
  skip: string[];
}

const BATCH = 200;

/**
 * Outside sidecar mode every path is written itself. In sidecar mode each raw gets its sidecar
 * made ready first; a raw without one is left out with a failure, never written into instead.
 * Fails with the command's sentence when the sidecars can't be made ready at all.
 */
export async function prepareSidecars(paths: readonly string[]): Promise<PreparedWrite> {
  if (!sidecarMode()) return { to: (p) => p, back: (f) => f, failed: [], skip: [] };
  const candidates = paths.filter(isSidecarCandidate);
  const sidecarOf = new Map<string, string>();
  const rawOf = new Map<string, string>();
  const failed: FailureItem[] = [];
  for (let i = 0; i < candidates.length; i += BATCH) {
    const part = candidates.slice(i, i + BATCH);
    const ready = await commandClient.ensureStillSidecars(part);
    if (ready.prepared > 0) logActivity(PREPARE_TEXTS.sidecarsReady(ready.prepared));
    for (const [raw, side] of Object.entries(ready.sidecars ?? {})) {
      sidecarOf.set(raw, side);
      rawOf.set(side, raw);
    }
    for (const f of ready.failed ?? []) failed.push({ path: rawOf.get(f.path) ?? f.path, message: f.message });
  }
  const failedPaths = new Set(failed.map((f) => f.path));
  for (const p of candidates) {
    if (!sidecarOf.has(p) && !failedPaths.has(p)) {
      failed.push({ path: p, message: PREPARE_TEXTS.noSidecar });
      failedPaths.add(p);
    }
  }
  for (const p of failedPaths) sidecarOf.delete(p);
  return {
    to: (p) => sidecarOf.get(p) ?? p,
    back: (f) => (rawOf.has(f.path) ? { path: rawOf.get(f.path)!, message: f.message } : f),
    failed,
    skip: candidates.filter((p) => failedPaths.has(p)),
  };
}

/** What one still write goes ahead with: the path to write for each still that can be written, and the stills that can't. */
export interface StillTargets {
  targets: Map<string, string>;
  failed: FailureItem[];
}

/**
 * The whole preparation in one go, for writers that don't need its parts apart: the raw
 * question, the room for the backups, the wait for the background preview batch, the write
 * check and the sidecars. Null when the user said no, or when the sidecars couldn't be made
 * ready at all (its sentence is logged).
 */
export async function prepareStillWrite(paths: readonly string[], waitingFor?: (text: string | null) => void): Promise<StillTargets | null> {
  if (!(await confirmRawWrite(paths))) return null;
  if (!(await confirmSpace(paths))) return null;
  waitingFor?.(WAIT_TEXTS.previews);
  await writeHooks.waitForPreviews();
  waitingFor?.(null);
  const failed = await checkWritable(paths);
  const cannot = new Set(failed.map((f) => f.path));
  const writable = paths.filter((p) => !cannot.has(p));
  let prepared: PreparedWrite;
  try {
    prepared = await prepareSidecars(writable);
  } catch (e) {
    logActivity(typeof e === "string" ? e : errorText(e), "error");
    return null;
  }
  failed.push(...prepared.failed);
  const skip = new Set(prepared.skip);
  const targets = new Map<string, string>();
  for (const p of writable) if (!skip.has(p)) targets.set(p, prepared.to(p));
  return { targets, failed };
}

/**
 * Switches the job between writing into the files and writing sidecars. Choosing the files
 * again clears the consent, so the raw question comes again; the stills are read again from
 * the files or sidecars as the new mode says (not while a job is being opened).
 */
export async function setStillWrite(mode: "inside" | "sidecar"): Promise<void> {
  if (state.value.stillWrite === mode) return;
  change((n) => {
    n.stillWrite = mode;
    if (mode === "inside") n.rawWriteOk = false;
  });
  if (!loading.value) await scanFolders(state.value.folders, false);
}
