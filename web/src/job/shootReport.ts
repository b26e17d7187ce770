// Making the shoot report from the open job: its records grouped by day, each day's location,
// light, tides, travel and field log, thumbnails in batches, then the page written and opened.
import { signal } from "@preact/signals";
import { commandClient } from "../client/commands";
import { errorText } from "../client/errors";
import { appVersion } from "../client/native";
import { parentFolder, pathSeparator, splitPath } from "../client/paths";
import { logActivity } from "../shell/activity";
import { showSavedFile, showToast } from "../shell/toast";
import { busyInThisJob } from "./jobTask";
import { cameraLabel } from "./cameras";
import { jpegTwins } from "./copies";
import { clipFacts } from "./clipFacts";
import { isClip, type MediaRecord } from "./lists";
import { logsOf, starsOf } from "./overview";
import { groups, keywords, jobPath, lists, name as jobNameSignal, offloadRecords, state, tracks, trackPoints } from "./store";
import { located } from "./location/state";
import { trackMatch } from "./location/track";
import { gpsGaps } from "./location/geo";
import { namedPlaceAt } from "./places/named";
import { sensitivityOf } from "./places/sensitive";
import { creditPhotographer, credits, creditsLoaded, loadPlacesFiles, presets, world } from "./places/step";
import { findPreset } from "./places/presets";
import type { TrackPoint } from "../delivery/readers/gpx";
import { listsName } from "../delivery/exportClip";
import { lightLine } from "../delivery/light";
import { loadGauges, nearestGauge, tideLine, tideReport } from "../delivery/tides/model";
import { clockText, computerZone, localDaySpan, zoneAt } from "../delivery/zone";
import { cardOf, clipLength, dayKm, dayLocation, fieldLogText, reportDay, travelText } from "../delivery/report/files";
import { composeReport, type ReportDay, type ReportFile, type ReportSummaryDay } from "../delivery/report/page";
import type { TagRecord } from "./tagging/rules";

export const REPORT_TEXTS = {
  busy: "Making the shoot report",
  noFolder: "Choose an exports folder in Stills & video first.",
  saved: (path: string) => `Shoot report saved: ${path}`,
  failed: (e: string) => `Couldn't make the shoot report: ${e}`,
  tidesLeftOut: (e: string) => `Tide times left out of the report: ${e}`,
  printFallback: "The report is open in your browser: press Ctrl+P and choose Save as PDF.",
  savePdf: "Save as PDF…",
};

/** The last report made in this window, for "Save as PDF…". */
export const lastReport = signal<string | null>(null);

const errText = (e: unknown) => (typeof e === "string" ? e : errorText(e) || String(e));

export interface ReportCommands {
  thumbnails(paths: string[], px: number): Promise<(string | null)[]>;
  writeTextFile(path: string, contents: string): Promise<unknown>;
  openReport(path: string): Promise<unknown>;
  revealInFinder(path: string): Promise<unknown>;
}

const BATCH = 60;

/** The thumbnail size for a report of n files. */
export const thumbPx = (n: number) => (n > 1500 ? 220 : n > 500 ? 280 : 360);

/** Thumbnails in batches with progress; a failed batch leaves its files without one. */
export async function thumbnailsFor(paths: string[], cmd: Pick<ReportCommands, "thumbnails">, progress: (done: number, total: number) => void): Promise<(string | null)[]> {
  const px = thumbPx(paths.length);
  const out: (string | null)[] = new Array(paths.length).fill(null);
  progress(0, paths.length);
  for (let i = 0; i < paths.length; i += BATCH) {
    const batch = paths.slice(i, i + BATCH);
    try {
      const got = await cmd.thumbnails(batch, px);
      batch.forEach((_, k) => (out[i + k] = typeof got[k] === "string" ? got[k] : null));
    } catch (e) {
      logActivity(`Thumbnails left out for ${batch.length} files: ${errText(e)}`, "warn");
    }
    progress(Math.min(i + BATCH, paths.length), paths.length);
  }
  return out;
}

interface TagLike { keywords?: string[]; caption?: string; rating?: number; approved?: boolean; error?: string }

/** Every day of the job with its files, before light, tides and thumbnails. */
function collectDays(files: MediaRecord[]) {
  const s = state.value;
  const loc = located.value;
  const w = world.value;
  const tags = keywords.value.tags as Record<string, TagLike>;
  const transcripts = keywords.value.transcripts as Record<string, { summary?: string } | undefined>;
  const twins = new Set(jpegTwins(files));
  // Each file under its camera as the job counts them: a clip that names none is its card's
  // camera's, so "By camera" has a row per body and no third one for ffmpeg's clips.
  const cameraOf = new Map<string, string>();
  const unnamed = new Set<string>();
  for (const g of groups.value) for (const f of g.files) {
    cameraOf.set(f.path, g.camera ?? g.label);
    if (g.unnamed) unnamed.add(f.path);
  }
  const stem = (p: string) => p.replace(/\.[^./\\]*$/, "").toLowerCase();
  const twinExt = new Map<string, string>();
  for (const t of twins) twinExt.set(stem(t), t.slice(t.lastIndexOf(".") + 1));
  const sorted = [...files].sort((a, b) => ((a.captured ?? "") < (b.captured ?? "") ? -1 : (a.captured ?? "") > (b.captured ?? "") ? 1 : 0));
  const days = new Map<string, { shown: { file: MediaRecord; row: ReportFile }[]; all: MediaRecord[] }>();
  for (const f of sorted) {
    const day = reportDay(f.captured);
    let d = days.get(day);
    if (!d) days.set(day, (d = { shown: [], all: [] }));
    d.all.push(f);
    if (twins.has(f.path)) continue;
    const tag = tags[f.path];
    const usable = !!tag && !tag.error && Array.isArray(tag.keywords);
    const clip = isClip(f);
    const seconds = clip && typeof (f as { durationSec?: unknown }).durationSec === "number" ? (f as { durationSec: number }).durationSec : 0;
    const speech = clip ? transcripts[f.path]?.summary : undefined;
    const utc = loc.utc.get(f.path) ?? null;
    const logs = logsOf(f, utc, s.fieldLogs);
    const pin = w.pinOf(f.path);
    const group = w.groupOf(f.path);
    const pos = f.lat !== null && f.lon !== null ? { lat: f.lat, lon: f.lon } : pin ?? loc.match.get(f.path) ?? null;
    const named = pos ? namedPlaceAt(w.places, pos.lat, pos.lon) : null;
    const place = pin?.name || named?.name || (group ? [group.location, group.city].filter(Boolean).join(", ") : "");
    const ext = twinExt.get(stem(f.path));
    const rec = offloadRecords.value[f.path] as { size?: number | null } | undefined;
    const size = (f as { size?: unknown }).size;
    d.shown.push({
      file: f,
      row: {
        fileName: ext ? `${f.fileName} + ${ext.toUpperCase()}` : f.fileName,
        ...(ext ? { files: 2 } : {}),
        camera: cameraOf.get(f.path) ?? cameraLabel(f),
        time: f.captured && f.captured.length >= 16 ? f.captured.slice(11, 16) : "",
        kind: clip ? "clip" : "still",
        length: clip ? clipLength(seconds) : undefined,
        caption: [usable ? tag.caption ?? "" : "", speech ? `Speech: ${speech}` : ""].filter(Boolean).join(" "),
        keywords: usable ? tag.keywords ?? [] : [],
        rating: starsOf(usable ? tag.rating : undefined, s.picks[f.path], logs.good, !!(f as { circled?: unknown }).circled),
        approved: usable && !!tag.approved,
        place,
        by: creditPhotographer(f),
        seconds: clip ? seconds : undefined,
        tech: clip ? clipFacts(f) : undefined,
        card: cardOf(splitPath(f.path)),
        offloaded: !!rec && (typeof size !== "number" || rec.size == null || rec.size === size),
        ...(unnamed.has(f.path) ? { unnamed: true } : {}),
      },
    });
  }
  return days;
}

/** The files a day's rows stand for, a raw with its JPEG counted as the job counts them: two. */
const rowFiles = (rows: ReportFile[]) => rows.reduce((n, f) => n + (f.files ?? 1), 0);

/** Whether keywords or a caption a tagger suggested were approved and saved into some file (words
 * given by hand to a file no tagger answered for are none). */
export function aiWordsSaved(tags: Record<string, Partial<TagRecord>>): boolean {
  return Object.values(tags).some((t) => !!t && !t.error && !t.byHand && t.approved && t.written && ((t.keywords?.length ?? 0) > 0 || !!t.caption?.trim()));
}

const isoOf = (seconds: number) => new Date(seconds * 1000).toISOString().replace(/\.\d{3}Z$/, "Z");

/** Makes, writes and opens the shoot report of the open job. */
export async function makeShootReport(cmd: ReportCommands = commandClient): Promise<string | null> {
  const s = state.value;
  const folder = s.exportDir.trim() || (jobPath.value ? parentFolder(jobPath.value) : "");
  if (!folder) {
    logActivity(REPORT_TEXTS.noFolder, "warn");
    showToast(REPORT_TEXTS.noFolder);
    return null;
  }
  const run = busyInThisJob();
  return run(REPORT_TEXTS.busy, async (task) => {
    try {
      // Whose each file is and the client come from the credits and presets, read only once a
      // screen that shows them opened: a report made first after a start named no one.
      if (!creditsLoaded.value) await loadPlacesFiles();
      const files = lists.value.files;
      const days = collectDays(files);
      const loc = located.value;
      const w = world.value;
      const feet = (typeof navigator !== "undefined" ? navigator.language : "") === "en-US";
      const out: ReportDay[] = [];
      const summaryDays: ReportSummaryDay[] = [];
      let tideFailure: string | null = null;
      const trackFiles = tracks.value.map((t) => trackPoints.value.get(t.path) ?? []);
      const jobTrack = trackFiles.flat().sort((a, b) => a.t - b.t);
      for (const [day, d] of days) {
        const rd: ReportDay = { day, files: d.shown.map((x) => x.row) };
        out.push(rd);
        if (day === "No date") continue;
        // The day's main location, from every file of the day (JPEG twins too).
        const placed = d.all.flatMap((f) => {
          const p = f.lat !== null && f.lon !== null ? { lat: f.lat, lon: f.lon } : w.pinOf(f.path) ?? loc.match.get(f.path) ?? null;
          return p ? [{ item: f, lat: p.lat, lon: p.lon }] : [];
        });
        const where = dayLocation(placed);
        let zone = computerZone();
        if (where) {
          zone = zoneAt(where.lat, where.lon);
          const sensitive = d.all.some((f) => sensitivityOf(f, w) !== null);
          const firstPlace = d.shown.find((x) => x.file === where.first)?.row.place;
          rd.spot = sensitive ? "a protected location" : firstPlace || `${where.lat.toFixed(3)}, ${where.lon.toFixed(3)}`;
          try {
            rd.light = lightLine(day, where.lat, where.lon, zone);
          } catch {
            delete rd.spot;
          }
        }
        const span = localDaySpan(day, zone);
        const inDay = (p: TrackPoint) => p.t * 1000 >= span.start && p.t * 1000 < span.end;
        // Travel: the crew's own tracks first, else the merged track.
        const mergedDay = loc.merged.filter(inDay);
        const perPerson = loc.crew.split ? [...loc.crew.persons.values()].map((p) => p.points.filter(inDay)) : [];
        const km = dayKm(perPerson, mergedDay);
        if (km !== null) {
          const travel = travelText(km, gpsGaps(mergedDay).map((g) => g.seconds));
          if (travel) rd.travel = travel;
        }
        // Files placed from a colleague's track.
        if (loc.crew.split) {
          const borrowed = new Map<string, { person: string; from: string; times: number[] }>();
          for (const f of d.all) {
            const m = loc.match.get(f.path);
            if (!m || m.source.kind !== "borrowed" || w.pinOf(f.path)) continue;
            const key = `${m.source.person}\u0000${m.source.from}`;
            let b = borrowed.get(key);
            if (!b) borrowed.set(key, (b = { person: m.source.person, from: m.source.from, times: [] }));
            const t = loc.utc.get(f.path);
            if (typeof t === "number") b.times.push(t * 1000);
          }
          rd.positions = [...borrowed.values()].map((b) => {
            const from = clockText(Math.min(...b.times), zone), to = clockText(Math.max(...b.times), zone);
            const n = b.times.length;
            return `${from}–${to}: ${n} of ${b.person}'s file${n === 1 ? "" : "s"} placed from ${b.from}'s track (${b.person}'s own track has a gap there).`;
          });
        }
        const logs = s.fieldLogs.filter((e) => e.t >= span.start && e.t < span.end).sort((a, b) => a.t - b.t);
        rd.fieldLog = logs.map((e) => fieldLogText(clockText(e.t, zone), e.kind, e.text));
        // Tides at the nearest gauge within 60 km, for the local day.
        if (where && rd.light && tideFailure === null) {
          try {
            const gauges = await loadGauges();
            const near = nearestGauge(gauges, where.lat, where.lon);
            if (near && near.km <= 60) {
              const report = tideReport(near.gauge, near.km, where.lat, where.lon, span.start, (span.end - span.start) / 86400000);
              const line = tideLine(report, span, (ms) => clockText(ms, zone), feet);
              if (line) rd.tides = line;
            }
          } catch (e) {
            tideFailure = errText(e);
          }
        }
        const clips = rd.files.filter((f) => f.kind === "clip");
        const dayTrack = trackFiles.map((pts) => pts.filter(inDay)).filter((p) => p.length);
        const allTrack = dayTrack.flat().sort((a, b) => a.t - b.t);
        const sd: ReportSummaryDay = {
          day, files: rowFiles(rd.files), clips: clips.length, stills: rowFiles(rd.files) - clips.length,
          seconds: Math.round(clips.reduce((n, f) => n + (f.seconds ?? 0), 0)),
          cameras: [...new Set(rd.files.map((f) => f.camera))], offloaded: rd.files.filter((f) => f.offloaded).length,
          onTrack: d.shown.filter((x) => {
            const t = loc.utc.get(x.file.path);
            return typeof t === "number" && jobTrack.length > 0 && trackMatch(jobTrack, t, loc.maxGap) !== null;
          }).length,
          fieldLog: logs.length, trackFiles: dayTrack.length,
        };
        if (allTrack.length) sd.track = { points: allTrack.length, start: isoOf(allTrack[0].t), end: isoOf(allTrack[allTrack.length - 1].t) };
        summaryDays.push(sd);
      }
      if (tideFailure !== null) {
        logActivity(REPORT_TEXTS.tidesLeftOut(tideFailure), "warn");
        for (const d of out) delete d.tides;
      }
      // Thumbnails of every shown file, from its preview when it has one.
      const shown = [...days.values()].flatMap((d) => d.shown);
      const previews = keywords.value.previews as Record<string, { preview?: string } | undefined>;
      const thumbs = await thumbnailsFor(shown.map((x) => previews[x.file.path]?.preview || x.file.path), cmd, task.progress);
      shown.forEach((x, k) => { if (thumbs[k]) x.row.thumb = thumbs[k]!; });
      const preset = s.client ? findPreset(presets.value, s.client) : undefined;
      const title = jobNameSignal.value;
      let version = "unknown";
      try { version = (await appVersion()) || "unknown"; } catch { /* the summary says so */ }
      const now = new Date();
      const html = composeReport({
        title, client: s.client, credit: credits.value.creator.trim(),
        generated: now.toLocaleString(undefined, { dateStyle: "long", timeStyle: "short" }),
        days: out,
        // Every file of a day is shown; the limit stays for a sheet that must be cut.
        perDay: Math.max(1, ...out.map((d) => d.files.length)),
        roles: Object.fromEntries(s.crew.filter((c) => c.name.trim()).map((c) => [c.name.trim(), c.role])),
        shotList: s.crewShotList.length ? s.crewShotList : undefined,
        brand: preset?.brand,
        summary: { v: 1, app: "Mavikord", version, generated: now.toISOString(), days: summaryDays },
        aiSaved: aiWordsSaved(keywords.value.tags as Record<string, Partial<TagRecord>>),
      });
      const path = `${folder}${pathSeparator()}${listsName(title)} shoot report.html`;
      await cmd.writeTextFile(path, html);
      logActivity(REPORT_TEXTS.saved(path));
      showSavedFile(path);
      lastReport.value = path;
      try {
        await cmd.openReport(path);
      } catch {
        await cmd.revealInFinder(path).catch(() => undefined);
      }
      return path;
    } catch (e) {
      const text = REPORT_TEXTS.failed(errText(e));
      logActivity(text, "error");
      showToast(text);
      return null;
    }
  });
}

/** "Save as PDF…": the report window prints it; else the browser has it and the user prints. */
export async function printShootReport(cmd: { printReport(path: string): Promise<unknown>; openReport(path: string): Promise<unknown> } = commandClient): Promise<void> {
  const path = lastReport.value;
  if (!path) return;
  try {
    await cmd.printReport(path);
  } catch (e) {
    logActivity(errText(e), "warn");
    await cmd.openReport(path).catch(() => undefined);
    showToast(REPORT_TEXTS.printFallback);
  }
}

