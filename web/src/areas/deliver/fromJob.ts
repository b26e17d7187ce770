// The open job seen by the exports: its clips as export records, its files as manifest entries
// and list rows, each through the job's own rules for places, sensitivity, credits and releases.
import { commandClient } from "../../client/commands";
import { baseName } from "../../client/paths";
import { fieldLogByFile, exportClipOf, utcText, type ClipWorld, type ExportClip, type LogDetails, type ReleaseStatus, type SourceClip } from "../../delivery/exportClip";
import type { ListFile, RegisterRelease, StockFile } from "../../delivery/layouts";
import type { ManifestSource } from "../../delivery/manifest";
import { pairQuestion } from "../../job/failures";
import { cameraOffset, type ClockSetting } from "../../job/location/track";
import { fileUtc } from "../../job/location/time";
import { credits } from "../../job/places/step";
import { creditPhotographer, releaseCoverOf, world } from "../../job/places/step";
import { releaseStatuses, type FieldRelease } from "../../job/places/releases";
import { protectedPosition, sensitivityOf } from "../../job/places/sensitive";
import { isClip, jpegTwins, recordedCamera, type MediaRecord } from "../../job/records";
import { groups, keywords, lists, offloadRecords, state } from "../../job/store";
import { usableTag, type TagRecord } from "../../job/write/saveKeywords";
import { datelineCaption } from "../../job/write/plan";
import { namedPlaceOf } from "../../job/places/named";

function offsetsByPath(): Map<string, number | null> {
  const out = new Map<string, number | null>();
  const clocks = state.value.clocks;
  for (const g of groups.value) {
    const c = clocks[g.key] as ClockSetting | undefined;
    const off = c ? cameraOffset(c) : null;
    for (const f of g.files) out.set(f.path, off);
  }
  return out;
}

const approvedTag = (path: string): TagRecord | null => {
  const t = keywords.value.tags[path];
  return usableTag(t) && t.approved ? t : null;
};

export const releases = () => state.value.fieldReleases as unknown as FieldRelease[];

function releaseMap(): Map<string, ReleaseStatus> {
  const r = releases();
  return r.length ? releaseStatuses(r, (x) => releaseCoverOf(x)) : new Map();
}

function transcriptOf(path: string): { text: string; summary: string } | null {
  const t = keywords.value.transcripts[path] as Record<string, unknown> | string | undefined;
  if (!t) return null;
  if (typeof t === "string") return { text: t, summary: "" };
  const text = typeof t.text === "string" ? t.text : typeof t.transcript === "string" ? t.transcript : "";
  const summary = typeof t.summary === "string" ? t.summary : "";
  return { text, summary };
}

const checksumOf = (path: string) => {
  const r = offloadRecords.value[path] as { algorithm?: string; hash?: string } | undefined;
  return r?.algorithm && r.hash ? `${r.algorithm} ${r.hash}` : undefined;
};

/** The place a list names a file by: its named place, else its pin's name, else its place group's location. */
function placeOfFile(f: MediaRecord, withTown: boolean): string {
  const w = world.value;
  const named = namedPlaceOf(f, w.places, w.pinOf, w.trackMatchOf)?.name.trim();
  if (named) return named;
  const pin = w.pinOf(f.path)?.name.trim();
  if (pin) return pin;
  const g = w.groupOf(f.path);
  return (g?.location || (withTown ? g?.city : "") || "").trim();
}

const durationOf = (f: MediaRecord) => {
  const d = (f as { durationSec?: unknown }).durationSec;
  return typeof d === "number" && Number.isFinite(d) ? d : 0;
};

/** The job's world as the export record reads it, built once per run. */
function clipWorld(now: Date): ClipWorld & { utcOf: (f: MediaRecord) => number | null } {
  const w = world.value;
  const s = state.value;
  const offsets = offsetsByPath();
  const utcOf = (f: MediaRecord) => fileUtc({ captured: f.captured ?? null }, offsets.get(f.path) ?? null);
  const all = lists.value.all;
  const marks = fieldLogByFile(s.fieldLogs, all.map((f) => ({
    path: f.path, clip: isClip(f), utc: utcOf(f), durationSec: durationOf(f),
  })));
  const rel = releaseMap();
  const byPath = new Map(all.map((f) => [f.path, f]));
  const rec = (c: SourceClip) => byPath.get(c.path)!;
  const c = credits.value;
  return {
    utcOf,
    camera: (x) => recordedCamera(x),
    position: (x) => protectedPosition(rec(x), w),
    places: (x) => {
      const g = w.groupOf(x.path);
      return g ? { country: g.country ?? "", countryCode: g.countryCode ?? "", region: g.state ?? "", area: g.city ?? "", location: g.location ?? "" } : null;
    },
    tag: (x) => {
      const t = approvedTag(x.path);
      const all = keywords.value.tags[x.path] as TagRecord | undefined;
      let caption = t?.caption || undefined;
      if (caption && s.captionDateline) {
        const g = w.groupOf(x.path);
        const f = rec(x);
        caption = datelineCaption(caption, {
          pin: w.pinOf(x.path)?.name ?? null, namedPlace: namedPlaceOf(f, w.places, w.pinOf, w.trackMatchOf)?.name ?? null,
          groupLocation: g?.location ?? null, city: g?.city ?? null, country: g?.country ?? null,
        }, x.captured);
      }
      return { keywords: t?.keywords, caption, headline: t?.headline, rating: usableTag(all) ? all.rating : undefined };
    },
    stars: (x) => s.picks[x.path] ?? 0,
    persons: () => [],
    creator: (x) => creditPhotographer(rec(x)),
    credits: { copyright: c.copyright, credit: c.credit, job: c.job || s.job },
    utcSeconds: (x) => utcOf(rec(x)),
    transcript: (x) => transcriptOf(x.path),
    checksum: (x) => checksumOf(x.path),
    logDetails: (x) => s.logValues[x.path] as LogDetails | undefined,
    shots: () => undefined,
    releases: (x) => rel.get(x.path),
    fieldLog: (x) => marks.get(x.path),
    now,
  };
}

/** Every video clip of the job, left-out clips included, in the job's file order. */
export function exportClipsOfJob(now = new Date()): ExportClip[] {
  const w = clipWorld(now);
  return lists.value.all.filter(isClip).map((f) => exportClipOf(f as unknown as SourceClip, w));
}

/** The JPEG halves of raw and JPEG pairs among the job files; none when the pairing can't be asked. */
export async function pairedJpegs(files: MediaRecord[]): Promise<Map<string, string>> {
  const twins = jpegTwins(files);
  if (!twins.length) return new Map();
  try {
    const pairs = await commandClient.stillPairs(pairQuestion(files, twins));
    return new Map((Array.isArray(pairs) ? pairs : []).map((p) => [p.jpeg, p.raw]));
  } catch {
    return new Map();
  }
}

/** The files the lists and manifests cover: not left out, a paired JPEG counted once as its raw. */
export async function deliveredFiles(): Promise<{ files: MediaRecord[]; pairOf: Map<string, string> }> {
  const files = lists.value.files;
  const jpegs = await pairedJpegs(files);
  const pairOf = new Map<string, string>();
  for (const [jpeg, raw] of jpegs) pairOf.set(raw, jpeg);
  return { files: files.filter((f) => !jpegs.has(f.path)), pairOf };
}

export function manifestSources(files: MediaRecord[], now = new Date()): ManifestSource[] {
  const cw = clipWorld(now);
  const w = world.value;
  return files.map((f) => {
    const sensitive = !!sensitivityOf(f, w);
    // The same world for clips and stills: building it again for the clips read every file's
    // clock, field log and releases twice, and made records of clips the manifests leave out.
    const clip = isClip(f) ? exportClipOf(f as unknown as SourceClip, cw) : undefined;
    if (clip) {
      return {
        path: f.path, fileName: f.fileName, kind: clip.audioOnly ? "sound" : "clip", camera: clip.camera, captured: clip.captured, utc: clip.utc,
        lat: clip.lat, lon: clip.lon, country: clip.country, countryCode: clip.countryCode, region: clip.region, area: clip.area,
        location: placeOfFile(f, false), keywords: clip.keywords, description: clip.description, headline: clip.headline,
        rating: clip.rating, creator: clip.creator, copyright: clip.copyright, credit: clip.credit, transcript: clip.transcript,
        speechSummary: clip.speechSummary, notes: clip.notes, releases: clip.releases, checksum: clip.checksum, sensitive, shots: clip.shots,
      };
    }
    const src = f as unknown as SourceClip;
    const still = exportClipOf(src, cw);
    return {
      path: f.path, fileName: f.fileName, kind: "still", camera: still.camera, captured: still.captured, utc: still.utc,
      lat: still.lat, lon: still.lon, country: still.country, countryCode: still.countryCode, region: still.region, area: still.area,
      location: placeOfFile(f, false), keywords: still.keywords, description: still.description, headline: still.headline,
      rating: still.rating, creator: still.creator, copyright: still.copyright, credit: still.credit, notes: still.notes,
      releases: still.releases, checksum: still.checksum, sensitive,
    };
  });
}

export function listFiles(files: MediaRecord[]): ListFile[] {
  const w = world.value;
  return files.map((f) => {
    const g = w.groupOf(f.path);
    const p = protectedPosition(f, w);
    return {
      fileName: f.fileName, clip: isClip(f), captured: f.captured ?? null, place: placeOfFile(f, true), region: g?.state ?? "",
      country: g?.country ?? "", lat: p ? p.lat : null, lon: p ? p.lon : null, sensitive: !!sensitivityOf(f, w),
    };
  });
}

export function stockFiles(files: MediaRecord[], pairOf: Map<string, string>): StockFile[] {
  const out: StockFile[] = [];
  for (const f of files) {
    const t = approvedTag(f.path);
    if (!t || !t.keywords.length) continue;
    const jpeg = pairOf.get(f.path);
    const ext = jpeg ? jpeg.slice(jpeg.lastIndexOf(".") + 1) : "";
    out.push({ fileName: jpeg ? `${f.fileName} + ${ext}` : f.fileName, description: t.caption ?? "", keywords: t.keywords });
  }
  return out;
}

export const registerReleases = (): RegisterRelease[] => releases() as unknown as RegisterRelease[];
export const nameOfPath = (path: string) => baseName(path);
export { utcText };
