// What the Deliver step's video part and its lists do: the export run as the job's busy task,
// the lists for producers and stock, the manifests and the on-set log import.
import { computed, signal } from "@preact/signals";
import { commandClient } from "../../client/commands";
import { errorText } from "../../client/errors";
import { appVersion, chooseSave } from "../../client/native";
import { choosePaths } from "../../job/pathBox";
import { baseName, parentFolder, pathSeparator } from "../../client/paths";
import { words } from "../../client/platform";
import { transport } from "../../client/transport";
import { exportBase, listsName } from "../../delivery/exportClip";
import { runExports, type RunResult } from "../../delivery/exportRun";
import { locationsCsv, releaseRegisterCsv, shutterstockCsv } from "../../delivery/layouts";
import {
  BUILT_IN_MAPPINGS, clipKey, firstFittingMapping, matchLog, parseMappings, readLog, withMapping, withTakes,
  type LogMapping, type LogMatch, type LogTable, type Unmatched,
} from "../../delivery/logImport";
import { aiSummary, writeManifests, MANIFEST_TEXTS, type ManifestMeta } from "../../delivery/manifest";
import { busyInThisJob } from "../../job/jobTask";
import { credits, presets } from "../../job/places/step";
import { RELEASE_KIND_LABELS, releaseTags, type ReleaseKind } from "../../job/places/releases";
import { isClip } from "../../job/records";
import { change, jobPath, lists, name as jobName, state } from "../../job/store";
import { settleSentLog } from "../../job/tagging/sentLog";
import { logActivity } from "../../shell/activity";
import { appFiles } from "../../shell/settings";
import {
  deliveredFiles, exportClipsOfJob, listFiles, manifestSources, nameOfPath, registerReleases, releases, stockFiles,
} from "./fromJob";
import { releaseCoverOf } from "../../job/places/step";

export const isWindows = () => transport().native.platform === "windows";

export const VIDEO_TEXTS = {
  noClips:
    "No video clips in this job. Add folders with MP4, MOV or MXF files, cinema raw (R3D, BRAW, N-RAW, Canon RAW, ARRIRAW, X-OCN, ProRes RAW, CinemaDNG) or sound recorder files (WAV, BWF) in the first step.",
  summary: (n: number, m: number, k: number) =>
    `${n} clip${n === 1 ? "" : "s"}. ${m} ${m === 1 ? "has" : "have"} place names and ${k} ${k === 1 ? "has" : "have"} approved keywords.`,
  noTimecode: (n: number) =>
    n === 1 ? "1 has no timecode, so it starts at 00:00:00:00 in the exports." : `${n} have no timecode, so they start at 00:00:00:00 in the exports.`,
  saveIn: "Save exports in",
  change: "Change…",
  chooseFolder: "Choose a folder",
  folderDialog: "Choose where to save exports",
  exportButton: (n: number) => `Export ${n} clips`,
  needFolder: "Choose a folder for the exports first (Change… above).",
  needFormat: "Tick at least one format above.",
  waiting: (task: string) => `Waiting for “${task}” to finish…`,
  stopIt: "Stop it",
  shootReport: "Shoot report",
  shootReportTitle: "A page with a contact sheet for each day, stills and clips",
  showIn: (fileManager: string) => `Show in ${fileManager}`,
  sidecarsLine: (n: number) => `${n} XMP sidecar files beside the clips`,
  manifestsLine: (n: number) => `${n} mavikord-manifest.json file(s) beside the media (stills and clips)`,
  browse: "Browse the finished job",
  manifestLabel: (zarim: boolean) => (zarim ? "Zarim manifest (JSON)" : "Library manifest (JSON)"),
};

/** The format options in their order; Final Cut Pro is offered everywhere but Windows. */
export const FORMAT_ROWS = (windows: boolean) => [
  ["shotLog", "Shot log (CSV)", `Every clip with timecode, place, GPS, keywords and credits. Opens in Excel or Google Sheets, for producers, libraries and broadcasters.`],
  ["resolve", "DaVinci Resolve", "In Resolve, with the clips already in the Media Pool, choose File > Import Metadata To > Media Pool and pick the CSV. Rows match by file name, folder and timecode."],
  ["fcp", "Final Cut Pro", "Choose File > Import > XML. Adds an event with the clips, their keywords and notes; clips you gave 4 or 5 stars are marked as Favorites. Needs Final Cut Pro 10.6 or later."],
  ["avid", "Avid Media Composer", 'One ALE file per frame rate. Link the clips into a bin first, then Input > Import the ALE into that bin with "Merge events with known master clips" ticked. The description lands in Comments; keywords in a Keywords column.'],
  ["premiere", "Premiere Pro (XML)", "Choose File > Import and pick premiere.xml. Adds a bin with the clips; the description goes to Description, keywords and place to Log Note, the location to Scene. Nothing is written to the clips."],
  ["xmp", "XMP sidecars", "Writes an .xmp file beside each clip. Premiere reads these only for formats it can't write into, such as the FX6's MXF; for MP4 and MOV use the XML above. Other asset managers read them too."],
].filter(([k]) => k !== "fcp" || !windows) as [keyof typeof state.value.exportFormats, string, string][];

export const MANIFEST_HINT = (zarim: boolean) =>
  zarim
    ? "Writes mavikord-manifest.json beside the files in each folder, stills and clips: captions, keywords, places, credits, ratings, transcripts. Zarim reads it when it ingests the delivery, so the shoot arrives already searchable. Sensitive positions stay rounded or withheld."
    : "Writes mavikord-manifest.json beside the files in each folder, stills and clips: captions, keywords, places, credits, ratings, transcripts, in an open JSON format a media library can read at ingest. Sensitive positions stay rounded or withheld.";

export const usesZarim = computed(() => {
  const client = state.value.client.trim().toLowerCase();
  return !!client && presets.value.some((p) => p.name.trim().toLowerCase() === client && p.usesZarim);
});

/** What the last run wrote, shown under the buttons. */
export const lastRun = signal<RunResult | null>(null);

export async function chooseExportFolder(): Promise<void> {
  const [picked] = await choosePaths({ title: VIDEO_TEXTS.folderDialog, directory: true, defaultPath: state.value.exportDir || undefined });
  if (picked) change((s) => void (s.exportDir = picked));
}

export function setFormat(key: keyof typeof state.value.exportFormats, on: boolean): void {
  change((s) => void (s.exportFormats = { ...s.exportFormats, [key]: on }));
}

async function manifestMeta(): Promise<ManifestMeta> {
  await settleSentLog();
  const c = credits.value;
  let app = "unknown";
  try {
    app = await appVersion();
  } catch {
    // "unknown" tells the library the same as a missing version would
  }
  return {
    app, now: new Date(),
    job: { job: c.job || state.value.job, client: state.value.client, creator: c.creator, copyright: c.copyright, credit: c.credit, usageTerms: c.usageTerms, email: c.email, website: c.website },
    ai: aiSummary(state.value.sentLog as Record<string, unknown>[]),
    releases: releases(),
  };
}

async function manifestsNow(): Promise<string[]> {
  const { files } = await deliveredFiles();
  if (!files.length) return [];
  return writeManifests(manifestSources(files), await manifestMeta(), {
    exists: (p) => commandClient.fileExists(p),
    read: (p) => commandClient.readTextFile(p),
    write: async (p, t) => void (await commandClient.writeTextFile(p, t)),
    warn: (t) => logActivity(t, "warn"),
    windows: isWindows(),
  });
}

const kindLabel = (k: string) => RELEASE_KIND_LABELS[k as ReleaseKind] ?? k;

function registerText(): string | null {
  const r = registerReleases();
  if (!r.length) return null;
  return releaseRegisterCsv(r, (x) => releaseCoverOf(x as never), nameOfPath, kindLabel);
}

export async function runExportNow(): Promise<void> {
  const s = state.value;
  const clips = exportClipsOfJob();
  if (!s.exportDir || !clips.length) return;
  const c = credits.value;
  const result = await busyInThisJob()("Exporting", async (task) => {
    try {
      const r = await runExports(
        {
          clips, jobPaths: lists.value.all.map((f) => f.path), folder: s.exportDir, separator: pathSeparator(), base: exportBase(jobName.value),
          jobName: s.job.trim() ? jobName.value : "", formats: s.exportFormats, windows: isWindows(),
          credits: { usageTerms: c.usageTerms, email: c.email, website: c.website }, releaseTags,
        },
        {
          write: async (p, t) => void (await commandClient.writeTextFile(p, t)),
          writeTags: (items, keep, sidecars) => commandClient.writeTags(items, keep, sidecars),
          log: (t, tone) => logActivity(t, tone),
          progress: task.progress,
          releases: registerText,
          manifests: manifestsNow,
        },
      );
      change((st) => void (st.done = [...new Set([...st.done, 8])].sort((a, b) => a - b)));
      return r;
    } catch (e) {
      logActivity(errorText(e), "error");
      return null;
    }
  });
  if (result) lastRun.value = result;
}

export async function revealWritten(): Promise<void> {
  const first = lastRun.value?.written[0];
  await commandClient.revealInFinder(first ?? state.value.exportDir).catch((e) => logActivity(errorText(e), "error"));
}

// --- lists for producers and stock ---

export const LIST_TEXTS = {
  heading: "Lists for producers and stock",
  locations: "Location list (CSV)",
  locationsHint: "Every place filmed with dates and counts, for broadcaster location lists and credits. Sensitive places get a rounded position or none.",
  stock: "Shutterstock metadata (CSV)",
  stockHint: (n: number) => `${n} approved files with captions and keywords.`,
  categories: "Categories",
  categoriesPlaceholder: "one or two from Shutterstock's list, e.g. as shown on its Submit page",
  editorial: "Editorial use only",
  stockNote: "Upload the files to Shutterstock first, then add this CSV with the CSV button on its Submit page. Categories must match Shutterstock's own list; check its contributor help if a row is rejected.",
  needFolder: "Choose an exports folder first.",
  saved: (path: string) => `Saved ${path}`,
  failed: (file: string, error: string) => `Couldn't save ${file}: ${error}`,
  register: "Release register (CSV)…",
  registerDialog: "Save the release register",
  registerSaved: (name: string) => `Release register saved: ${name}.`,
};

function listFolder(): string {
  return state.value.exportDir || (jobPath.value ? parentFolder(jobPath.value) : "");
}

const listsBase = () => listsName(state.value.job.trim() || (state.value.folders[0] ? baseName(state.value.folders[0]) : "") || "Job");

async function saveList(file: string, make: () => Promise<string>): Promise<void> {
  const folder = listFolder();
  if (!folder) {
    logActivity(LIST_TEXTS.needFolder, "warn");
    return;
  }
  const path = `${folder}${pathSeparator()}${listsBase()} ${file}`;
  await busyInThisJob()(file, async () => {
    try {
      await commandClient.writeTextFile(path, await make());
      logActivity(LIST_TEXTS.saved(path));
      await commandClient.revealInFinder(path).catch(() => {});
    } catch (e) {
      logActivity(LIST_TEXTS.failed(file, errorText(e)), "error");
    }
  });
}

export const saveLocations = () =>
  saveList("locations.csv", async () => locationsCsv(listFiles((await deliveredFiles()).files)));

export const saveShutterstock = () =>
  saveList("shutterstock.csv", async () => {
    const { files, pairOf } = await deliveredFiles();
    return shutterstockCsv(stockFiles(files, pairOf), state.value.stockCategories, state.value.stockEditorial);
  });

export async function saveManifestsNow(): Promise<void> {
  await busyInThisJob()(VIDEO_TEXTS.manifestLabel(usesZarim.value), async () => {
    try {
      const paths = await manifestsNow();
      logActivity(paths.length ? MANIFEST_TEXTS.wrote(paths.length) : MANIFEST_TEXTS.nothing);
      if (paths[0]) await commandClient.revealInFinder(paths[0]).catch(() => {});
    } catch (e) {
      logActivity(errorText(e), "error");
    }
  });
}

export async function saveReleaseRegister(): Promise<void> {
  const text = registerText();
  if (text === null) return;
  const options = { title: LIST_TEXTS.registerDialog, defaultPath: `${jobName.value} releases.csv`, filters: [{ name: "CSV", extensions: ["csv"] }] };
  let path: string | null;
  try {
    path = await chooseSave(options);
  } catch (e) {
    // The browser bridge has no save dialog: the browser's own question asks for the path.
    if (typeof window === "undefined" || typeof window.prompt !== "function") throw e;
    path = window.prompt(`${options.title}: ${errorText(e)}`, options.defaultPath)?.trim() || null;
  }
  if (!path) return;
  try {
    await commandClient.writeTextFile(path, text);
    logActivity(LIST_TEXTS.registerSaved(baseName(path)));
  } catch (e) {
    logActivity(LIST_TEXTS.failed(baseName(path), errorText(e)), "error");
  }
}

// --- on-set and sound logs ---

export const LOG_TEXTS = {
  heading: "On-set and sound logs",
  subtitle: "MovieSlate, QTake, ZoeLog or a sound report, exported as CSV or ALE",
  withDetails: (n: number) => ` · ${n} clips have log details`,
  importButton: "Import a log…",
  dialog: "Choose a log export (CSV or ALE)",
  read: (file: string, rows: number, columns: string[]) => `${file}: ${rows} rows, columns ${columns.join(", ")}.`,
  matchBy: "Match rows to clips by",
  modes: { clip: "Clip name", source: "Source file", tc: "Roll and start timecode" } as const,
  clipColumn: "Clip name column",
  sourceColumn: "Source file column",
  tapeColumn: "Roll / tape column",
  tcColumn: "Start timecode column",
  fields: { scene: "Scene", shot: "Shot", take: "Take", description: "Description", comments: "Comments", circled: "Circled", keywords: "Keywords" } as const,
  none: "—",
  apply: "Apply to the clips",
  applied: (file: string, n: number, m: number) =>
    `${file}: ${n} clip${n === 1 ? "" : "s"} matched${m ? `, ${m} rows not matched` : ""}.`,
  nameField: "Save this mapping as, e.g. MovieSlate",
  saveMapping: "Save mapping",
  savedMappings: "Saved mappings…",
  saveFailed: (e: string) => `Couldn't save the mapping: ${e}`,
  unmatched: (n: number) => `${n} rows didn't match a clip in this job.`,
  copyThem: "Copy them",
  copied: "Unmatched rows copied.",
  row: (n: number, text: string) => `Row ${n}: ${text.slice(0, 120)}`,
  forget: "Forget imported log details",
  note: "Clip names match without extension or capitals. A timecode match needs the same roll and a start within one frame. Scene, take, notes and circled go into the shot log and every edit export; a circled take gets 4 stars.",
};

export const logTable = signal<{ file: string; table: LogTable } | null>(null);
export const logMapping = signal<LogMapping | null>(null);
export const logResult = signal<LogMatch | null>(null);

export const savedMappings = computed(() => parseMappings(appFiles.logMappings.value.value));

export const emptyMapping = (): LogMapping => ({ name: "", match: "clip", fields: {} });

export async function importLog(): Promise<void> {
  const [picked] = await choosePaths({
    title: LOG_TEXTS.dialog,
    filters: [{ name: "Log", extensions: ["csv", "ale", "txt", "tsv", "CSV", "ALE", "TXT", "TSV"] }],
  });
  if (!picked) return;
  await importLogFile(picked);
}

export async function importLogFile(path: string): Promise<void> {
  const file = baseName(path);
  let table: LogTable;
  try {
    table = readLog(await commandClient.readTextFile(path), file);
  } catch (e) {
    logActivity(errorText(e), "error");
    return;
  }
  logTable.value = { file, table };
  logResult.value = null;
  logMapping.value = firstFittingMapping(table, savedMappings.value) ?? { ...emptyMapping(), clipColumn: table.columns[0] };
}

const logClips = () =>
  lists.value.all.filter(isClip).map((f) => {
    const r = f as unknown as { reel?: string | null; timecode?: string | null; fpsNum?: number; fpsDen?: number };
    return { path: f.path, fileName: f.fileName, reel: r.reel, timecode: r.timecode, fps: r.fpsNum && r.fpsDen ? r.fpsNum / r.fpsDen : null };
  });

export function applyLog(): void {
  const t = logTable.value;
  const m = logMapping.value;
  if (!t || !m) return;
  const result = matchLog(t.table, m, logClips());
  logResult.value = result;
  if (result.matched.size)
    change((s) => {
      const next = { ...s.logValues };
      for (const [path, d] of result.matched) next[path] = d;
      s.logValues = next;
    });
  logActivity(LOG_TEXTS.applied(t.file, result.matched.size, result.unmatched.length), result.unmatched.length ? "warn" : "info");
}

export async function saveMapping(name: string): Promise<void> {
  const m = logMapping.value;
  if (!m || !name.trim()) return;
  const mine = { ...m, name: name.trim() };
  const list = withMapping(savedMappings.value, mine);
  try {
    if (!(await appFiles.logMappings.save(list))) throw new Error("log-mappings.json couldn't be read.");
    logMapping.value = mine;
  } catch (e) {
    logActivity(LOG_TEXTS.saveFailed(errorText(e)), "error");
  }
}

export const unmatchedText = (rows: readonly Unmatched[]) => rows.map((r) => `${r.row}\t${r.text}`).join("\n");

export async function copyUnmatched(): Promise<void> {
  const rows = logResult.value?.unmatched ?? [];
  try {
    await navigator.clipboard.writeText(unmatchedText(rows));
    logActivity(LOG_TEXTS.copied);
  } catch (e) {
    logActivity(errorText(e), "error");
  }
}

export const clipsWithDetails = computed(() => Object.keys(state.value.logValues).length);

export function forgetLogDetails(): void {
  change((s) => void (s.logValues = {}));
  logResult.value = null;
}

/** Lays the companion app's takes under the clips' details; the job changes only where they differ. */
export function applyTakes(): void {
  const takes = state.value.fieldTakes as unknown as Parameters<typeof withTakes>[1];
  if (!takes.length) return;
  const next = withTakes(state.value.logValues as never, takes, logClips());
  if (next) change((s) => void (s.logValues = next as never));
}

export { BUILT_IN_MAPPINGS, clipKey, words };
