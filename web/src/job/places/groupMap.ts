// What the map of "Name the places" draws: the files with a position, the companion app's
// reference photos, the named places as drawn, and each unnamed group as a dashed circle the
// size of its spread, labelled with the name being typed for it.
import type { MapArea, MapDot, MapPin } from "../map/layers";
import type { PlaceCluster } from "./cluster";
import type { NamedPlace, Position } from "./named";

export interface MapFile {
  path: string;
  fileName: string;
  /** The position is the file's own (a filled dot); else a pin's or the track's (hollow). */
  inFile: boolean;
  at: Position;
  colour: string;
}

export interface FieldPhoto {
  name: string;
  lat: number;
  lon: number;
}

export interface PlacesMap {
  dots: MapDot[];
  pins: MapPin[];
  areas: MapArea[];
}

/** Radius of an unnamed group's circle: its spread and a margin, never too small to see. */
export const groupCircleM = (spread: number) => Math.max(120, spread + 60);

export function placesMapLayers(
  files: readonly MapFile[],
  photos: readonly FieldPhoto[],
  places: readonly NamedPlace[],
  groups: readonly Pick<PlaceCluster<unknown>, "lat" | "lon" | "spread">[],
  draftOf: (group: Position, index: number) => string,
): PlacesMap {
  const dots: MapDot[] = files.map((f) => ({ path: f.path, lat: f.at.lat, lon: f.at.lon, colour: f.colour, inFile: f.inFile, label: f.fileName }));
  const pins: MapPin[] = photos.map((r, i) => ({ id: `ref-${i}`, lat: r.lat, lon: r.lon, label: `📷 ${r.name} (Field reference photo)` }));
  const areas: MapArea[] = [];
  for (const p of places) {
    if (p.polygon && p.polygon.length >= 3) areas.push({ name: p.name, dashed: false, polygon: [p.polygon] });
    else areas.push({ name: p.name, dashed: false, circle: { lat: p.lat, lon: p.lon, radiusM: p.radiusM } });
  }
  groups.forEach((g, i) => {
    const draft = draftOf(g, i).trim();
    areas.push({ name: draft || `Group ${i + 1}`, dashed: true, circle: { lat: g.lat, lon: g.lon, radiusM: groupCircleM(g.spread) } });
  });
  return { dots, pins, areas };
}
