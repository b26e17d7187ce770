// The job's tracks as files exiftool can read: a GPX file as it is unless the reader dropped
// points from it (those would place files where the device had no fix), Timeline exports and
// the photo track written as GPX into the app data folder. Each keeps whose track it is.
import { commandClient } from "../../client/commands";
import { baseName } from "../../client/paths";
import { readGpxTrack, type TrackPoint } from "../../delivery/readers/gpx";
import { personKey } from "./crew";
import type { TrackFile } from "./savePositions";

/** FNV-1a, 32 bits, over the UTF-16 code units, as 8 lower-case hex digits. */
export function fnv1a(text: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h.toString(16).padStart(8, "0");
}

/** The part of a stored track's name taken from its file: ASCII letters, digits and "-" only. */
export function trackStem(path: string): string {
  const name = baseName(path).replace(/\.[^.]*$/, "");
  return name.replace(/[^A-Za-z0-9-]+/g, "-").slice(0, 40) || "gpx";
}

const xml = (s: string) =>
  s.replace(/[^\t\n\r\u0020-\uD7FF\uE000-\uFFFD\u{10000}-\u{10FFFF}]/gu, "").replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");

/** One track as a GPX 1.1 document: one segment, positions to 7 decimals, ISO UTC times. */
export function gpxText(name: string, points: TrackPoint[]): string {
  const pts = points.map((p) => `<trkpt lat="${p.lat.toFixed(7)}" lon="${p.lon.toFixed(7)}"><time>${new Date(Math.round(p.t * 1000)).toISOString()}</time></trkpt>`);
  return `<?xml version="1.0" encoding="UTF-8"?>\n<gpx version="1.1" creator="Mavikord" xmlns="http://www.topografix.com/GPX/1/1">\n<trk><name>${xml(name)}</name><trkseg>\n${pts.join("\n")}\n</trkseg></trk>\n</gpx>\n`;
}

export async function trackFilesForWriting(
  tracks: { path: string; kind: "gpx" | "timeline"; carriedBy?: string }[],
  points: Map<string, TrackPoint[]>,
  photoTrack: TrackPoint[],
): Promise<TrackFile[]> {
  const out: TrackFile[] = [];
  for (const t of tracks) {
    const carrier = t.carriedBy ? personKey(t.carriedBy) : "";
    const hash = fnv1a(t.path);
    if (t.kind === "timeline") {
      out.push({ path: await commandClient.writeTrackFile(`timeline-${hash}`, gpxText(baseName(t.path), points.get(t.path) ?? [])), carrier });
      continue;
    }
    const read = readGpxTrack(await commandClient.readTextFile(t.path));
    // exiftool expands "*" and "?" in a track path, so such a file always goes as a clean copy.
    if (read.dropped > 0 || /[*?]/.test(t.path)) {
      out.push({ path: await commandClient.writeTrackFile(`gpx-${hash}-${trackStem(t.path)}`, gpxText(baseName(t.path), read.points)), carrier });
    } else out.push({ path: t.path, carrier });
  }
  if (photoTrack.length) out.push({ path: await commandClient.writeTrackFile("photos", gpxText("Geotagged photos in this job", photoTrack)), carrier: "" });
  return out;
}
