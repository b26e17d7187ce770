// Every file's place in one pass over the job: its UTC time, whose it is, and where the tracks
// put it. Screens, the map, the exports and Save positions all read this one answer, so they
// never disagree about a file.
import type { TrackPoint } from "../../delivery/readers/gpx";
import type { CameraGroup, MediaRecord } from "../records";
import { offsetsOf } from "./clocks";
import { crewTracks, kitHoldings, personKey, photographerOf, type CrewTracks, type CreditRules, type Holding, type TrackRef, type WithNote } from "./crew";
import { gpsGaps, mergeSorted, type GpsGap } from "./geo";
import { cameraSeconds, fileUtc, zoneSeconds } from "./time";
import { trackMatch, type Match } from "./track";

export interface Fill {
  person: string;
  from: number;
  to: number;
  use: string;
}

export interface LocationInput {
  groups: CameraGroup[];
  clocks: Record<string, unknown>;
  tracks: TrackRef[];
  trackPoints: Map<string, TrackPoint[]>;
  usePhotoTrack: boolean;
  nativeGps: [string, { lat: number; lon: number }][];
  maxGapMin: number;
  fills: Fill[];
  kitNotes: Record<string, unknown[]>;
  cardCredit: Record<string, string>;
  cameraCredit: Record<string, string>;
  /** The credits' photographer; "" until credits are set. */
  photographer: string;
}

export type Source = { kind: "own"; person: string } | { kind: "borrowed"; person: string; from: string } | { kind: "shared" };

export interface FileMatch extends Match {
  source: Source;
}

export interface Located {
  offsets: Map<string, number | null>;
  photoTrack: TrackPoint[];
  /** Every track's points plus the photo track when it is on, sorted. */
  merged: TrackPoint[];
  /** Each track's points and the photo track, apart: what the map draws. */
  lines: TrackPoint[][];
  /** Gaps of the tracks' own points (never of the photo track). */
  gaps: GpsGap[];
  crew: CrewTracks;
  holdings: Holding[];
  withNotes: WithNote[];
  maxGap: number;
  utc: Map<string, number | null>;
  person: Map<string, string>;
  match: Map<string, FileMatch>;
  groupOf: Map<string, CameraGroup>;
}

/** A text number of minutes as the step keeps it: 1 to 720, rounded; anything else 30. */
export function maxGapMinutes(v: unknown): number {
  const n = typeof v === "number" ? v : Number(v);
  if (!Number.isFinite(n) || (typeof v === "string" && v.trim() === "")) return 30;
  return Math.min(720, Math.max(1, Math.round(n)));
}

const usable = (lat: unknown, lon: unknown) =>
  typeof lat === "number" && typeof lon === "number" && Number.isFinite(lat) && Number.isFinite(lon) &&
  Math.abs(lat) <= 90 && Math.abs(lon) <= 180 && !(lat === 0 && lon === 0);

/**
 * Positions the cameras recorded, as track points. A camera that wrote 0, 0 had no fix: such a
 * point would drag every file shot near it to the Gulf of Guinea, so it is left out, as the
 * track reader leaves it out of GPX files.
 */
export function photoTrack(
  groups: CameraGroup[],
  nativeGps: [string, { lat: number; lon: number }][],
  offsets: Map<string, number | null>,
): TrackPoint[] {
  const gps = new Map(nativeGps);
  const out: TrackPoint[] = [];
  for (const g of groups) {
    const offset = offsets.get(g.key) ?? null;
    for (const f of g.files) {
      const zone = zoneSeconds(f.tzOffset);
      const timeOf = (text: unknown) => {
        const t = cameraSeconds(typeof text === "string" ? text : null);
        if (t === null) return null;
        if (zone !== null) return t - zone;
        return offset === null ? null : t + offset;
      };
      const own = gps.get(f.path);
      if (own && usable(own.lat, own.lon)) {
        const t = timeOf(f.captured);
        if (t !== null) out.push({ t, lat: own.lat, lon: own.lon });
      }
      const srt = (f as { srtTrack?: unknown }).srtTrack;
      if (Array.isArray(srt)) {
        for (const p of srt) {
          if (!Array.isArray(p) || !usable(p[1], p[2])) continue;
          const t = timeOf(p[0]);
          if (t !== null) out.push({ t, lat: p[1] as number, lon: p[2] as number });
        }
      }
    }
  }
  out.sort((a, b) => a.t - b.t);
  return out.filter((p, i) => i === 0 || p.t !== out[i - 1].t || p.lat !== out[i - 1].lat || p.lon !== out[i - 1].lon);
}

export function locate(input: LocationInput): Located {
  const offsets = offsetsOf(input.clocks, input.groups.map((g) => g.key));
  const photo = input.usePhotoTrack ? photoTrack(input.groups, input.nativeGps, offsets) : [];
  const trackLists = input.tracks.map((t) => input.trackPoints.get(t.path) ?? []);
  const ownPoints = mergeSorted(trackLists);
  const merged = mergeSorted([ownPoints, photo]);
  const crew = crewTracks(input.tracks, input.trackPoints, photo);
  const { holdings, withNotes } = kitHoldings(input.tracks, input.kitNotes);
  const rules: CreditRules = { cardCredit: input.cardCredit, cameraCredit: input.cameraCredit, holdings, photographer: input.photographer };
  const maxGap = maxGapMinutes(input.maxGapMin) * 60;
  const utc = new Map<string, number | null>();
  const person = new Map<string, string>();
  const match = new Map<string, FileMatch>();
  const groupOf = new Map<string, CameraGroup>();
  const keys = new Map<string, string>();
  const hasCards = Object.values(input.cardCredit).some((n) => typeof n === "string" && n.trim());
  for (const g of input.groups) {
    const offset = offsets.get(g.key) ?? null;
    // Without card names and handovers every file of a camera is the same person's.
    const same = !hasCards && !holdings.length ? photographerOf({ path: "" }, null, g, {}, rules) : null;
    for (const f of g.files) {
      groupOf.set(f.path, g);
      const t = fileUtc(f, offset);
      utc.set(f.path, t);
      const who = same ?? photographerOf(f, t, g, f, rules);
      person.set(f.path, who);
      if (t === null) continue;
      let key = keys.get(who);
      if (key === undefined) keys.set(who, (key = personKey(who)));
      const m = crew.split ? personMatch(crew, input.fills, who, t, maxGap, key) : shared(trackMatch(merged, t, maxGap));
      if (m) match.set(f.path, m);
    }
  }
  const lines = [...trackLists, photo].filter((l) => l.length);
  return { offsets, photoTrack: photo, merged, lines, gaps: gpsGaps(ownPoints), crew, holdings, withNotes, maxGap, utc, person, match, groupOf };
}

const SHARED: Source = { kind: "shared" };
const shared = (m: Match | null): FileMatch | null => (m ? { lat: m.lat, lon: m.lon, gap: m.gap, source: SHARED } : null);

/** A split crew's rule: the person's own track, then a fill lending another's track, then the shared tracks. */
export function personMatch(crew: CrewTracks, fills: Fill[], who: string, t: number, maxGap: number, k = personKey(who)): FileMatch | null {
  const own = k ? crew.persons.get(k) : undefined;
  if (own) {
    const m = trackMatch(own.points, t, maxGap);
    if (m) return { lat: m.lat, lon: m.lon, gap: m.gap, source: own.source };
  }
  if (k) {
    for (const f of fills) {
      if (personKey(f.person) !== k || t < f.from || t > f.to) continue;
      const lender = crew.persons.get(personKey(f.use));
      if (!lender || personKey(f.use) === k) continue;
      const m = trackMatch(lender.points, t, maxGap);
      if (m) return { ...m, source: { kind: "borrowed", person: who, from: f.use } };
    }
  }
  return shared(trackMatch(crew.shared, t, maxGap));
}

export const hasOwnPosition = (f: { lat: number | null; lon: number | null }) => f.lat !== null && f.lon !== null;

/** The pin of a file: the last pin that lists its path. */
export function pinIndex<P extends { paths: string[] }>(pins: P[]): Map<string, P> {
  const out = new Map<string, P>();
  for (const p of pins) for (const path of p.paths) out.set(path, p);
  return out;
}

export type Where = "file" | "pin" | "track" | null;

/** Where a file's shown position comes from and the position itself. */
export function shownPosition(
  f: MediaRecord,
  pins: Map<string, { lat: number; lon: number }>,
  located: Located,
): { lat: number; lon: number; where: Where } | null {
  if (hasOwnPosition(f)) return { lat: f.lat!, lon: f.lon!, where: "file" };
  const pin = pins.get(f.path);
  if (pin) return { lat: pin.lat, lon: pin.lon, where: "pin" };
  const m = located.match.get(f.path);
  return m ? { lat: m.lat, lon: m.lon, where: "track" } : null;
}
