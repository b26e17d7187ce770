// What the map draws, worked out without a browser: the track cut at its gaps, the view's
// signature (the view is fitted only when it changes), tile addresses and the texts of the
// tooltips and cards. Leaflet itself is only touched in LocationMap.tsx.
import type { TrackPoint } from "../../delivery/readers/gpx";
import { nativeEnv } from "../../client/transport";
import type { GpsGap } from "../location/geo";
import { kmText } from "../location/geo";
import { durationText, trackTimeText } from "../location/time";

export const MAP_START = { lat: -1.29, lon: 36.82, zoom: 6 };

export const MAP_FALLBACKS = {
  tilesSatellite: "https://server.arcgisonline.com",
  tilesMap: "https://tile.openstreetmap.org",
  clock: "https://mavikord.querbalt.com/clock",
};

/** The addresses the program gave, each missing one from the fallbacks. */
export function mapAddresses(given = nativeEnv().map): typeof MAP_FALLBACKS {
  const pick = (k: keyof typeof MAP_FALLBACKS) => {
    const v = given?.[k];
    return (typeof v === "string" && /^https?:\/\//.test(v) ? v : MAP_FALLBACKS[k]).replace(/\/+$/, "");
  };
  return { tilesSatellite: pick("tilesSatellite"), tilesMap: pick("tilesMap"), clock: pick("clock") };
}

export const tileTemplates = (a = mapAddresses()) => ({
  satellite: `${a.tilesSatellite}/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}`,
  map: `${a.tilesMap}/{z}/{x}/{y}.png`,
});

export const STYLE = {
  track: { color: "#E0217A", weight: 3, opacity: 0.9 },
  gap: { color: "#ffffff", dashArray: "2 8", weight: 2, opacity: 0.7 },
  area: { color: "#ffffff", weight: 2, fillOpacity: 0.08 },
  areaDashed: { color: "#e8a24a", dashArray: "6 6", weight: 2, fillOpacity: 0.08 },
  pin: { radius: 9, fillColor: "#18221e", fillOpacity: 1, color: "#ffffff", weight: 3 },
  selected: { radius: 11, color: "#f2c94c", weight: 3, fill: false },
};

/** The track's pieces between its gaps; a gap's two ends each belong to their own piece. */
export function trackPieces(points: TrackPoint[], gaps: GpsGap[]): TrackPoint[][] {
  if (!points.length) return [];
  const cuts = new Set(gaps.map((g) => g.to));
  const pieces: TrackPoint[][] = [[]];
  for (const p of points) {
    if (cuts.has(p) && pieces[pieces.length - 1].length) pieces.push([]);
    pieces[pieces.length - 1].push(p);
  }
  return pieces;
}

/**
 * The pieces of every track drawn apart: two crew members walking at the same time are two
 * lines, not one line zigzagging between them point by point as their merged points would be.
 */
export const trackLines = (lines: TrackPoint[][], gaps: GpsGap[]): TrackPoint[][] => lines.flatMap((l) => trackPieces(l, gaps));

export const gapTooltip = (g: GpsGap) =>
  `No GPS for ${durationText(g.seconds)} (${trackTimeText(g.from.t)} to ${trackTimeText(g.to.t)}), ${kmText(g.metres)} km apart. The real route isn't known.`;

export interface MapDot {
  path: string;
  lat: number;
  lon: number;
  colour: string;
  /** The position is in the file itself (filled dot); else worked out or pinned, not saved (hollow). */
  inFile: boolean;
  label: string;
}

const dotIndexes = new WeakMap<readonly MapDot[], Map<string, MapDot>>();

/**
 * The first dot of `path` among `dots`, as `dots.find` gives it, through an index made once per
 * list: the selection moves with every arrow key, over 13,000 dots on a big job.
 */
export function dotOf(dots: readonly MapDot[], path: string): MapDot | undefined {
  let index = dotIndexes.get(dots);
  if (!index) {
    index = new Map();
    for (const d of dots) if (!index.has(d.path)) index.set(d.path, d);
    dotIndexes.set(dots, index);
  }
  return index.get(path);
}

export interface MapPin {
  id: string;
  lat: number;
  lon: number;
  label: string;
}

export interface MapArea {
  name: string;
  dashed: boolean;
  polygon?: [number, number][][];
  circle?: { lat: number; lon: number; radiusM: number };
}

/** What the view is fitted to; the view moves only when this changes, never on a plain redraw. */
export function viewSignature(track: TrackPoint[], dots: MapDot[], pins: MapPin[], areas: MapArea[]): string {
  const ends = track.length ? `${track[0].t},${track[0].lat},${track[0].lon};${track[track.length - 1].t}` : "";
  let h = 0;
  for (const d of dots) h = (h * 31 + Math.round(d.lat * 1e5) * 7 + Math.round(d.lon * 1e5)) | 0;
  for (const p of pins) h = (h * 31 + Math.round(p.lat * 1e5) * 7 + Math.round(p.lon * 1e5)) | 0;
  return [track.length, dots.length, pins.length, areas.length, ends, h, areas.map((a) => a.name).join("|")].join("/");
}

/** The remainder of a position in device pixels: what the tile layer is moved back by to stay sharp. */
export function subPixel(cssPx: number, ratio: number): number {
  if (Number.isInteger(ratio)) return 0;
  const device = cssPx * ratio;
  return (device - Math.round(device)) / ratio;
}

/** The lines of a file dot's card. */
export function cardLines(o: {
  captured: string | null;
  lat: number;
  lon: number;
  where: "camera" | "saved" | "pin" | "track-clip" | "track";
  pinName?: string;
  savedPin?: boolean;
  place: string[];
  keywords: number;
  approved: boolean;
  samePlace: number;
}): string[] {
  const lines: string[] = [];
  if (o.captured) lines.push(`Taken ${o.captured.slice(0, 19).replace(/^(\d{4}):(\d{2}):(\d{2})/, "$1-$2-$3")} (camera clock)`);
  lines.push(`${o.lat.toFixed(5)}, ${o.lon.toFixed(5)}`);
  lines.push(
    o.where === "camera" ? "Recorded by the camera"
      : o.where === "saved" ? (o.pinName ? `Saved in the file · pin "${o.pinName}"` : "Saved in the file")
        : o.where === "pin" ? `Pin "${o.pinName ?? ""}", not saved yet`
          : o.where === "track-clip" ? "From the track (goes into the exports)"
            : "From the track, not saved yet",
  );
  const place = [...new Set(o.place.filter((p) => p.trim()))];
  if (place.length) lines.push(place.join(", "));
  if (o.keywords) lines.push(`${o.keywords} keywords${o.approved ? " · approved" : ""}`);
  if (o.samePlace) lines.push(`${o.samePlace} other file${o.samePlace === 1 ? " is" : "s are"} at this exact spot`);
  return lines;
}
