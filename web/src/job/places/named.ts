// The job's named places (estates, camps, sites public maps don't know) and which one a file is in.
import { newPlaceId, type NamedPlace } from "../../delivery/readers/namedPlace";
import { EARTH_M, distanceM, polygonAreaM2 } from "./geo";

export { newPlaceId, type NamedPlace };

export interface Position {
  lat: number;
  lon: number;
}

/** A boundary's points flattened once, with the box that saves most ray casts and its area. */
interface Shape {
  ring: [number, number][];
  xy: Float64Array;
  minLat: number;
  maxLat: number;
  minLon: number;
  maxLon: number;
  area: number;
}

const M_PER_DEG_LAT = (EARTH_M * Math.PI) / 180;

const shapes = new WeakMap<[number, number][], Shape>();

function shapeOf(ring: [number, number][]): Shape {
  let s = shapes.get(ring);
  if (s) return s;
  const xy = new Float64Array(ring.length * 2);
  let minLat = Infinity, maxLat = -Infinity, minLon = Infinity, maxLon = -Infinity;
  ring.forEach(([lat, lon], i) => {
    xy[2 * i] = lat;
    xy[2 * i + 1] = lon;
    if (lat < minLat) minLat = lat;
    if (lat > maxLat) maxLat = lat;
    if (lon < minLon) minLon = lon;
    if (lon > maxLon) maxLon = lon;
  });
  s = { ring, xy, minLat, maxLat, minLon, maxLon, area: polygonAreaM2(ring) };
  shapes.set(ring, s);
  return s;
}

/** Even-odd ray casting on latitude and longitude. */
export function insideRing(xy: Float64Array, lat: number, lon: number): boolean {
  let inside = false;
  const n = xy.length / 2;
  for (let i = 0, j = n - 1; i < n; j = i++) {
    const yi = xy[2 * i], xi = xy[2 * i + 1];
    const yj = xy[2 * j], xj = xy[2 * j + 1];
    if (yi > lat !== yj > lat && lon < ((xj - xi) * (lat - yi)) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

/**
 * The named place a position lies in: a boundary scores -10^12 plus its area, a circle its
 * distance from the centre when within its radius; the lowest score wins, the first on a tie.
 * So a boundary beats a circle, the smaller boundary wins, and the nearer centre among circles.
 */
export function namedPlaceAt(places: readonly NamedPlace[], lat: number, lon: number): NamedPlace | null {
  const shapesOf = indexOf(places);
  let best: NamedPlace | null = null;
  let bestScore = Infinity;
  for (let k = 0; k < places.length; k++) {
    const p = places[k];
    let score: number;
    const ring = p.polygon;
    if (ring && ring.length >= 3) {
      let s = shapesOf[k];
      if (!s || s.ring !== ring) s = shapesOf[k] = shapeOf(ring);
      if (lat < s.minLat || lat > s.maxLat || lon < s.minLon || lon > s.maxLon) continue;
      if (!insideRing(s.xy, lat, lon)) continue;
      score = -1e12 + s.area;
    } else {
      // Latitude alone already puts most circles out of reach, without the trigonometry.
      if (Math.abs(lat - p.lat) * M_PER_DEG_LAT > p.radiusM) continue;
      const d = distanceM(lat, lon, p.lat, p.lon);
      if (!(d <= p.radiusM)) continue;
      score = d;
    }
    if (score < bestScore) {
      bestScore = score;
      best = p;
    }
  }
  return best;
}

/** Each list's shapes by position, so a run over many files looks each one up only once. */
const indexes = new WeakMap<readonly NamedPlace[], (Shape | undefined)[]>();
function indexOf(places: readonly NamedPlace[]): (Shape | undefined)[] {
  let idx = indexes.get(places);
  if (!idx || idx.length !== places.length) {
    idx = new Array(places.length);
    indexes.set(places, idx);
  }
  return idx;
}

/** What the place rules need to know of a file. */
export interface PlaceFile {
  path: string;
  lat: number | null;
  lon: number | null;
  kind?: string;
  keywords?: string[];
  caption?: string | null;
}

/** Where a file was, as far as naming goes: its own position, else its pin's, else its track match. */
export function namedPositionOf(
  file: PlaceFile,
  pinOf: (path: string) => Position | undefined,
  trackMatchOf: (path: string) => Position | null,
): Position | null {
  if (file.lat !== null && file.lon !== null) return { lat: file.lat, lon: file.lon };
  const pin = pinOf(file.path);
  if (pin) return { lat: pin.lat, lon: pin.lon };
  const m = trackMatchOf(file.path);
  return m ? { lat: m.lat, lon: m.lon } : null;
}

/** The named place of a file, taken at its own position, else its pin's, else its track match (stills too). */
export function namedPlaceOf(
  file: PlaceFile,
  places: readonly NamedPlace[],
  pinOf: (path: string) => Position | undefined,
  trackMatchOf: (path: string) => Position | null,
): NamedPlace | null {
  if (!places.length) return null;
  const at = namedPositionOf(file, pinOf, trackMatchOf);
  return at ? namedPlaceAt(places, at.lat, at.lon) : null;
}

/** A place of that name or alias, case-insensitive. */
export function placeNamed(places: readonly NamedPlace[], name: string): NamedPlace | undefined {
  const want = name.trim().toLowerCase();
  return places.find(
    (p) => p.name.trim().toLowerCase() === want || (p.aliases ?? []).some((a) => a.trim().toLowerCase() === want),
  );
}
