// The job's named places for the companion app's phones, as GeoJSON.
import type { NamedPlace } from "./named";

const closed = (ring: [number, number][]) => {
  const [a, b] = [ring[0], ring[ring.length - 1]];
  return a[0] === b[0] && a[1] === b[1] ? ring : [...ring, a];
};

export function placesGeoJson(places: readonly NamedPlace[], client: string): string {
  const features = places.map((p) => {
    const properties: Record<string, unknown> = { name: p.name, client };
    if (p.aliases?.length) properties.aliases = p.aliases;
    const ring = p.polygon && p.polygon.length >= 3 ? p.polygon : null;
    if (!ring) properties.radius = Math.round(p.radiusM);
    if (p.sensitive) properties.sensitive = true;
    const geometry = ring
      ? { type: "Polygon", coordinates: [closed(ring).map(([lat, lon]) => [lon, lat])] }
      : { type: "Point", coordinates: [p.lon, p.lat] };
    return { type: "Feature", id: p.externalId || p.id, properties, geometry };
  });
  return JSON.stringify({ type: "FeatureCollection", name: client, features }, null, 1);
}

/**
 * Why a client name can't name the places file in the companion app's folder, or null. The
 * name may come from a job file someone sent, so it must never climb out of that folder.
 */
export function clientNameProblem(client: string): string | null {
  if (!client.trim()) return "the client has no name";
  if (/[/\\]/.test(client)) return `the client name "${client}" holds a "/" or "\\"`;
  if (client === "." || client === "..") return `"${client}" can't be a client name`;
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f]/.test(client)) return "the client name holds a control character";
  return null;
}

/** The client the phones' file is named for: the preset, else the job reference, else "This job". */
export const fieldClient = (preset: string, jobRef: string) => preset.trim() || jobRef.trim() || "This job";
