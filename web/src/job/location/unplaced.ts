// Files nothing can place: the groups step 2 lists with the reason each has no position, the
// pins that place them by hand or at the nearest track point, and the stretches a split crew's
// own tracks miss.
import type { TrackPoint } from "../../delivery/readers/gpx";
import type { CameraGroup, MediaRecord } from "../records";
import { personKey } from "./crew";
import { firstIndexFrom, metresBetween, nearestIndex, type GpsGap } from "./geo";
import { hasOwnPosition, type Fill, type Located } from "./model";
import { cameraSeconds, durationText } from "./time";
import { trackMatch } from "./track";

export interface UnplacedGroup {
  key: string;
  day: string;
  camera: string;
  colour: string;
  paths: string[];
  from: string;
  to: string;
  why: string;
}

const hm = (captured: string | null) => (captured ? captured.slice(11, 16) : "");
const dayText = (captured: string | null) => (cameraSeconds(captured) === null ? "No date" : captured!.slice(0, 10).replace(/:/g, "-"));

/** Per camera, the files with no position at all, cut at each new day and at 30 minutes without a file. */
export function unplacedGroups(groups: CameraGroup[], located: Located, pinned: Set<string>): UnplacedGroup[] {
  const out: UnplacedGroup[] = [];
  for (const g of groups) {
    const files = g.files
      .filter((f) => !hasOwnPosition(f) && !located.match.has(f.path) && !pinned.has(f.path))
      .map((f) => ({ f, t: cameraSeconds(f.captured) }))
      .sort((a, b) => (a.t ?? -Infinity) - (b.t ?? -Infinity));
    let run: typeof files = [];
    const close = () => {
      if (!run.length) return;
      const first = run[0].f;
      const last = run[run.length - 1].f;
      const day = dayText(first.captured);
      out.push({
        key: `${day}|${g.key}|${hm(first.captured)}`, day, camera: g.label, colour: g.colour, paths: run.map((r) => r.f.path),
        from: hm(first.captured), to: hm(last.captured), why: whyUnplaced(run.map((r) => r.f), located),
      });
      run = [];
    };
    for (const r of files) {
      const prev = run[run.length - 1];
      if (prev && (dayText(prev.f.captured) !== dayText(r.f.captured) || (r.t !== null && prev.t !== null && r.t - prev.t > 1800))) close();
      run.push(r);
    }
    close();
  }
  const startOf = (u: UnplacedGroup) => u.from;
  return out.sort((a, b) => (a.day < b.day ? -1 : a.day > b.day ? 1 : startOf(a) < startOf(b) ? -1 : startOf(a) > startOf(b) ? 1 : a.camera.localeCompare(b.camera)));
}

/** Why a group of files has no position: the first reason that applies. */
export function whyUnplaced(files: MediaRecord[], located: Located): string {
  const merged = located.merged;
  if (!merged.length) return "No track loaded";
  if (!files.some((f) => cameraSeconds(f.captured) !== null)) return "No recording time in the file";
  const times = files.map((f) => located.utc.get(f.path) ?? null).filter((t): t is number => t !== null);
  if (!times.length) return "Camera clock not set";
  const earliest = Math.min(...times);
  const latest = Math.max(...times);
  const first = merged[0].t;
  const last = merged[merged.length - 1].t;
  if (latest < first) return `${durationText(first - latest)} before the track starts`;
  if (earliest > last) return `${durationText(earliest - last)} after the track ends`;
  const mid = (earliest + latest) / 2;
  const gap = located.gaps.find((g: GpsGap) => g.from.t < mid && mid < g.to.t);
  if (gap) return `In a ${durationText(gap.seconds)} gap in the GPS`;
  const near = merged[nearestIndex(merged, mid)];
  return `${durationText(Math.abs(near.t - mid))} from the nearest track point`;
}

export interface NewPin {
  id: string;
  name: string;
  lat: number;
  lon: number;
  paths: string[];
}

export const round6 = (n: number) => Math.round(n * 1e6) / 1e6;

export type NearestResult =
  | { pins: NewPin[]; placed: number; skipped: number }
  | { error: string; tone: "error" | "warn" };

/** "Use the nearest GPS point": files sharing their nearest point in time become one pin. */
export function nearestPointPins(paths: string[], located: Located, placeName: string, now: number): NearestResult {
  const merged = located.merged;
  const byPoint = new Map<number, { paths: string[]; far: number }>();
  let skipped = 0;
  for (const p of paths) {
    const t = located.utc.get(p) ?? null;
    if (t === null || !merged.length) {
      skipped++;
      continue;
    }
    const i = nearestIndex(merged, t);
    let e = byPoint.get(i);
    if (!e) byPoint.set(i, (e = { paths: [], far: 0 }));
    e.paths.push(p);
    e.far = Math.max(e.far, Math.abs(merged[i].t - t));
  }
  if (!byPoint.size) {
    return merged.length
      ? { error: "Set the camera clock for these files first (Camera clocks step).", tone: "error" }
      : { error: "There's no track to take a position from. Pin the files on the map instead.", tone: "warn" };
  }
  const pins: NewPin[] = [];
  let i = 0;
  let placed = 0;
  for (const [idx, e] of [...byPoint].sort((a, b) => a[0] - b[0])) {
    const pt = merged[idx];
    pins.push({
      id: `${now}-${i++}`, name: placeName.trim() || `Nearest GPS point (up to ${durationText(e.far)} away)`,
      lat: round6(pt.lat), lon: round6(pt.lon), paths: e.paths,
    });
    placed += e.paths.length;
  }
  return { pins, placed, skipped };
}

export function nearestPointLog(placed: number, skipped: number): string {
  return `${placed} file${placed === 1 ? "" : "s"} placed at the nearest point on the track.${skipped ? ` ${skipped} skipped: their camera clock isn't set.` : ""} Check them on the map; remove the pin below if a spot is wrong.`;
}

/** A typed "latitude, longitude". */
export function typedPosition(text: string): { lat: number; lon: number } | { error: string } {
  const m = /^\s*([+-]?\d+(?:\.\d+)?)\s*(?:,\s*|\s+)([+-]?\d+(?:\.\d+)?)\s*$/.exec(text);
  if (!m) return { error: "Type the position as latitude, longitude, for example -1.0784, 36.9671." };
  const lat = Number(m[1]);
  const lon = Number(m[2]);
  if (Math.abs(lat) > 90 || Math.abs(lon) > 180) return { error: "That position is off the map. Latitude comes first." };
  return { lat, lon };
}

/** A pin placed by hand, and the log line saying so. */
export function handPin(paths: string[], at: { lat: number; lon: number }, placeName: string, pinCount: number, now: number): { pin: NewPin; log: string } {
  const pin = { id: String(now), name: placeName.trim() || `Pin ${pinCount + 1}`, lat: round6(at.lat), lon: round6(at.lon), paths };
  const n = paths.length;
  return { pin, log: `${n} file${n === 1 ? "" : "s"} pinned to ${pin.name} (${at.lat.toFixed(5)}, ${at.lon.toFixed(5)}).` };
}

// --- missing stretches of a split crew ---

export interface Candidate {
  name: string;
  covers: number;
  apart: number | null;
  said: boolean;
}

export interface MissingRun {
  person: string;
  from: number;
  to: number;
  files: string[];
  candidates: Candidate[];
}

const RUN_BREAK = 2 * 3600;
const SAID_BEFORE = 6 * 3600;

/** The stretches each person's own track misses, with the colleagues' tracks that could fill them. */
export function missingStretches(files: MediaRecord[], located: Located, fills: Fill[]): MissingRun[] {
  const { persons } = located.crew;
  const byPerson = new Map<string, { t: number; path: string }[]>();
  for (const f of files) {
    if (hasOwnPosition(f)) continue;
    const t = located.utc.get(f.path) ?? null;
    if (t === null) continue;
    const k = personKey(located.person.get(f.path) ?? "");
    if (!k || !persons.has(k)) continue;
    let l = byPerson.get(k);
    if (!l) byPerson.set(k, (l = []));
    l.push({ t, path: f.path });
  }
  const runs: MissingRun[] = [];
  for (const [k, list] of byPerson) {
    const own = persons.get(k)!;
    list.sort((a, b) => a.t - b.t);
    let run: { t: number; path: string }[] = [];
    const close = () => {
      if (run.length) runs.push({ person: own.name, from: run[0].t, to: run[run.length - 1].t, files: run.map((r) => r.path), candidates: [] });
      run = [];
    };
    for (const e of list) {
      if (trackMatch(own.points, e.t, located.maxGap)) {
        close();
        continue;
      }
      if (run.length && e.t - run[run.length - 1].t > RUN_BREAK) close();
      run.push(e);
    }
    close();
  }
  const shown = runs.filter((r) => !fills.some((f) => personKey(f.person) === personKey(r.person) && f.from <= r.to && f.to >= r.from));
  for (const r of shown) r.candidates = candidatesFor(r, located);
  return shown.sort((a, b) => a.from - b.from || a.person.localeCompare(b.person));
}

function lastAtOrBefore(points: TrackPoint[], t: number): TrackPoint | null {
  const i = firstIndexFrom(points, t, true);
  return i > 0 ? points[i - 1] : null;
}

function firstAtOrAfter(points: TrackPoint[], t: number): TrackPoint | null {
  const i = firstIndexFrom(points, t);
  return i < points.length ? points[i] : null;
}

function candidatesFor(run: MissingRun, located: Located): Candidate[] {
  const k = personKey(run.person);
  const own = located.crew.persons.get(k)!.points;
  const before = lastAtOrBefore(own, run.from);
  const after = firstAtOrAfter(own, run.to);
  const out: Candidate[] = [];
  for (const [ck, c] of located.crew.persons) {
    if (ck === k) continue;
    let hits = 0;
    for (let i = 0; i < 9; i++) {
      const t = run.from + ((run.to - run.from) * i) / 8;
      if (trackMatch(c.points, t, located.maxGap)) hits++;
    }
    if (!hits) continue;
    let apart: number | null = null;
    for (const end of [before, after]) {
      if (!end) continue;
      const m = trackMatch(c.points, end.t, located.maxGap);
      if (!m) continue;
      const d = Math.round(metresBetween(end, m));
      apart = apart === null ? d : Math.max(apart, d);
    }
    const said = located.withNotes.some((n) => personKey(n.by) === k && personKey(n.who) === ck && n.t >= run.from - SAID_BEFORE && n.t <= run.to);
    out.push({ name: c.name, covers: hits / 9, apart, said });
  }
  return out.sort((a, b) =>
    Number(b.said) - Number(a.said) ||
    (a.apart ?? Infinity) - (b.apart ?? Infinity) ||
    b.covers - a.covers ||
    a.name.localeCompare(b.name));
}

/** "<name>[ (said they were together)| (<m> m|<km> km apart at the ends)][, covers <p>%]" */
export function candidateText(c: Candidate): string {
  let s = c.name;
  if (c.said) s += " (said they were together)";
  else if (c.apart !== null) s += c.apart < 1000 ? ` (${c.apart} m apart at the ends)` : ` (${(c.apart / 1000).toFixed(1)} km apart at the ends)`;
  if (c.covers < 1) s += `, covers ${Math.round(c.covers * 100)}%`;
  return s;
}
