// Step 3, "Save positions": GPS written into the stills, by exiftool's own track matching for
// files the tracks place (grouped by whose track places them) and as plain tags for pinned
// files. One function serves the step's button, its retry and the fast track.
import type { ExifRun, FileFailure, TagWrite } from "../../client/answers/metadata";
import { WAIT_TEXTS, type Tone } from "../../shell/activity";
import type { CameraGroup, MediaRecord } from "../records";
import { personKey } from "./crew";
import { hasOwnPosition, pinIndex, type Located } from "./model";
import { offsetText } from "./time";
import { plural } from "../../client/plural";

/** The shared preparation every write into stills passes. */
export interface WritePreparation {
  confirmRawWrite(paths: string[]): Promise<boolean>;
  confirmSpace(paths: string[]): Promise<boolean>;
  checkWritable(paths: string[]): Promise<FileFailure[]>;
  prepareSidecars(paths: string[]): Promise<{ to: (path: string) => string; back: (f: FileFailure) => FileFailure; failed: FileFailure[]; skip: string[] }>;
}

/** A prepared track file and whose it is ("" for shared tracks and the photo track). */
export interface TrackFile {
  path: string;
  carrier: string;
}

export interface SaveDeps {
  prep: WritePreparation;
  geotag(files: string[], gpx: string[], offsetSeconds: number, maxGapSeconds: number): Promise<ExifRun>;
  writeTags(items: TagWrite[], keepExisting: boolean): Promise<ExifRun>;
  /** The job's track files ready for exiftool, each with its carrier. */
  trackFiles(): Promise<TrackFile[]>;
  /** Waits for the background preview work, so two programs never write one file at once. */
  previewsIdle(): Promise<void>;
  /** The rule for sensitive places, applied to the files GPS was written to. */
  protectWritten(paths: string[]): Promise<FileFailure[]>;
  rescan(): Promise<void>;
  markSaved(paths: string[]): void;
  log(text: string, tone?: Tone): void;
  /** Runs the work under the window's busy label; null when another task holds the window. */
  busy<T>(label: string, work: (task?: WriteTask) => Promise<T>): Promise<T | null>;
}

/** The busy task's count and what it waits for, as the status bar shows them. */
export interface WriteTask {
  progress(done: number, total: number): void;
  waitingFor(text: string | null): void;
}

/** Files a geotag run takes at once: small enough that the count moves while a camera's files are written. */
export const GEOTAG_BATCH = 10;

export interface SaveJob {
  groups: CameraGroup[];
  located: Located;
  pins: { name: string; lat: number; lon: number; paths: string[] }[];
  skipTagged: boolean;
  maxGapMin: number;
}

export interface CameraPlan {
  key: string;
  label: string;
  offset: number | null;
  /** Eligible stills the tracks are to place (no pin). */
  toWrite: MediaRecord[];
  matched: number;
  /** Files that name no camera: no clock to set, so none is asked for. */
  unnamed?: boolean;
}

export interface SavePlan {
  cameras: CameraPlan[];
  pinned: MediaRecord[];
  hasTrack: boolean;
  /** The number on the button. */
  count: number;
}

export const NO_CLIPS = "Video clips aren't changed here. Their positions go into the exports in the last step.";

const isStill = (f: MediaRecord) => f.kind !== "video";

/** Step 1: what each camera would write, the pinned stills and the count on the button. */
export function savePlan(job: SaveJob): SavePlan {
  const pins = pinIndex(job.pins);
  const hasTrack = job.located.merged.length > 0;
  const eligible = (f: MediaRecord) => isStill(f) && (!job.skipTagged || !hasOwnPosition(f));
  const pinned: MediaRecord[] = [];
  const cameras: CameraPlan[] = [];
  for (const g of job.groups) {
    const offset = job.located.offsets.get(g.key) ?? null;
    const toWrite: MediaRecord[] = [];
    let matched = 0;
    for (const f of g.files) {
      if (!eligible(f)) continue;
      if (pins.has(f.path)) {
        pinned.push(f);
        continue;
      }
      toWrite.push(f);
      if (job.located.match.has(f.path)) matched++;
    }
    cameras.push({ key: g.key, label: g.label, offset, toWrite, matched, ...(g.unnamed ? { unnamed: true } : {}) });
  }
  const tracked = hasTrack ? cameras.reduce((n, c) => n + (c.offset === null ? 0 : c.toWrite.length), 0) : 0;
  return { cameras, pinned, hasTrack, count: tracked + pinned.length };
}

/**
 * Why the step has nothing to save, as the one reason that holds: a run that just placed every
 * file must not be followed by "the clocks aren't set" for cameras whose clocks are set.
 */
export function nothingToSave(plan: SavePlan): string {
  if (!plan.hasTrack) return "Nothing to save: add a track, or pin files on the map.";
  const unset = plan.cameras.filter((c) => c.offset === null && !c.unnamed && c.toWrite.length);
  if (unset.length) return `Nothing to save: the camera clocks aren't set (${unset.map((c) => c.label).join(", ")}).`;
  return "Nothing to save: every still already has GPS.";
}

export interface SaveOutcome {
  failures: FileFailure[];
  written: string[];
  /** The files that got a position: exiftool gives none to a file outside the track, though it was written to. */
  positioned: number;
  stopped: string | null;
  /** False when the user declined or the window was busy: nothing was written. */
  ran: boolean;
}


/** Runs step 3; `only` restricts the run to those paths (a retry of the failed ones). */
export async function savePositions(job: SaveJob, deps: SaveDeps, only?: string[]): Promise<SaveOutcome> {
  const plan = savePlan(job);
  const keep = only ? new Set(only) : null;
  const wanted = (f: MediaRecord) => !keep || keep.has(f.path);
  const cameras = plan.cameras
    .filter((c) => plan.hasTrack && c.offset !== null)
    .map((c) => ({ ...c, toWrite: c.toWrite.filter(wanted) }))
    .filter((c) => c.toWrite.length);
  const pinned = plan.pinned.filter(wanted);
  const paths = [...cameras.flatMap((c) => c.toWrite.map((f) => f.path)), ...pinned.map((f) => f.path)];
  const none: SaveOutcome = { failures: [], written: [], positioned: 0, stopped: null, ran: false };
  if (!paths.length) return none;
  if (!(await deps.prep.confirmRawWrite(paths)) || !(await deps.prep.confirmSpace(paths))) return none;
  const result = await deps.busy("Writing GPS", (task) => writeAll(job, deps, cameras, pinned, task ?? { progress() {}, waitingFor() {} }));
  return result ?? none;
}

/** What one write run keeps as it goes: the failures, the files written and the error that stopped it. */
interface WriteRun {
  failures: FileFailure[];
  written: string[];
  positioned: number;
  stopped: string | null;
  side: Awaited<ReturnType<SaveDeps["prep"]["prepareSidecars"]>>;
  writable: (f: MediaRecord) => boolean;
  /** Records each failure once, under the file's own path. */
  fail: (list: FileFailure[]) => void;
  /** Every file of the batch being written that hasn't failed yet takes the error that stopped it. */
  stopWith: (message: string, batch: string[]) => void;
  /** Tells the count after a batch. */
  moved: () => void;
}

async function writeAll(
  job: SaveJob,
  deps: SaveDeps,
  cameras: (CameraPlan & { offset: number | null })[],
  pinned: MediaRecord[],
  task: WriteTask,
): Promise<SaveOutcome> {
  const all = [...cameras.flatMap((c) => c.toWrite.map((f) => f.path)), ...pinned.map((f) => f.path)];
  // The count moves file by file as batches end; before the first, the bar says what it waits for.
  task.progress(0, all.length);
  task.waitingFor(WAIT_TEXTS.previews);
  const run = await startWriteRun(deps, all);
  task.waitingFor(null);
  run.moved = () => task.progress(Math.min(all.length, new Set([...run.written, ...run.failures.map((f) => f.path)]).size), all.length);
  run.moved();
  try {
    await writeTracked(run, job, deps, cameras);
    await writePinned(run, job, deps, pinned);
  } finally {
    task.waitingFor(WAIT_TEXTS.checking);
    if (run.written.length) {
      deps.markSaved(run.written);
      run.fail(await deps.protectWritten(run.written).catch((e) => run.written.map((path) => ({ path, message: String(e) }))));
    }
    await deps.rescan().catch(() => {});
    task.waitingFor(null);
  }
  return { failures: run.failures, written: run.written, positioned: run.positioned, stopped: run.stopped, ran: true };
}

/** Waits for the previews, then sets aside the files that can't be written and prepares the sidecars. */
async function startWriteRun(deps: SaveDeps, all: string[]): Promise<WriteRun> {
  const failures: FileFailure[] = [];
  await deps.previewsIdle();
  const cannot = await deps.prep.checkWritable(all);
  failures.push(...cannot);
  const setAside = new Set(cannot.map((f) => f.path));
  const side = await deps.prep.prepareSidecars(all.filter((p) => !setAside.has(p)));
  failures.push(...side.failed);
  for (const p of side.skip) setAside.add(p);
  const failedNow = new Set(failures.map((f) => f.path));
  const run: WriteRun = {
    failures,
    written: [],
    positioned: 0,
    stopped: null,
    side,
    writable: (f) => !setAside.has(f.path),
    fail: (list) => {
      for (const f of list.map(side.back)) {
        if (failedNow.has(f.path)) continue;
        failedNow.add(f.path);
        failures.push(f);
      }
    },
    stopWith: (message, batch) => {
      run.stopped = message;
      run.fail(batch.map((path) => ({ path, message })));
      deps.log(message, "error");
    },
    moved: () => {},
  };
  return run;
}

/** Each camera's files geotagged from the tracks of the person who carried them, with its clock offset. */
async function writeTracked(run: WriteRun, job: SaveJob, deps: SaveDeps, cameras: (CameraPlan & { offset: number | null })[]): Promise<void> {
  const tracked = cameras.map((c) => ({ ...c, toWrite: c.toWrite.filter(run.writable) })).filter((c) => c.toWrite.length);
  if (tracked.length) {
    const files = await deps.trackFiles();
    for (const cam of tracked) {
      if (run.stopped) break;
      deps.log(`${cam.label}: writing GPS to ${plural(cam.toWrite.length, "file")}, offset ${offsetText(cam.offset!)}`);
      for (const group of byTrackOwner(cam, job.located)) {
        const label = group.person ? `${cam.label} (${group.person}'s track)` : cam.label;
        const gpx = files.filter((t) => personKey(t.carrier) === personKey(group.person)).map((t) => t.path);
        if (!gpx.length) {
          deps.log(`${label}: ${group.files.length} files have no shared track to be placed from.`, "warn");
          continue;
        }
        const all = group.files.map((f) => f.path);
        let updated = 0;
        let missed = 0;
        let broke = false;
        for (let i = 0; i < all.length && !broke; i += GEOTAG_BATCH) {
          const batch = all.slice(i, i + GEOTAG_BATCH);
          let res: ExifRun;
          try {
            res = await deps.geotag(batch.map(run.side.to), gpx, cam.offset!, job.maxGapMin * 60);
          } catch (e) {
            run.stopWith(typeof e === "string" ? e : String(e), all.slice(i));
            broke = true;
            break;
          }
          run.fail(res.failed ?? []);
          const warn = (res.stderr ?? "").split(/\r?\n/).map((l) => l.trim()).filter((l) => l && !l.startsWith("Error"));
          if (warn.length) deps.log(warn.join("\n"), "warn");
          if (!res.ok) {
            run.stopWith(res.stderr?.trim() || "ExifTool couldn't write the GPS positions.", all.slice(i));
            broke = true;
            break;
          }
          const gone = new Set((res.failed ?? []).map((f) => run.side.back(f).path));
          run.written.push(...batch.filter((p) => !gone.has(p)));
          updated += res.updated;
          run.positioned += Math.min(res.updated, batch.length - gone.size);
          missed += Math.max(0, batch.length - res.updated - (res.failed ?? []).length);
          run.moved();
        }
        if (broke) break;
        const n = all.length;
        if (missed > 0) {
          deps.log(`${label}: ${updated} of ${n} files got a position. ${missed} were outside the track (more than ${job.maxGapMin} minutes from a track point).`, "warn");
        } else deps.log(`${label}: GPS written to ${updated} files.`);
      }
    }
  }
}

/** The files pinned by hand, written a hundred at a time. */
async function writePinned(run: WriteRun, job: SaveJob, deps: SaveDeps, pinned: MediaRecord[]): Promise<void> {
  const pins = pinIndex(job.pins);
  const toPin = pinned.filter(run.writable);
  let pinnedDone = 0;
  for (let i = 0; i < toPin.length && !run.stopped; i += 100) {
    const batch = toPin.slice(i, i + 100);
    const items: TagWrite[] = batch.map((f) => {
      const p = pins.get(f.path)!;
      return { path: run.side.to(f.path), tags: [["GPSLatitude*", String(p.lat)], ["GPSLongitude*", String(p.lon)]] };
    });
    const paths = batch.map((f) => f.path);
    let res: ExifRun;
    try {
      res = await deps.writeTags(items, false);
    } catch (e) {
      run.stopWith(typeof e === "string" ? e : String(e), paths);
      break;
    }
    run.fail(res.failed ?? []);
    if (!res.ok && !(res.failed ?? []).length) {
      run.stopWith(res.stderr?.trim() || "ExifTool couldn't write the pinned positions.", paths);
      break;
    }
    const gone = new Set((res.failed ?? []).map((f) => run.side.back(f).path));
    const ok = paths.filter((p) => !gone.has(p));
    run.written.push(...ok);
    run.positioned += ok.length;
    pinnedDone += ok.length;
    run.moved();
  }
  if (toPin.length && !run.stopped) {
    deps.log(`Positions set by hand written to ${pinnedDone} of ${toPin.length} files.`, pinnedDone < toPin.length ? "warn" : "info");
  }
}

/** The person rule per file: own → that person's tracks, borrowed → the lender's, else the shared tracks. */
function byTrackOwner(cam: CameraPlan, located: Located): { person: string; files: MediaRecord[] }[] {
  const groups = new Map<string, { person: string; files: MediaRecord[] }>();
  for (const f of cam.toWrite) {
    const m = located.match.get(f.path);
    const person = !located.crew.split || !m ? "" : m.source.kind === "own" ? m.source.person : m.source.kind === "borrowed" ? m.source.from : "";
    const k = personKey(person);
    let g = groups.get(k);
    if (!g) groups.set(k, (g = { person, files: [] }));
    g.files.push(f);
  }
  return [...groups.values()];
}
