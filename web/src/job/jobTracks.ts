// The job's track files: read when the job opens, added, given their carrier, removed; a
// companion-app day file brings its shot log, releases, takes, kit notes and places with it.
import { batch, signal } from "@preact/signals";
import { commandClient } from "../client/commands";
import { baseName, pathSeparator } from "../client/paths";
import { logActivity } from "../shell/activity";
import {
  readGpxTrack, readReferencePhotos, resolvePhotoLinks, readDayLogs, readDayPlaces, type ReferencePhoto, type TrackPoint,
} from "../delivery/readers/gpx";
import {
  DAY_TEXTS, kitNotesOf, mergeDayPlaces, mergeRecords, readDayCustody, readDayReleases, readDayTakes, type FieldRelease, type FieldTake,
} from "./dayFile";
import { isTimeline, readTimeline } from "../delivery/readers/timeline";
import { type JobFileState } from "./jobFile";
import type { NamedPlace } from "./places/named";
import { change, referencePhotos, sentence, state, TEXTS, trackPoints, tracks, type TrackEntry } from "./jobData";

/** Reads each stored track again; tracks without points or that can't be read are dropped. */
export async function readTracks(refs: JobFileState["tracks"], known: Map<string, TrackPoint[]>): Promise<TrackEntry[]> {
  const out: TrackEntry[] = [];
  const photosFound: ReferencePhoto[] = [];
  for (const ref of refs) {
    try {
      const text = await commandClient.readTextFile(ref.path);
      const pts = ref.kind === "timeline" ? readTimeline(text) : readGpxTrack(text).points;
      if (!pts.length) continue;
      known.set(ref.path, pts);
      if (ref.kind === "gpx") photosFound.push(...gpxPhotos(ref.path, text));
      out.push({ ...ref, points: pts.length, start: pts[0].t, end: pts[pts.length - 1].t });
    } catch (e) {
      logActivity(TEXTS.trackGone(baseName(ref.path), sentence(e)), "error");
    }
  }
  if (photosFound.length) referencePhotos.value = withReferencePhotos(referencePhotos.value, photosFound);
  return out;
}

function gpxPhotos(path: string, text: string): ReferencePhoto[] {
  return readReferencePhotos(text)
    .map((r) => ({ ...r, photos: resolvePhotoLinks(path, r.photos, pathSeparator()) }))
    .filter((r) => r.photos.length);
}

function withReferencePhotos(list: ReferencePhoto[], found: ReferencePhoto[]): ReferencePhoto[] {
  const key = (r: ReferencePhoto) => `${r.lat},${r.lon},${r.name}`;
  const fresh = new Set(found.map(key));
  return [...list.filter((r) => !fresh.has(key(r))), ...found];
}

/** Adds track files not yet in the job; answers how many were added. */
export async function addTracks(paths: string[], carriedBy?: string): Promise<number> {
  return (await addTrackFiles(paths, { carriedBy })).length;
}

/** The crew members' tracks added last, waiting for "Whose track is this?" to be answered. */
export const unclaimedTracks = signal<string[]>([]);

/**
 * Adds track files not yet in the job and answers the paths added. A crew member's GPX names
 * its carrier from its author; all the crew tracks added are then asked about.
 */
export async function addTrackFiles(paths: string[], opts: { carriedBy?: string; crew?: boolean } = {}): Promise<string[]> {
  const added: string[] = [];
  const known = new Map(trackPoints.value);
  const entries = [...tracks.value];
  for (const p of paths) {
    if (entries.some((t) => t.path === p)) continue;
    const n = baseName(p);
    try {
      const text = await commandClient.readTextFile(p);
      const timeline = isTimeline(p, text);
      let pts: TrackPoint[];
      let author: string | null = null;
      if (timeline) pts = readTimeline(text);
      else {
        const r = readGpxTrack(text);
        pts = r.points;
        author = r.author;
      }
      if (!pts.length) {
        logActivity(TEXTS.noPoints(n), "warn");
        continue;
      }
      const entry: TrackEntry = { path: p, kind: timeline ? "timeline" : "gpx", points: pts.length, start: pts[0].t, end: pts[pts.length - 1].t };
      const carrier = opts.carriedBy ?? (opts.crew ? author : null);
      if (carrier) entry.carriedBy = carrier;
      known.set(p, pts);
      entries.push(entry);
      added.push(p);
      if (!timeline) takeDayFile(p, text);
    } catch (e) {
      logActivity(`${n}: ${sentence(e)}`, "error");
    }
  }
  if (added.length) {
    batch(() => {
      tracks.value = entries;
      trackPoints.value = known;
      change((s) => (s.tracks = entries.map((t) => (t.carriedBy ? { path: t.path, kind: t.kind, carriedBy: t.carriedBy } : { path: t.path, kind: t.kind }))));
      if (opts.crew) unclaimedTracks.value = added;
    });
  }
  return added;
}

/** What a companion-app day file gives the job besides its points. */
function takeDayFile(path: string, text: string): void {
  const n = baseName(path);
  const allLogs = readDayLogs(text);
  const logs = allLogs.map(({ t, kind, text: x }) => ({ t, kind, text: x }));
  const releases = mergeRecords(state.value.fieldReleases as FieldRelease[], readDayReleases(text));
  if (releases.added || releases.changed) {
    change((s) => (s.fieldReleases = releases.list));
    logActivity(DAY_TEXTS.releases(n, releases.added, releases.changed));
  }
  const takes = mergeRecords(state.value.fieldTakes as FieldTake[], readDayTakes(text));
  if (takes.added || takes.changed) {
    change((s) => (s.fieldTakes = takes.list));
    logActivity(DAY_TEXTS.takes(n, takes.added + takes.changed));
  }
  const notes = kitNotesOf(allLogs, readDayCustody(text));
  if (notes.length) {
    change((s) => (s.kitNotes = { ...s.kitNotes, [path]: notes }));
    const h = notes.filter((x) => x.kind === "handover").length;
    logActivity(DAY_TEXTS.kitNotes(n, h, notes.length - h));
  }
  if (logs.length) {
    const have = new Set(state.value.fieldLogs.map((e) => `${e.t}|${e.kind}|${e.text}`));
    const fresh = logs.filter((e) => !have.has(`${e.t}|${e.kind}|${e.text}`));
    if (fresh.length) {
      change((s) => (s.fieldLogs = [...s.fieldLogs, ...fresh].sort((a, b) => a.t - b.t)));
      logActivity(`${n}: ${fresh.length} shot log ${fresh.length === 1 ? "entry" : "entries"} from Mavikord Field (good takes, notes, card changes).`);
    }
  }
  const places = mergeDayPlaces(state.value.namedPlaces as unknown as NamedPlace[], readDayPlaces(text));
  if (places && (places.added.length || places.widened.length)) {
    change((s) => (s.namedPlaces = places.places as unknown as JobFileState["namedPlaces"]));
    logActivity(DAY_TEXTS.places(n, places.added, places.widened));
  }
  const found = gpxPhotos(path, text);
  if (found.length) referencePhotos.value = withReferencePhotos(referencePhotos.value, found);
}

/** Says whose track it is ("" for everyone's). */
export function setCarrier(path: string, carrier: string): void {
  const put = <T extends { path: string; carriedBy?: string }>(t: T): T => {
    if (t.path !== path) return t;
    const next = { ...t };
    if (carrier) next.carriedBy = carrier;
    else delete next.carriedBy;
    return next;
  };
  batch(() => {
    tracks.value = tracks.value.map(put);
    change((s) => (s.tracks = s.tracks.map(put)));
  });
}

export function removeTrack(path: string): void {
  const known = new Map(trackPoints.value);
  known.delete(path);
  batch(() => {
    tracks.value = tracks.value.filter((t) => t.path !== path);
    trackPoints.value = known;
    change((s) => {
      s.tracks = s.tracks.filter((t) => t.path !== path);
      delete s.kitNotes[path];
    });
  });
}
