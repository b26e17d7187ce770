// The Files step's actions: adding folders (a job folder opens that job, a camera card is asked
// about), re-reading them, watching them for new cards, and the copy tool's hand-off inbox.
import { effect, signal } from "@preact/signals";
import { commandClient } from "../client/commands";
import { askConfirm } from "../client/native";
import { baseName, isInsideFolder } from "../client/paths";
import { busyTask } from "../shell/activity";
import { appFiles } from "../shell/settings";
import { showToast } from "../shell/toast";
import { newWatch, noteAction, watchNotice, watchStep, type HandOffNote, type WatchState } from "./folders";
import { readingFiles } from "../shell/jobState";
import { choosePaths } from "./pathBox";
import { addFolders, addFoldersToJob, addTrackFiles, jobFileIn, lists, mergeJob, name, openJob, scanFolders, state } from "./store";
import { plural } from "../client/plural";

export const FILES_TEXTS = {
  twins: (n: number, pairs: number) =>
    `${plural(n, "JPEG sits beside a raw", "JPEGs sit beside raws")} of the same name (the camera was set to raw + JPEG). `
    + (pairs === 0 ? "" : n === 1 ? "It is shown as one card with its raw (RAW+JPG): one Gemini request, and saving writes to both files. "
      : `${pairs} of them ${pairs === 1 ? "is" : "are"} shown as one card with their raw (RAW+JPG): one Gemini request, and saving writes to both files. `)
    + `Leave ${n === 1 ? "it" : "them"} out if you don't want the JPEGs tagged at all.`,
  chooseFolders: "Choose the folders of photos and clips (subfolders such as DCIM or 100LEICA are included)",
  card: (names: string[], fileManager: string) =>
    `${names.join(", ")} ${names.length === 1 ? "looks like a camera card" : "look like camera cards"}. Mavikord writes into the files and keeps a backup copy of each beside it, which changes what's on the card and can fill it. Copy the card to a drive first (with Mavikord's Offload, Hedge, ShotPut or ${fileManager}) and add the copy.`,
  newFiles: (before: number, after: number) =>
    after > before ? `${after - before} new file${after - before === 1 ? "" : "s"} found`
      : after < before ? `${before - after} files no longer there` : "No new files",
  chooseGpx: "Choose GPX track files",
  chooseTimeline: "Choose the Google Maps Timeline export",
  chooseCrew: "Choose a crew member's track (GPX, or a Google Maps Timeline export)",
  crewButton: "A track sent by someone on the crew: a GPX from their phone or a Google Maps Timeline export (Android)",
  handOffAdded: (n: string) => `OffShoot finished copying ${n}; added to this job.`,
  handOffAsk: (n: string, preset: string, job: string) => `OffShoot finished copying ${n}${preset ? ` (${preset})` : ""}. Add it to ${job}?`,
  handOffAddedAsked: (n: string) => `Added ${n} from OffShoot.`,
};

export const busyOrScanning = () => busyTask.value !== null || readingFiles.value;

/** "Add folder…": chosen folders, a job folder opened instead, camera cards only with consent. */
export async function chooseAndAddFolders(fileManager: string): Promise<void> {
  const chosen = await choosePaths({ title: FILES_TEXTS.chooseFolders, directory: true, multiple: true });
  if (!chosen.length) return;
  if (chosen.length === 1) {
    const jobFile = await jobFileIn(chosen[0]);
    if (jobFile) {
      await openJob(jobFile);
      return;
    }
  }
  const isCard = await Promise.all(chosen.map((f) => commandClient.isCameraCard(f).then((c) => c === true, () => false)));
  const cards = chosen.filter((_, i) => isCard[i]);
  let keep = chosen;
  if (cards.length) {
    const ok = await askConfirm(FILES_TEXTS.card(cards.map((c) => baseName(c)), fileManager), {
      title: "Camera card", kind: "warning", okLabel: "Add anyway", cancelLabel: "Don't add",
    });
    if (!ok) keep = chosen.filter((_, i) => !isCard[i]);
  }
  if (keep.length) await addFolders(keep);
}

export const lastCheck = signal("");

/** "Check for new files": scans again and says how the count changed. */
export async function checkForNewFiles(): Promise<void> {
  const before = lists.value.files.length;
  await scanFolders(state.value.folders, true);
  const said = FILES_TEXTS.newFiles(before, lists.value.files.length);
  lastCheck.value = said;
  showToast(said);
}

const TRACK_DIALOGS = {
  gpx: { title: FILES_TEXTS.chooseGpx, multiple: true, filters: [{ name: "GPX", extensions: ["gpx", "GPX"] }] },
  timeline: { title: FILES_TEXTS.chooseTimeline, multiple: false, filters: [{ name: "Timeline export", extensions: ["json", "JSON"] }] },
  crew: { title: FILES_TEXTS.chooseCrew, multiple: true, filters: [{ name: "Track", extensions: ["gpx", "GPX", "json", "JSON"] }] },
};

export async function chooseAndAddTracks(kind: "gpx" | "timeline" | "crew"): Promise<void> {
  const paths = await choosePaths(TRACK_DIALOGS[kind]);
  if (paths.length) await addTrackFiles(paths, { crew: kind === "crew" });
}

export async function chooseAndMerge(): Promise<void> {
  await mergeJob();
}

// --- watching for new cards ---

export const watchOn = signal(false);
export const watchReport = signal<string | null>(null);
let watch: WatchState = newWatch();
let watchTimer: ReturnType<typeof setInterval> | undefined;
let watchedFolders = "";

async function checkWatch(): Promise<void> {
  const folders = state.value.folders;
  if (!watchOn.value || !folders.length) return;
  try {
    const sig = await commandClient.folderSignature(folders);
    if (!watchOn.value || JSON.stringify(folders) !== watchedFolders || !sig) return;
    const r = watchStep(watch, sig);
    watch = r.state;
    if (r.report !== null) watchReport.value = watchNotice(r.report);
  } catch {
    // tried again at the next turn
  }
}

/** Ticks or unticks the watch; a change of folders starts it over. */
export function setWatch(on: boolean): void {
  watchOn.value = on;
  clearInterval(watchTimer);
  watch = newWatch();
  watchReport.value = null;
  watchedFolders = JSON.stringify(state.value.folders);
  if (!on) return;
  void checkWatch();
  watchTimer = setInterval(() => void checkWatch(), 120_000);
}

export function foldersChanged(): void {
  if (watchOn.value && JSON.stringify(state.value.folders) !== watchedFolders) setWatch(true);
}

// --- the copy tool's hand-off inbox ---

export interface HandOffQuestion {
  name: string;
  text: string;
  note: HandOffNote;
}

export const handOffQuestion = signal<HandOffQuestion | null>(null);
let checking = false;

const autoAdd = () => {
  const v = appFiles.offshoot.value.value as { autoAdd?: unknown } | null;
  return !!v && v.autoAdd === true;
};

const markDone = (n: string) => commandClient.offloadInboxDone(n).then(() => true, () => false);

/** One look at the inbox: skipped notes marked done, the first other one added or asked about. */
export async function checkInbox(): Promise<void> {
  if (checking || handOffQuestion.value || !state.value.folders.length) return;
  checking = true;
  try {
    let notes: { name: string; text: string }[];
    try {
      const got = await commandClient.offloadInboxList();
      notes = Array.isArray(got) ? got : [];
    } catch {
      return;
    }
    for (const n of notes) {
      const a = noteAction(n.text, state.value.folders, isInsideFolder);
      if (a.skip) {
        await markDone(n.name);
        continue;
      }
      const dest = baseName(a.note.destination);
      if (autoAdd() && !busyOrScanning()) {
        await markDone(n.name);
        await addFoldersToJob([a.note.destination], FILES_TEXTS.handOffAdded(dest));
      } else {
        handOffQuestion.value = { name: n.name, text: FILES_TEXTS.handOffAsk(dest, a.note.preset, name.value), note: a.note };
      }
      return;
    }
  } finally {
    checking = false;
  }
}

export async function answerHandOff(add: boolean): Promise<void> {
  const q = handOffQuestion.value;
  if (!q) return;
  handOffQuestion.value = null;
  await markDone(q.name);
  if (add) await addFoldersToJob([q.note.destination], FILES_TEXTS.handOffAddedAsked(baseName(q.note.destination)));
  await checkInbox();
}

/**
 * The inbox is looked at on start, every two minutes, when the window gets the focus and
 * whenever the number of the job's folders changes.
 */
export function startInbox(): () => void {
  void checkInbox();
  let folderCount = 0;
  const stopFollowing = effect(() => {
    const n = state.value.folders.length;
    if (n === folderCount) return;
    folderCount = n;
    if (n) void checkInbox();
  });
  const timer = setInterval(() => void checkInbox(), 120_000);
  const onFocus = () => void checkInbox();
  window.addEventListener("focus", onFocus);
  return () => {
    stopFollowing();
    clearInterval(timer);
    window.removeEventListener("focus", onFocus);
  };
}
