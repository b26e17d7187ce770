// Google Maps Timeline exports, in the phone's newer form (semantic segments, raw signals) and
// the older Takeout forms (locations, timeline objects), as timed points.
import { isoMs } from "./isoTime";
import type { TrackPoint } from "./gpx";

type J = Record<string, unknown>;
const isObj = (v: unknown): v is J => typeof v === "object" && v !== null && !Array.isArray(v);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

// One way to match each number, bounded, and never started inside a run of digits: an open-ended
// \d+ tried at every digit of a long run before a failing comma held the page for 45 s on a
// 160,000-digit position. A number longer than any phone writes doesn't match at all.
const NUM = "(-?\\d{1,40}(?:\\.\\d{1,40})?)(?![\\d.])";
const POSITION = new RegExp(`(?<![\\d.])${NUM}°?\\s*,\\s*${NUM}°?`);

function position(text: unknown): { lat: number; lon: number } | null {
  if (typeof text !== "string") return null;
  const m = POSITION.exec(text.replace(/^geo:/, ""));
  if (!m) return null;
  const lat = Number(m[1]);
  const lon = Number(m[2]);
  return Math.abs(lat) <= 90 && Math.abs(lon) <= 180 ? { lat, lon } : null;
}

// The times a Date can hold; a "timestamp" past them (400 nines read as Infinity) is no time.
const LAST_SECOND = 8.64e12;
const seconds = (s: number) => (Number.isFinite(s) && Math.abs(s) <= LAST_SECOND ? s : null);

function time(v: unknown, ms = false): number | null {
  if (typeof v === "number") return seconds(ms ? v / 1000 : v);
  if (typeof v === "string") {
    if (/^\d+$/.test(v)) return seconds(ms ? Number(v) / 1000 : Number(v));
    return seconds(isoMs(v) / 1000);
  }
  return null;
}

const e7 = (lat: unknown, lon: unknown) =>
  typeof lat === "number" && typeof lon === "number" && Math.abs(lat / 1e7) <= 90 && Math.abs(lon / 1e7) <= 180
    ? { lat: lat / 1e7, lon: lon / 1e7 } : null;

const eitherTime = (o: J) => time(o.timestamp) ?? time(o.timestampMs, true);

// Years of five-minute points fit well under this; a file past it would hold the page for
// minutes and its memory for nothing (5,000 overlapping ten-day visits make 10 M points).
const MAX_POINTS = 2_000_000;
const TOO_MANY =
  "This Timeline export holds more than 2,000,000 timed positions, more than Mavikord reads from one file. Export a shorter stretch of days and import that.";
const STEP_S = 300;
const MAX_HOLD_S = 7 * 86400;

export function readTimeline(text: string): TrackPoint[] {
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    throw "This isn't a readable Timeline export (not JSON).";
  }
  const pts: TrackPoint[] = [];
  const add = (t: number | null, p: { lat: number; lon: number } | null) => {
    if (t === null || !p) return;
    if (pts.length >= MAX_POINTS) throw TOO_MANY;
    pts.push({ t, lat: p.lat, lon: p.lon });
  };
  const hold = (from: number | null, to: number | null, p: { lat: number; lon: number } | null) => {
    if (from === null || to === null || !p || to < from) return;
    const end = Math.min(to, from + MAX_HOLD_S);
    // Counted in steps, not by adding to the time: a step too small for the number is never lost.
    const steps = Math.min(Math.ceil((end - from) / STEP_S), MAX_HOLD_S / STEP_S);
    if (pts.length + steps + 1 > MAX_POINTS) throw TOO_MANY;
    for (let i = 0; i < steps; i++) add(from + i * STEP_S, p);
    add(end, p);
  };
  const root = isObj(doc) ? doc : {};
  const segments = Array.isArray(doc) ? doc : list(root.semanticSegments);
  for (const s of segments) {
    if (!isObj(s)) continue;
    const start = time(s.startTime);
    const end = time(s.endTime);
    for (const p of list(s.timelinePath)) {
      if (!isObj(p)) continue;
      const off = typeof p.durationMinutesOffsetFromStartTime === "string" || typeof p.durationMinutesOffsetFromStartTime === "number"
        ? Number(p.durationMinutesOffsetFromStartTime) : NaN;
      add(time(p.time) ?? (start !== null && Number.isFinite(off) ? start + off * 60 : null), position(p.point));
    }
    if (isObj(s.visit) && isObj(s.visit.topCandidate) && isObj(s.visit.topCandidate.placeLocation)) {
      hold(start, end, position(s.visit.topCandidate.placeLocation.latLng));
    }
    if (isObj(s.activity)) {
      add(start, position(isObj(s.activity.start) ? s.activity.start.latLng : s.activity.start));
      add(end, position(isObj(s.activity.end) ? s.activity.end.latLng : s.activity.end));
    }
  }
  for (const r of list(root.rawSignals)) {
    if (isObj(r) && isObj(r.position)) add(time(r.position.timestamp), position(r.position.LatLng ?? r.position.latLng));
  }
  for (const l of list(root.locations)) if (isObj(l)) add(eitherTime(l), e7(l.latitudeE7, l.longitudeE7));
  for (const o of list(root.timelineObjects)) {
    if (!isObj(o)) continue;
    const v = o.placeVisit;
    if (isObj(v) && isObj(v.duration) && isObj(v.location)) {
      hold(time(v.duration.startTimestamp) ?? time(v.duration.startTimestampMs, true),
        time(v.duration.endTimestamp) ?? time(v.duration.endTimestampMs, true), e7(v.location.latitudeE7, v.location.longitudeE7));
    }
    const a = o.activitySegment;
    if (isObj(a) && isObj(a.duration)) {
      const from = time(a.duration.startTimestamp) ?? time(a.duration.startTimestampMs, true);
      const to = time(a.duration.endTimestamp) ?? time(a.duration.endTimestampMs, true);
      if (isObj(a.startLocation)) add(from, e7(a.startLocation.latitudeE7, a.startLocation.longitudeE7));
      if (isObj(a.simplifiedRawPath)) {
        for (const p of list(a.simplifiedRawPath.points)) if (isObj(p)) add(eitherTime(p), e7(p.latE7, p.lngE7));
      }
      if (isObj(a.endLocation)) add(to, e7(a.endLocation.latitudeE7, a.endLocation.longitudeE7));
    }
  }
  if (!pts.length) throw "No timed positions found in this Timeline export.";
  pts.sort((a, b) => a.t - b.t);
  return pts.filter((p, i) => i === 0 || p.t !== pts[i - 1].t || p.lat !== pts[i - 1].lat || p.lon !== pts[i - 1].lon);
}

/** A track file is a Timeline export by its name or by its first character. */
export const isTimeline = (path: string, text: string) => /\.json$/i.test(path) || /^\s*[{[]/.test(text);
