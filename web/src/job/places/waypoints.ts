// Named places the companion app marked as waypoints in its day files, merged into the job's.
// Reading the same day file again must change nothing, so a place is only moved when its
// waypoints really move it, and only added when no place has that name or alias yet.
import type { WaypointPlace } from "../../delivery/readers/gpx";
import { distanceM } from "./geo";
import { newPlaceId, placeNamed, type NamedPlace } from "./named";

export const WAYPOINT_RADIUS_M = 300;

export interface WaypointMerge {
  places: NamedPlace[];
  /** Names of the places added, in waypoint order. */
  added: string[];
  /** Names of the circles moved or widened. */
  widened: string[];
}

interface Disc {
  lat: number;
  lon: number;
  r: number;
}

function spanOf(discs: Disc[]): { lat: number; lon: number; extent: number } {
  let lat = 0, lon = 0;
  for (const d of discs) {
    lat += d.lat;
    lon += d.lon;
  }
  lat /= discs.length;
  lon /= discs.length;
  let extent = 0;
  for (const d of discs) extent = Math.max(extent, distanceM(lat, lon, d.lat, d.lon) + d.r);
  return { lat, lon, extent };
}

const isBoundary = (p: NamedPlace) => (p.polygon?.length ?? 0) >= 3;

export function mergeWaypointPlaces(
  existing: readonly NamedPlace[],
  waypoints: readonly WaypointPlace[],
  newId: () => string = () => newPlaceId(),
): WaypointMerge {
  const places = existing.map((p) => ({ ...p }));
  const byName = new Map<string, WaypointPlace[]>();
  for (const w of waypoints) {
    const key = w.name.trim().toLowerCase();
    if (!key) continue;
    const list = byName.get(key);
    if (list) list.push(w);
    else byName.set(key, [w]);
  }
  const added: string[] = [];
  const widened: string[] = [];
  for (const group of byName.values()) {
    const found = placeNamed(places, group[0].name);
    if (found && isBoundary(found)) continue;
    const discs: Disc[] = group.map((w) => ({ lat: w.lat, lon: w.lon, r: w.radiusM && w.radiusM > 0 ? w.radiusM : WAYPOINT_RADIUS_M }));
    if (found) discs.push({ lat: found.lat, lon: found.lon, r: found.radiusM });
    const { lat, lon, extent } = spanOf(discs);
    const sensitive = group.some((w) => w.sensitive);
    if (found) {
      const radius = Math.max(found.radiusM, Math.round(extent));
      const moved = Math.abs(lat - found.lat) > 1e-7 || Math.abs(lon - found.lon) > 1e-7;
      if (moved || radius > found.radiusM) {
        found.lat = lat;
        found.lon = lon;
        found.radiusM = radius;
        widened.push(found.name);
      }
      if (sensitive) found.sensitive = true;
      continue;
    }
    const place: NamedPlace = { id: newId(), name: group[0].name.trim(), lat, lon, radiusM: Math.max(50, Math.round(extent)) };
    if (sensitive) place.sensitive = true;
    places.push(place);
    added.push(place.name);
  }
  return { places, added, widened };
}
