// The per-clip record every edit export reads, the small texts they share and both naming
// rules. The record is built once per export run from the job, so every file of one run tells
// the same story about a clip.
import { startFrame, formatTimecode, baseOf, dropOf } from "./timecode";

/** Release status of one file: model and property releases gathered apart. */
export interface ReleaseStatus {
  model?: { status: "MR-UMR" | "MR-LMR"; ids: string[] };
  property?: { status: "PR-UPR" | "PR-LPR"; ids: string[] };
}

/** One entry of the companion app's shot log; its time in ms. */
export interface FieldLogEntry {
  t: number;
  kind: string;
  text: string;
}

export interface Shot {
  start: number;
  end: number;
  text: string;
}

export interface ExportClip {
  path: string;
  fileName: string;
  camera: string;
  captured: string;
  timecode: string | null;
  frames: number;
  fpsNum: number;
  fpsDen: number;
  width: number;
  height: number;
  hasAudio: boolean;
  audioChannels: number;
  audioRate: number;
  lat: number | null;
  lon: number | null;
  country: string;
  countryCode: string;
  region: string;
  area: string;
  location: string;
  keywords: string[];
  description: string;
  creator: string;
  copyright: string;
  credit: string;
  job: string;
  rating: number;
  notes: string;
  utc: string;
  transcript: string;
  speechSummary: string;
  headline: string;
  audioOnly: boolean;
  checksum?: string;
  reel?: string;
  scene?: string;
  take?: string;
  shots?: Shot[];
  releases?: ReleaseStatus;
  /** The scan found no readable rate, so 25 is assumed. */
  noRate?: boolean;
}

/** Details an imported log (or the companion app's takes) gave a clip. */
export interface LogDetails {
  scene?: string;
  take?: string;
  notes?: string;
  circled?: boolean;
  keywords?: string[];
}

/** A clip as the scan and the job hold it; only what the export record reads. */
export interface SourceClip {
  path: string;
  fileName: string;
  make?: string;
  model?: string;
  serial?: string;
  captured: string | null;
  durationSec?: number | null;
  timecode?: string | null;
  frames?: number;
  fpsNum?: number;
  fpsDen?: number;
  width?: number;
  height?: number;
  hasAudio?: boolean;
  audioChannels?: number;
  audioRate?: number;
  audioOnly?: boolean;
  reel?: string | null;
  scene?: string | null;
  take?: string | null;
  circled?: boolean;
}

export interface PlaceNames {
  country: string;
  countryCode: string;
  region: string;
  area: string;
  location: string;
}

/** What the job knows of one clip beyond its scan row, each read through the job's own rules. */
export interface ClipWorld {
  camera: (c: SourceClip) => string;
  position: (c: SourceClip) => { lat: number; lon: number } | null;
  places: (c: SourceClip) => PlaceNames | null;
  /** Approved keywords and caption (dateline already applied), headline, stars. */
  tag: (c: SourceClip) => { keywords?: string[]; caption?: string; headline?: string; rating?: number } | null;
  stars: (c: SourceClip) => number;
  persons: (c: SourceClip) => string[];
  creator: (c: SourceClip) => string;
  credits: { copyright: string; credit: string; job: string };
  /** Corrected start in UTC, seconds; null when the camera's clock offset is unknown. */
  utcSeconds: (c: SourceClip) => number | null;
  transcript: (c: SourceClip) => { text: string; summary: string } | null;
  checksum: (c: SourceClip) => string | undefined;
  logDetails: (c: SourceClip) => LogDetails | undefined;
  shots: (c: SourceClip) => Shot[] | undefined;
  releases: (c: SourceClip) => ReleaseStatus | undefined;
  fieldLog: (c: SourceClip) => FieldMarks | undefined;
  now: Date;
}

/** Keywords with blanks dropped and duplicates dropped case-insensitively, first spelling kept. */
export function distinctKeywords(lists: readonly (readonly string[] | undefined)[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const list of lists)
    for (const raw of list ?? []) {
      const k = raw.trim();
      const key = k.toLowerCase();
      if (!k || seen.has(key)) continue;
      seen.add(key);
      out.push(k);
    }
  return out;
}

/** "YYYY-MM-DD HH:MM:SS UTC" of a UTC time in seconds. */
export const utcText = (seconds: number): string =>
  new Date(Math.round(seconds) * 1000).toISOString().slice(0, 19).replace("T", " ") + " UTC";

export function fillTemplate(value: string, captured: string | null, creator: string, now: Date): string {
  const year = captured && /^\d{4}/.test(captured) ? captured.slice(0, 4) : String(now.getUTCFullYear());
  return value.replaceAll("{year}", year).replaceAll("{photographer}", creator).trim();
}

export function exportClipOf(c: SourceClip, w: ClipWorld): ExportClip {
  const tag = w.tag(c) ?? {};
  const log = w.logDetails(c);
  const marks = w.fieldLog(c);
  const pos = w.position(c);
  const place = w.places(c);
  const creator = w.creator(c);
  const noRate = !(c.fpsNum && c.fpsDen && c.fpsNum > 0 && c.fpsDen > 0);
  const circled = log?.circled ?? c.circled ?? false;
  const stars = Math.max(0, Math.min(5, Math.round(tag.rating ?? w.stars(c) ?? 0)));
  const rating = Math.max(stars, marks?.good || circled ? 4 : 0);
  const notes = [...(marks?.notes ?? []), ...(log?.notes ? [log.notes] : [])].filter((n) => n.trim()).join(" | ");
  const utc = w.utcSeconds(c);
  const tr = w.transcript(c);
  const out: ExportClip = {
    path: c.path,
    fileName: c.fileName,
    camera: w.camera(c),
    captured: c.captured ?? "",
    timecode: c.timecode ?? null,
    frames: Math.max(0, Math.round(c.frames ?? 0)),
    fpsNum: noRate ? 25 : c.fpsNum!,
    fpsDen: noRate ? 1 : c.fpsDen!,
    width: c.width ?? 0,
    height: c.height ?? 0,
    hasAudio: !!c.hasAudio,
    audioChannels: c.audioChannels ?? 0,
    audioRate: c.audioRate ?? 0,
    lat: pos ? pos.lat : null,
    lon: pos ? pos.lon : null,
    country: place?.country ?? "",
    countryCode: place?.countryCode ?? "",
    region: place?.region ?? "",
    area: place?.area ?? "",
    location: place?.location ?? "",
    keywords: distinctKeywords([tag.keywords, log?.keywords, w.persons(c)]),
    description: tag.caption ?? "",
    creator,
    copyright: fillTemplate(w.credits.copyright, c.captured, creator, w.now),
    credit: fillTemplate(w.credits.credit, c.captured, creator, w.now),
    job: w.credits.job.trim(),
    rating,
    notes,
    utc: utc === null ? "" : utcText(utc),
    transcript: tr?.text ?? "",
    speechSummary: tr?.summary ?? "",
    headline: tag.headline ?? "",
    audioOnly: !!c.audioOnly,
  };
  const checksum = w.checksum(c);
  if (checksum) out.checksum = checksum;
  const reel = c.reel ?? undefined;
  if (reel) out.reel = reel;
  const scene = log?.scene ?? c.scene ?? undefined;
  if (scene) out.scene = scene;
  const take = log?.take ?? c.take ?? undefined;
  if (take) out.take = take;
  const shots = w.shots(c);
  if (shots?.length) out.shots = shots;
  const releases = w.releases(c);
  if (releases) out.releases = releases;
  if (noRate) out.noRate = true;
  return out;
}

// --- field-log entries laid on files by time ---

export interface FieldMarks {
  good: boolean;
  notes: string[];
}

export interface TimedFile {
  path: string;
  clip: boolean;
  /** Corrected UTC seconds of the start; null places the file nowhere. */
  utc: number | null;
  durationSec: number;
}

/**
 * The companion app's shot-log entries on the files they fall on: a clip from 5 s before its
 * start to 5 s after its end, a still 20 s either side, ends included. Entry times are in ms.
 */
export function fieldLogByFile(entries: readonly FieldLogEntry[], files: readonly TimedFile[]): Map<string, FieldMarks> {
  const sorted = entries.filter((e) => e.kind !== "card").slice().sort((a, b) => a.t - b.t);
  const out = new Map<string, FieldMarks>();
  for (const f of files) {
    if (f.utc === null) continue;
    const from = (f.clip ? f.utc - 5 : f.utc - 20) * 1000;
    const to = (f.clip ? f.utc + Math.max(0, f.durationSec) + 5 : f.utc + 20) * 1000;
    let lo = 0;
    let hi = sorted.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (sorted[mid]!.t < from) lo = mid + 1;
      else hi = mid;
    }
    for (let i = lo; i < sorted.length && sorted[i]!.t <= to; i++) {
      const e = sorted[i]!;
      let m = out.get(f.path);
      if (!m) out.set(f.path, (m = { good: false, notes: [] }));
      if (e.kind === "good") m.good = true;
      else if (e.kind === "sighting") m.notes.push(`Sighting: ${e.text}`);
      else if (e.text.trim()) m.notes.push(e.text);
    }
  }
  return out;
}

// --- small texts ---

// Joined by hand: the list and its filtered copy were garbage for every row of every export.
export const placeText = (c: Pick<ExportClip, "location" | "area" | "region" | "country">) => {
  let out = c.location || "";
  if (c.area) out = out ? `${out}, ${c.area}` : c.area;
  if (c.region) out = out ? `${out}, ${c.region}` : c.region;
  if (c.country) out = out ? `${out}, ${c.country}` : c.country;
  return out;
};

export const gpsText = (c: Pick<ExportClip, "lat" | "lon">) =>
  c.lat !== null && c.lon !== null ? `${c.lat.toFixed(5)}, ${c.lon.toFixed(5)}` : "";

export function clockText(seconds: number): string {
  const s = Math.max(0, Math.round(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, "0");
  return h ? `${h}:${String(m).padStart(2, "0")}:${ss}` : `${m}:${ss}`;
}

export const shotListText = (shots: readonly Shot[] | undefined) =>
  (shots ?? []).map((s) => `${clockText(s.start)}\u2013${clockText(s.end)} ${s.text}`).join("; ");

export function releaseText(r: { status: string; ids: string[] } | undefined): string {
  if (!r) return "";
  return /U[MP]R$/.test(r.status) ? `Signed: ${r.ids.join(", ")}` : `Incomplete: ${r.ids.join(", ")}`;
}

export const folderOf = (path: string) => {
  const i = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return i < 0 ? "" : path.slice(0, i);
};

export const stemOf = (fileName: string) => {
  const dot = fileName.lastIndexOf(".");
  return dot > 0 ? fileName.slice(0, dot) : fileName;
};

export const startText = (c: ExportClip) => (c.timecode ? formatTimecode(startFrame(c), baseOf(c), dropOf(c)) : "");
export const endText = (c: ExportClip) =>
  c.timecode ? formatTimecode(startFrame(c) + c.frames, baseOf(c), dropOf(c)) : "";

// --- names ---

/**
 * The most characters a base keeps. Drives take file names of at most 255 bytes (ext4, exFAT,
 * APFS, NTFS); the bases are ASCII, and the longest ending put after one ("_resolve-metadata.csv")
 * is 21, so a job reference of 300 characters still gives names every drive takes.
 */
export const NAME_BASE_MAX = 200;

/** The export run's base: letters, digits, "_", "-" and blanks kept; blanks runs become "_"; at most NAME_BASE_MAX. */
export function exportBase(jobName: string): string {
  const kept = jobName.trim().replace(/[^A-Za-z0-9_\- ]/g, "").trim().replace(/\s+/g, "_");
  return kept.slice(0, NAME_BASE_MAX).replace(/_+$/, "") || "Mavikord";
}

/** The lists' name: "." and blanks kept, the rest of the export rule. */
export function listsName(jobName: string): string {
  return jobName.replace(/[^A-Za-z0-9_ .\-]/g, "").trim().slice(0, NAME_BASE_MAX).trim() || "Mavikord";
}
