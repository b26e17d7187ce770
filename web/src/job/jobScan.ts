// Reading the job's folders: the stills and clips, and what the offload recorded about them.
import { batch } from "@preact/signals";
import { commandClient } from "../client/commands";
import { baseName } from "../client/paths";
import { logActivity } from "../shell/activity";
import { readingFiles, scanProgress } from "../shell/jobState";
import { clipOf, withNativeGps, type ClipRecord } from "./records";
import { offloadCheckLine, type OwnWrites } from "./offloadCheck";
import { change, clips, keywords, lists, offloadRecords, photos, sentence, state } from "./jobData";

let generation = 0;

/** Reads the folders again; a result of a scan overtaken by a newer one is dropped. */
export async function scanFolders(folders: string[] = state.value.folders, withClips = true): Promise<void> {
  const mine = ++generation;
  if (!folders.length) {
    batch(() => {
      photos.value = [];
      clips.value = [];
    });
    return;
  }
  readingFiles.value = true;
  scanProgress.value = {};
  const clipScan = withClips
    ? commandClient.scanVideos(folders).then(
        (rows) => {
          if (mine !== generation) return;
          clips.value = (Array.isArray(rows) ? (rows as unknown as ClipRecord[]) : []).map(clipOf);
        },
        (e) => {
          if (mine === generation) logActivity(sentence(e), "error");
        },
      )
    : Promise.resolve();
  try {
    const rows = await commandClient.scanRaws(folders, state.value.stillWrite === "sidecar");
    if (mine !== generation) return;
    photos.value = Array.isArray(rows) ? rows : [];
  } catch (e) {
    if (mine === generation) logActivity(sentence(e), "error");
  } finally {
    // The files are read only when the clips are too: an action started on the stills alone
    // would leave out a clip still being read (Make previews said "0 previews ready.").
    await clipScan;
    if (mine === generation) readingFiles.value = false;
  }
  if (mine !== generation) return;
  const files = lists.value.files;
  const gps = withNativeGps(state.value.nativeGps, files, state.value.gpsSaved);
  if (gps !== state.value.nativeGps) change((s) => (s.nativeGps = gps));
  void readOffloadRecords(folders, mine);
}

async function readOffloadRecords(folders: string[], mine: number): Promise<void> {
  try {
    const rows = await commandClient.readOffloadRecords(folders);
    if (mine !== generation || !Array.isArray(rows)) return;
    offloadRecords.value = Object.fromEntries(rows.map((r) => [r.path, r]));
    const line = offloadCheckLine(rows, ownWrites(), baseName);
    if (line) logActivity(line.text, line.tone);
  } catch {
    // not there yet, or nothing recorded: nothing to say
  }
}

/** The files this job has written into: kept backups, saved positions, keywords or stars. */
export function ownWrites(): OwnWrites {
  const written = new Set([...state.value.gpsSaved, ...Object.keys(state.value.picksSaved)]);
  for (const [p, t] of Object.entries(keywords.value.tags)) {
    const r = t as { written?: boolean; ratingSaved?: number };
    if (r.written || r.ratingSaved !== undefined) written.add(p);
  }
  return { backedUp: new Set(photos.value.filter((f) => f.hasBackup).map((f) => f.path)), written };
}
