// GPX files: the timed points of a track, route or waypoints, the person who carried it, and
// what the companion app's day files add in typed waypoints (log entries, named places and
// reference photos).
import { isoMs } from "./isoTime";

export interface TrackPoint {
  t: number;
  lat: number;
  lon: number;
}

/**
 * The points with one fix a time: of fixes sharing a time (`points` sorted by time, stably) the
 * last stays, the one exiftool keeps and the page's track match uses.
 */
export function oneFixEachTime(points: TrackPoint[]): TrackPoint[] {
  return points.filter((p, i) => i + 1 === points.length || points[i + 1].t !== p.t);
}

/** Whether two neighbouring points of a sorted track share a time. */
export const repeatsATime = (points: TrackPoint[]) => points.some((p, i) => i > 0 && points[i - 1].t === p.t);

const local = (el: Element) => el.localName;
const byName = (root: Element | Document, name: string): Element[] =>
  [...root.getElementsByTagName("*")].filter((e) => local(e) === name);
const child = (el: Element, name: string): Element | undefined => [...el.children].find((c) => local(c) === name);
const textOf = (el: Element | undefined) => (el?.textContent ?? "").trim();

function parse(text: string): Document | null {
  const doc = new DOMParser().parseFromString(text, "application/xml");
  return doc.getElementsByTagName("parsererror").length ? null : doc;
}

function coords(el: Element): { lat: number; lon: number } | null {
  const la = el.getAttribute("lat");
  const lo = el.getAttribute("lon");
  if (la === null || lo === null) return null;
  const lat = Number(la);
  const lon = Number(lo);
  if (!Number.isFinite(lat) || !Number.isFinite(lon) || Math.abs(lat) > 90 || Math.abs(lon) > 180) return null;
  return { lat, lon };
}

const typeOf = (el: Element) => textOf(child(el, "type"));

export function readGpxTrack(text: string): { points: TrackPoint[]; dropped: number; author: string | null } {
  const doc = parse(text);
  if (!doc) throw "This isn't a readable GPX file.";
  const points: TrackPoint[] = [];
  let dropped = 0;
  for (const kind of ["trkpt", "rtept", "wpt"]) {
    for (const el of byName(doc, kind)) {
      const c = coords(el);
      if (!c) continue;
      const time = byName(el, "time")[0];
      const t = time ? isoMs(textOf(time)) / 1000 : NaN;
      if (!Number.isFinite(t)) continue;
      const type = kind === "wpt" ? typeOf(el) : "";
      if (
        (c.lat === 0 && c.lon === 0) ||
        byName(el, "noposition").some((n) => textOf(n) === "true") ||
        type.startsWith("mavikord-log:release-") || type.startsWith("mavikord-log:take-") ||
        (type === "mavikord-log:card" && byName(el, "custody").length > 0)
      ) {
        dropped++;
        continue;
      }
      points.push({ t, lat: c.lat, lon: c.lon });
    }
  }
  points.sort((a, b) => a.t - b.t);
  const metadata = byName(doc, "metadata")[0];
  const author = metadata ? byName(metadata, "author")[0] : undefined;
  const name = author ? textOf(child(author, "name")) : "";
  return { points, dropped, author: name || null };
}

export interface LogEntry {
  t: number;
  kind: string;
  text: string;
  lat: number | null;
  lon: number | null;
}

/** The companion app's shot-log entries of a day file (times in milliseconds); never fails. */
export function readDayLogs(text: string): LogEntry[] {
  const doc = parse(text);
  if (!doc) return [];
  const out: LogEntry[] = [];
  for (const el of byName(doc, "wpt")) {
    const type = typeOf(el);
    if (!type.startsWith("mavikord-log:") || type.startsWith("mavikord-log:release-") || type.startsWith("mavikord-log:take-")) continue;
    if (byName(el, "custody").length) continue;
    const t = isoMs(textOf(child(el, "time")));
    if (!Number.isFinite(t)) continue;
    const kind = type.slice("mavikord-log:".length);
    const name = textOf(child(el, "name"));
    const c = coords(el);
    out.push({ t, kind, text: name === kind ? "" : name, lat: c?.lat ?? null, lon: c?.lon ?? null });
  }
  return out.sort((a, b) => a.t - b.t);
}

export interface WaypointPlace {
  name: string;
  lat: number;
  lon: number;
  radiusM?: number;
  sensitive?: boolean;
}

const GENERIC = /^(wpt|waypoint|point|pt|mark|marker|pin|location)?\s*[-_#]?\s*\d+$/i;

export function readDayPlaces(text: string): WaypointPlace[] {
  const doc = parse(text);
  if (!doc) return [];
  const out: WaypointPlace[] = [];
  for (const el of byName(doc, "wpt")) {
    const c = coords(el);
    const name = textOf(child(el, "name")).slice(0, 120);
    if (!c || !name || typeOf(el).startsWith("mavikord-log:") || GENERIC.test(name)) continue;
    const place: WaypointPlace = { name, ...c };
    const r = Number(textOf(byName(el, "radius")[0]));
    if (r > 0) place.radiusM = r;
    if (byName(el, "sensitive").some((s) => textOf(s) === "true")) place.sensitive = true;
    out.push(place);
  }
  return out;
}

export interface ReferencePhoto {
  name: string;
  lat: number;
  lon: number;
  photos: string[];
}

/** Waypoints that link to pictures, with their links as written. */
export function readReferencePhotos(text: string): ReferencePhoto[] {
  const doc = parse(text);
  if (!doc) return [];
  const out: ReferencePhoto[] = [];
  for (const el of byName(doc, "wpt")) {
    const c = coords(el);
    if (!c || typeOf(el).startsWith("mavikord-log:")) continue;
    const photos = byName(el, "link")
      .map((l) => l.getAttribute("href") ?? "")
      .filter((h) => /\.(jpe?g|heic|png)$/i.test(h));
    if (photos.length) out.push({ name: textOf(child(el, "name")) || "Reference photo", ...c, photos });
  }
  return out;
}

/**
 * A day file's picture links as full paths: relative links resolved against the "Photos"
 * folder beside the "Days" folder that holds the file. The file comes from a phone or a crew
 * member, so only links that stay inside that Photos folder are kept; full paths and links
 * climbing out with ".." are dropped.
 */
export function resolvePhotoLinks(dayFile: string, links: string[], sep: string): string[] {
  const parts = dayFile.split(sep);
  parts.pop();
  if (parts[parts.length - 1] === "Days") parts.pop();
  const photosDir = [...parts, "Photos"].join(sep);
  const out: string[] = [];
  for (const link of links) {
    if (link === "" || link.startsWith("/") || link.startsWith("\\") || /^[A-Za-z]:/.test(link) || /^[a-z]+:\/\//i.test(link)) continue;
    const segs: string[] = [];
    let escaped = false;
    for (const s of link.split(/[\\/]/)) {
      if (s === "" || s === ".") continue;
      if (s === "..") {
        if (!segs.length) escaped = true;
        else segs.pop();
      } else segs.push(s);
      if (escaped) break;
    }
    if (!escaped && segs.length) out.push([photosDir, ...segs].join(sep));
  }
  return out;
}
