// Moving the picker's rejected frames to the Trash and putting them back. What the job knew of a
// moved file (its stars, tag record, touch-ups, place, pins, left-out mark) is kept aside, so
// putting it back brings the job back to where it was; a file that couldn't move keeps all of it.
import { batch, signal } from "@preact/signals";
import { commandClient } from "../../client/commands";
import { words } from "../../client/platform";
import { logActivity, runBusyTask } from "../../shell/activity";
import type { DriveListEntry } from "../../client/answers/offload";
import type { Trashed, TrashPlanRow } from "../../client/answers/metadata";
import { isClip, jpegTwins } from "../records";
import { starsOf, type TagRecord } from "../tagging/rules";
import { change, changeKeywords, keywords, lists, scanFolders, state } from "../store";
import { plural } from "../../client/plural";
import { sizeText } from "../../client/sizes";
import { isInsideFolder } from "../../client/paths";

const s = (n: number) => (n === 1 ? "" : "s");
const sentence = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

export const TRASH_TEXTS = {
  title: (n: number, bin: string) => `Move ${n} frame${s(n)} to the ${bin}?`,
  unstarred: (u: number) => `${u} frame${s(u)} ${u === 1 ? "has" : "have"} no stars and ${u === 1 ? "isn't" : "aren't"} discarded.`,
  planned: (k: number, f: number, size: string, places: string) =>
    ` With ${k ? `${k} more file${s(k)} (backups, sidecars and JPEG twins)` : "nothing else"}, that's ${f} file${s(f)}, ${size}, on ${places}.`,
  counting: " Counting the files…",
  card: (bin: string) =>
    `Some of these are on a camera card. Cards, USB sticks and network drives have no ${bin}, so Mavikord leaves those files where they are. Offload first.`,
  always: (bin: string) =>
    `They go to the ${bin}, not deleted: Put back in Mavikord undoes it, and so does Restore in the ${bin}, until it's emptied. Only drives with a ${bin} are used. Starred frames are never included.`,
  alsoDiscarded: (n: number) => `Also the ${n} discarded or left-out frame${s(n)}`,
  move: (bin: string) => `Move to ${bin}`,
  moving: (bin: string) => `Moving to the ${bin}`,
  moved: (m: number, p: number, bin: string, b: number, first: string) =>
    `Moved ${m} frame${s(m)} (${plural(p, "file")} with backups and sidecars) to the ${bin}.${b ? ` ${b} couldn't be moved and ${b === 1 ? "is" : "are"} still in place: ${first}` : ""}`,
  nothingMoved: (bin: string, e: string) => `Nothing was moved to the ${bin}: ${e}`,
  banner: (n: number, bin: string) => `Moved ${n} file${s(n)} to the ${bin}.`,
  putBack: "Put back",
  puttingBack: "Putting files back",
  opener: (bin: string) => `Move unrated to ${bin}…`,
  openerTitle: (bin: string) =>
    `Moves frames with no stars (and, if you choose, the discarded ones) to the ${bin}, with their backups and sidecars. You confirm first, and can put them back.`,
  putBackDone: (n: number, bin: string, u: number, first: string) =>
    `Put ${n} file${s(n)} back from the ${bin}.${u ? ` ${u} couldn't be: ${first}` : ""}`,
};

const CARD_FOLDERS = new Set(["dcim", "private", "xdroot", "m4root"]);

/** The path lies under a folder that only camera cards have. */
export const onCameraCard = (path: string) => path.split(/[\\/]/).slice(0, -1).some((part) => CARD_FOLDERS.has(part.toLowerCase()));

/** A volume's own name from its `offload_volumes` entry: "{label} ({mount point})" without the mount point. */
const labelOf = (v: DriveListEntry) => {
  const tail = ` (${v.path.replace(/\/$/, "") || "/"})`;
  const alt = ` (${v.path})`;
  return v.name.endsWith(tail) ? v.name.slice(0, -tail.length) : v.name.endsWith(alt) ? v.name.slice(0, -alt.length) : v.name;
};

/** Where the files lie: the label of each volume (the longest mount point holding them), this computer's own disk by name. */
export function placesText(paths: readonly string[], volumes: readonly DriveListEntry[], thisComputer: string): string {
  const mounts = [...volumes].sort((a, b) => b.path.length - a.path.length);
  const out: string[] = [];
  for (const p of paths) {
    const v = mounts.find((m) => isInsideFolder(p, m.path));
    const name = !v || v.system ? thisComputer : labelOf(v);
    if (!out.includes(name)) out.push(name);
  }
  return out.join(", ") || thisComputer;
}

export interface TrashAsk {
  unstarred: string[];
  discarded: string[];
  /** Raw path to its JPEG twin. */
  twins: Record<string, string>;
  withDiscarded: boolean;
  plan: TrashPlanRow[] | null;
  volumes: DriveListEntry[];
}

export const trashAsk = signal<TrashAsk | null>(null);

/** What the job knew of one moved file, for putting it back. */
interface Remembered {
  pick?: number;
  pickSaved?: number;
  excluded: boolean;
  tag?: unknown;
  edit?: unknown;
  place?: string;
  pins: string[];
}

export interface TrashBanner {
  rows: Trashed[];
  kept: Record<string, Remembered>;
}

export const trashBanner = signal<TrashBanner | null>(null);

/** The frames the move takes: the unstarred ones, the discarded ones when ticked. */
export const framesOf = (a: TrashAsk) => [...a.unstarred, ...(a.withDiscarded ? a.discarded.filter((p) => !a.unstarred.includes(p)) : [])];

const setOf = (a: TrashAsk) => {
  const frames = framesOf(a);
  return [...frames, ...frames.map((p) => a.twins[p]).filter((p): p is string => !!p && !frames.includes(p))];
};

/** JPEGs named after a raw of the job's stills, by raw. */
function twinsOf(frames: readonly string[]): Record<string, string> {
  const stem = (p: string) => (p.lastIndexOf(".") > p.lastIndexOf("/") ? p.slice(0, p.lastIndexOf(".")).toLowerCase() : p.toLowerCase());
  const jpegs = new Map<string, string>();
  for (const f of lists.value.files) if (!isClip(f) && /\.jpe?g$/i.test(f.path)) jpegs.set(stem(f.path), f.path);
  const out: Record<string, string> = {};
  for (const p of frames) {
    const j = jpegs.get(stem(p));
    if (j && j !== p) out[p] = j;
  }
  return out;
}

let planNumber = 0;

async function askPlan(): Promise<void> {
  const a = trashAsk.value;
  if (!a) return;
  const mine = ++planNumber;
  if (!setOf(a).length) {
    trashAsk.value = { ...a, plan: [] };
    return;
  }
  trashAsk.value = { ...a, plan: null };
  try {
    const rows = await commandClient.trashPlan(setOf(a));
    // An answer for a set the user has since changed is not this set's plan.
    if (mine !== planNumber || !trashAsk.value) return;
    trashAsk.value = { ...trashAsk.value, plan: Array.isArray(rows) ? rows : [] };
  } catch (e) {
    if (mine === planNumber) logActivity(sentence(e), "warn");
  }
}

/** The picker's hand-over: the frames without stars and the discarded ones. Opens the dialog. */
export async function openTrash(unstarred: string[], discarded: string[], twins?: Record<string, string>): Promise<void> {
  trashAsk.value = {
    unstarred, discarded, twins: twins ?? twinsOf([...unstarred, ...discarded]), withDiscarded: false, plan: null, volumes: [],
  };
  const planned = askPlan();
  try {
    const v = await commandClient.offloadVolumes();
    if (trashAsk.value) trashAsk.value = { ...trashAsk.value, volumes: Array.isArray(v) ? v : [] };
  } catch {
    // the places read "this computer"
  }
  await planned;
}

/**
 * What picking hands to the Trash: the job's stills without stars that aren't discarded, and
 * the discarded ones; JPEG twins go with their raws, clips are never picked.
 */
export function pickedForTrash(): { unstarred: string[]; discarded: string[] } {
  const st = state.value;
  const stills = lists.value.all.filter((f) => !isClip(f));
  const twins = new Set(jpegTwins(stills));
  const excluded = new Set(st.excluded);
  const tags = keywords.value.tags as Record<string, Partial<TagRecord> | undefined>;
  const unstarred: string[] = [];
  const discarded: string[] = [];
  for (const f of stills) {
    if (twins.has(f.path)) continue;
    if (excluded.has(f.path)) discarded.push(f.path);
    // A still starred after tagging has its stars on the record, not in the picks: it isn't unrated.
    else if (!(starsOf(tags[f.path], st.picks[f.path]) > 0)) unstarred.push(f.path);
  }
  return { unstarred, discarded };
}

/** "Move unrated to Trash…": the dialog with what picking hands over. */
export function openTrashFromPicks(): Promise<void> {
  const { unstarred, discarded } = pickedForTrash();
  return openTrash(unstarred, discarded);
}

/** Ticking or unticking the discarded frames asks for a new plan. */
export function setWithDiscarded(on: boolean): Promise<void> {
  const a = trashAsk.value;
  if (!a || a.withDiscarded === on) return Promise.resolve();
  trashAsk.value = { ...a, withDiscarded: on };
  return askPlan();
}

export const closeTrash = () => {
  planNumber++;
  trashAsk.value = null;
};

/** The dialog's words for the set as it stands. */
export function trashDialog(a: TrashAsk, bin = words().bin, thisComputer = words().thisComputer) {
  const frames = framesOf(a);
  let body = TRASH_TEXTS.unstarred(a.unstarred.length);
  if (a.plan) {
    const inSet = new Set(frames);
    const extra = a.plan.filter(([p]) => !inSet.has(p)).length;
    const bytes = a.plan.reduce((t, [, n]) => t + (Number(n) || 0), 0);
    body += TRASH_TEXTS.planned(extra, a.plan.length, sizeText(bytes), placesText(a.plan.map(([p]) => p), a.volumes, thisComputer));
  } else body += TRASH_TEXTS.counting;
  return {
    title: TRASH_TEXTS.title(frames.length, bin),
    body,
    card: frames.some(onCameraCard) ? TRASH_TEXTS.card(bin) : null,
    always: TRASH_TEXTS.always(bin),
    canMove: !!a.plan && a.plan.length > 0 && frames.length > 0,
  };
}

function remember(paths: string[]): Record<string, Remembered> {
  const st = state.value;
  const excluded = new Set(st.excluded);
  const out: Record<string, Remembered> = {};
  for (const p of paths) {
    const r: Remembered = { excluded: excluded.has(p), pins: st.pins.filter((pin) => pin.paths.includes(p)).map((pin) => pin.id) };
    if (p in st.picks) r.pick = st.picks[p];
    if (p in st.picksSaved) r.pickSaved = st.picksSaved[p];
    if (p in keywords.value.tags) r.tag = keywords.value.tags[p];
    if (p in st.edits) r.edit = st.edits[p];
    if (p in st.photoPlace) r.place = st.photoPlace[p];
    out[p] = r;
  }
  return out;
}

function forget(paths: string[]): void {
  const gone = new Set(paths);
  batch(() => {
    change((n) => {
      for (const p of paths) {
        delete n.picks[p];
        delete n.picksSaved[p];
        delete n.edits[p];
        delete n.photoPlace[p];
      }
      n.excluded = n.excluded.filter((p) => !gone.has(p));
      n.pins = n.pins.map((pin) => ({ ...pin, paths: pin.paths.filter((p) => !gone.has(p)) }));
    });
    const tagged = paths.filter((p) => p in keywords.value.tags);
    if (tagged.length) changeKeywords((doc) => tagged.forEach((p) => delete doc.tags[p]), { tags: tagged });
  });
}

function restore(kept: Record<string, Remembered>, paths: string[]): void {
  batch(() => {
    change((n) => {
      for (const p of paths) {
        const r = kept[p];
        if (!r) continue;
        if (r.pick !== undefined) n.picks[p] = r.pick;
        if (r.pickSaved !== undefined) n.picksSaved[p] = r.pickSaved;
        if (r.edit !== undefined) n.edits[p] = r.edit;
        if (r.place !== undefined) n.photoPlace[p] = r.place;
        if (r.excluded && !n.excluded.includes(p)) n.excluded.push(p);
        for (const id of r.pins) {
          const pin = n.pins.find((x) => x.id === id);
          if (pin && !pin.paths.includes(p)) pin.paths.push(p);
        }
      }
    });
    const tagged = paths.filter((p) => kept[p]?.tag !== undefined);
    if (tagged.length) changeKeywords((doc) => tagged.forEach((p) => (doc.tags[p] = kept[p].tag)), { tags: tagged });
  });
}

/** "Move to Trash": moves the planned files; what moved leaves the job until put back. */
export async function moveToTrash(bin = words().bin): Promise<boolean> {
  const a = trashAsk.value;
  if (!a?.plan || !a.plan.length) return false;
  const frames = framesOf(a);
  const planned = a.plan.map(([p]) => p);
  const ran = await runBusyTask(TRASH_TEXTS.moving(bin), async () => {
    let rows: Trashed[];
    try {
      rows = await commandClient.trashFiles(planned);
    } catch (e) {
      logActivity(TRASH_TEXTS.nothingMoved(bin, sentence(e)), "error");
      return false;
    }
    const moved = rows.filter((r) => r.ok);
    const failed = rows.filter((r) => !r.ok);
    const movedPaths = moved.map((r) => r.path);
    const kept = remember(movedPaths);
    forget(movedPaths);
    const m = frames.filter((p) => movedPaths.includes(p)).length;
    logActivity(TRASH_TEXTS.moved(m, moved.length, bin, failed.length, failed[0]?.error ?? ""), failed.length ? "warn" : "info");
    closeTrash();
    if (moved.length) {
      const before = trashBanner.value;
      trashBanner.value = {
        rows: [...(before?.rows ?? []), ...moved],
        kept: { ...(before?.kept ?? {}), ...kept },
      };
    }
    await scanFolders(state.value.folders, true);
    return true;
  });
  return ran === true;
}

/** "Put back": the moved files return with what the job knew of them; rows that failed stay for another try. */
export async function putBack(bin = words().bin): Promise<boolean> {
  const b = trashBanner.value;
  if (!b?.rows.length) return false;
  const ran = await runBusyTask(TRASH_TEXTS.puttingBack, async () => {
    let rows: Trashed[];
    try {
      rows = await commandClient.untrashFiles(b.rows);
    } catch (e) {
      logActivity(sentence(e), "error");
      return false;
    }
    const back = rows.filter((r) => r.ok).map((r) => r.path);
    const failed = rows.filter((r) => !r.ok);
    restore(b.kept, back);
    logActivity(TRASH_TEXTS.putBackDone(back.length, bin, failed.length, failed[0]?.error ?? ""), failed.length ? "warn" : "info");
    const stay = b.rows.filter((r) => !back.includes(r.path));
    const kept = Object.fromEntries(Object.entries(b.kept).filter(([p]) => !back.includes(p)));
    trashBanner.value = stay.length ? { rows: stay, kept } : null;
    await scanFolders(state.value.folders, true);
    return true;
  });
  return ran === true;
}

export const dismissTrashBanner = () => (trashBanner.value = null);
