// GPX 1.1 track files the page writes itself, so that exiftool can geotag from every position
// source: a GPX file cleaned of its unusable points, a Timeline export, the cameras' own
// positions. The same source always maps to the same stored name, so a later write replaces it.
import { commandClient } from "../../client/commands";
import { errorText } from "../../client/errors";
import { baseName } from "../../client/paths";
import { oneFixEachTime, readGpxTrack, repeatsATime, type TrackPoint } from "./gpx";
import { readTimeline } from "./timeline";

/** A track file of the job, as the job file lists it. */
export interface JobTrackRef {
  path: string;
  kind: "gpx" | "timeline";
  carriedBy?: string;
}

export const PHOTO_TRACK_NAME = "Geotagged photos in this job";

// Characters XML 1.0 doesn't allow at all (controls, lone surrogates, U+FFFE and U+FFFF) would
// make the whole file unreadable, so they are left out of the name.
const NOT_XML = /[^\t\n\r\x20-\uD7FF\uE000-\uFFFD\u{10000}-\u{10FFFF}]/gu;

/**
 * The track file's whole text: one track of one segment, positions to 7 decimals, UTC times with
 * milliseconds, one fix a time (`points` sorted by time: the last of equal-time fixes).
 */
export function writeGpxTrack(name: string, points: TrackPoint[]): string {
  const title = name.replace(NOT_XML, "").replace(/&/g, "&amp;").replace(/</g, "&lt;");
  const pts = oneFixEachTime(points).map((p) =>
    `<trkpt lat="${p.lat.toFixed(7)}" lon="${p.lon.toFixed(7)}"><time>${new Date(Math.round(p.t * 1000)).toISOString()}</time></trkpt>`);
  return '<?xml version="1.0" encoding="UTF-8"?>\n'
    + `<gpx version="1.1" creator="Mavikord" xmlns="http://www.topografix.com/GPX/1/1"><trk><name>${title}</name><trkseg>\n`
    + pts.join("\n")
    + "\n</trkseg></trk></gpx>\n";
}

/** 32-bit FNV-1a over the text's UTF-16 code units, as 8 lower-case hexadecimal digits. */
export function fnv1a(text: string): string {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h.toString(16).padStart(8, "0");
}

/**
 * The stored name of a cleaned GPX copy: "gpx-<hash>-<stem>". The stem keeps ASCII letters,
 * digits and "-" only, each other run becoming one "-", since the stored name allows no more.
 */
export function cleanGpxName(path: string): string {
  const base = baseName(path);
  const dot = base.lastIndexOf(".");
  const stem = (dot >= 0 ? base.slice(0, dot) : base).replace(/[^A-Za-z0-9-]+/g, "-").slice(0, 40) || "gpx";
  return `gpx-${fnv1a(path)}-${stem}`;
}

/** A carrier's name as crews are compared: trimmed, white space collapsed, lower-cased. */
export const carrierKey = (name: string | undefined) => (name ?? "").trim().replace(/\s+/g, " ").toLowerCase();

export interface TrackFile {
  /** The track file exiftool reads. */
  path: string;
  /** Whose track it is ("" for shared tracks and the photo track). */
  carrier: string;
}

export interface TrackFileIo {
  readTextFile(path: string): Promise<string>;
  writeTrackFile(name: string, contents: string): Promise<string>;
}

/**
 * The track files to geotag from: plain GPX files as they are; a GPX file the reader dropped
 * points from, with fixes sharing a time (exiftool would choose among them by its own order of
 * reading, not the page's), or whose path exiftool would expand as a pattern ("*", "?"), as a
 * clean copy;
 * Timeline exports always as a copy; the photo track when it has points. A track that can't be
 * read or written, or has no points, is left out with a sentence in `skipped`.
 */
export async function trackFilesForGeotag(
  tracks: JobTrackRef[],
  photoTrack: TrackPoint[],
  io: TrackFileIo = commandClient,
): Promise<{ files: TrackFile[]; skipped: string[] }> {
  const files: TrackFile[] = [];
  const skipped: string[] = [];
  for (const track of tracks) {
    const name = baseName(track.path);
    const carrier = carrierKey(track.carriedBy);
    try {
      const text = await io.readTextFile(track.path);
      if (track.kind === "timeline") {
        const points = readTimeline(text);
        files.push({ path: await io.writeTrackFile(`timeline-${fnv1a(track.path)}`, writeGpxTrack(name, points)), carrier });
        continue;
      }
      const { points, dropped } = readGpxTrack(text);
      if (!points.length) {
        skipped.push(`${name} has no timed track points, so it was skipped.`);
      } else if (dropped > 0 || repeatsATime(points) || /[*?]/.test(track.path)) {
        files.push({ path: await io.writeTrackFile(cleanGpxName(track.path), writeGpxTrack(name, points)), carrier });
      } else {
        files.push({ path: track.path, carrier });
      }
    } catch (e) {
      skipped.push(`${name}: ${errorText(e)}`);
    }
  }
  if (photoTrack.length) {
    try {
      files.push({ path: await io.writeTrackFile("photos", writeGpxTrack(PHOTO_TRACK_NAME, photoTrack)), carrier: "" });
    } catch (e) {
      skipped.push(`${PHOTO_TRACK_NAME}: ${errorText(e)}`);
    }
  }
  return { files, skipped };
}
