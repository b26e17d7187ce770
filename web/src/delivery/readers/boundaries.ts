// Named places from boundary files: KML placemarks and GeoJSON features, as areas (polygons)
// or as circles around a point. Shapefiles come here too, turned into GeoJSON first.

// The place these files give is the job's named place, with its own id rule.
import { newPlaceId, type NamedPlace } from "./namedPlace";
export { newPlaceId, type NamedPlace };

/** A boundary place from [lat, lon] vertices: its centre is the plain mean of the vertices. */
function areaPlace(name: string, polygon: [number, number][]): NamedPlace {
  const lat = polygon.reduce((s, p) => s + p[0], 0) / polygon.length;
  const lon = polygon.reduce((s, p) => s + p[1], 0) / polygon.length;
  return { id: newPlaceId(), name, lat, lon, radiusM: 0, polygon };
}

const pointPlace = (name: string, lat: number, lon: number, radiusM: number): NamedPlace =>
  ({ id: newPlaceId(), name, lat, lon, radiusM });

// ---- KML ----

const byLocal = (root: Element | Document, name: string): Element[] =>
  [...root.getElementsByTagName("*")].filter((e) => e.localName === name);

/** "lon,lat[,alt]" tuples separated by white space, as [lat, lon]; tuples that aren't two finite numbers are left out. */
function kmlCoordinates(text: string): [number, number][] {
  const out: [number, number][] = [];
  for (const tuple of text.trim().split(/\s+/)) {
    const [lon, lat] = tuple.split(",").map((s) => (s.trim() === "" ? NaN : Number(s)));
    if (Number.isFinite(lat) && Number.isFinite(lon)) out.push([lat, lon]);
  }
  return out;
}

export function readKml(text: string, radius = 500): NamedPlace[] {
  const doc = new DOMParser().parseFromString(text, "application/xml");
  if (doc.getElementsByTagName("parsererror").length) throw "That isn't a readable KML file.";
  const out: NamedPlace[] = [];
  for (const mark of byLocal(doc, "Placemark")) {
    const nameEl = [...mark.children].find((c) => c.localName === "name");
    const name = (nameEl?.textContent ?? "").trim();
    if (!name) continue;
    const outers = byLocal(mark, "outerBoundaryIs");
    if (outers.length) {
      for (const outer of outers) {
        const ring = kmlCoordinates(byLocal(outer, "coordinates")[0]?.textContent ?? "");
        if (ring.length >= 3) out.push(areaPlace(name, ring));
      }
      continue;
    }
    const point = byLocal(mark, "Point")[0];
    const first = point ? kmlCoordinates(byLocal(point, "coordinates")[0]?.textContent ?? "")[0] : undefined;
    if (first) out.push(pointPlace(name, first[0], first[1], radius));
  }
  return out;
}

// ---- GeoJSON ----

type J = Record<string, unknown>;
const isObj = (v: unknown): v is J => typeof v === "object" && v !== null && !Array.isArray(v);

const asText = (v: unknown): string =>
  typeof v === "string" ? v.trim() : typeof v === "number" && Number.isFinite(v) ? String(v) : "";

function aliasesOf(props: J): string[] {
  const raw = props.aliases ?? props.Aliases;
  const list = Array.isArray(raw) ? raw : typeof raw === "string" ? raw.split(",") : [];
  return list.map(asText).filter((a) => a !== "");
}

/** A ring of [lon, lat] positions as [lat, lon]; positions that aren't two finite numbers are left out. */
function geoRing(ring: unknown): [number, number][] {
  if (!Array.isArray(ring)) return [];
  const out: [number, number][] = [];
  for (const p of ring) {
    if (!Array.isArray(p)) continue;
    const [lon, lat] = p;
    if (typeof lat === "number" && typeof lon === "number" && Number.isFinite(lat) && Number.isFinite(lon)) out.push([lat, lon]);
  }
  return out;
}

function featurePlaces(f: J, radius: number): NamedPlace[] {
  const props = isObj(f.properties) ? f.properties : {};
  const geom = f.geometry;
  let name = "";
  for (const key of ["name", "Name", "NAME", "title"]) {
    name = asText(props[key]);
    if (name) break;
  }
  if (!name || !isObj(geom)) return [];
  const places: NamedPlace[] = [];
  const coords = geom.coordinates;
  if (geom.type === "Polygon" || geom.type === "MultiPolygon") {
    const polygons = geom.type === "Polygon" ? [coords] : Array.isArray(coords) ? coords : [];
    for (const poly of polygons) {
      const ring = Array.isArray(poly) ? geoRing(poly[0]) : [];
      if (ring.length >= 3) places.push(areaPlace(name, ring));
    }
  } else if (geom.type === "Point" && Array.isArray(coords)) {
    const [lon, lat] = coords;
    if (typeof lat === "number" && typeof lon === "number" && Number.isFinite(lat) && Number.isFinite(lon)) {
      places.push(pointPlace(name, lat, lon, radius));
    }
  }
  const aliases = aliasesOf(props);
  const idValue = props.id ?? f.id;
  const externalId = idValue === undefined || idValue === null ? "" : typeof idValue === "object" ? "" : String(idValue);
  for (const p of places) {
    if (aliases.length) p.aliases = [...aliases];
    if (externalId) p.externalId = externalId;
  }
  return places;
}

export function readGeoJson(text: string, radius = 500): NamedPlace[] {
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    throw "That isn't a readable GeoJSON file.";
  }
  if (!isObj(doc)) return [];
  const features = doc.type === "FeatureCollection" ? (Array.isArray(doc.features) ? doc.features : [])
    : doc.type === "Feature" ? [doc] : [];
  return features.filter(isObj).flatMap((f) => featurePlaces(f, radius));
}
