// "Import boundaries (KML, GeoJSON or shapefile)…": named places read from a file through the
// position-file readers, replacing places of the same name.
import { newPlaceId, type NamedPlace } from "./named";
import { readGeoJson, readKml } from "../../delivery/readers/boundaries";
import { readShapefile } from "../../delivery/readers/shapefile";

/** A place as the KML, GeoJSON and shapefile readers give it. */
export interface ImportedPlace {
  name: string;
  lat: number;
  lon: number;
  radiusM?: number;
  polygon?: [number, number][];
  aliases?: string[];
  externalId?: string;
}

export interface ShapefileParts {
  shp: string;
  dbf: string | null;
  prj: string | null;
  cpg: string | null;
}

/** The readers of the position files; registered by the readers' own module. */
export interface BoundaryReaders {
  readKml(text: string, radius: number): ImportedPlace[];
  readGeoJson(text: string, radius: number): ImportedPlace[];
  /** The shapefile's shapes as GeoJSON text, and the attribute column their names came from. */
  shapefileGeoJson(parts: ShapefileParts, fallbackName: string): { geojson: string; nameColumn: string | null };
}

export const IMPORT_TEXTS = {
  title: "Choose a KML, GeoJSON or shapefile (.shp) of named places",
  filter: { name: "KML, GeoJSON or shapefile", extensions: ["kml", "geojson", "json", "shp"] },
  noPrj: "The shapefile has no .prj beside it, so its coordinates are taken as latitude and longitude (WGS84).",
  noNames: "No names found in the shapefile's attribute table, so the places are numbered. Rename them below.",
  namesFrom: (column: string) => `Shapefile names taken from its ${column} column.`,
  nothing: (file: string) => `${file}: no named areas or points found. Each shape needs a name.`,
  imported: (n: number, names: string[], more: boolean) =>
    `Imported ${n} named place${n === 1 ? "" : "s"}: ${names.join(", ")}${more ? "…" : ""}.`,
  failed: (e: string) => `Couldn't read that file. ${e}`,
  noReaders: "This copy of Mavikord has no reader for boundary files.",
};

export interface ImportDeps {
  readers: BoundaryReaders | null;
  readText(path: string): Promise<string>;
  readShapefile(path: string): Promise<ShapefileParts>;
  log(text: string, tone: "info" | "warn" | "error"): void;
  newId?: () => string;
}

const stemOf = (file: string) => file.replace(/\.[^.]*$/, "");

/** Reads one file of boundaries and answers the job's places with them in, or null when nothing came in. */
export async function importBoundaries(path: string, fileName: string, places: readonly NamedPlace[], deps: ImportDeps): Promise<NamedPlace[] | null> {
  let found: ImportedPlace[];
  try {
    if (!deps.readers) throw new Error(IMPORT_TEXTS.noReaders);
    const lower = path.toLowerCase();
    if (lower.endsWith(".shp")) {
      const parts = await deps.readShapefile(path);
      if (!parts.prj) deps.log(IMPORT_TEXTS.noPrj, "warn");
      const shape = deps.readers.shapefileGeoJson(parts, stemOf(fileName));
      if (shape.nameColumn) deps.log(IMPORT_TEXTS.namesFrom(shape.nameColumn), "info");
      else deps.log(IMPORT_TEXTS.noNames, "warn");
      found = deps.readers.readGeoJson(shape.geojson, 500);
    } else {
      const text = await deps.readText(path);
      found = lower.endsWith(".kml") ? deps.readers.readKml(text, 500) : deps.readers.readGeoJson(text, 500);
    }
  } catch (e) {
    deps.log(IMPORT_TEXTS.failed(e instanceof Error ? e.message : String(e)), "error");
    return null;
  }
  const named = found.filter((p) => p.name.trim());
  if (!named.length) {
    deps.log(IMPORT_TEXTS.nothing(fileName), "warn");
    return null;
  }
  const newId = deps.newId ?? (() => newPlaceId());
  const incoming: NamedPlace[] = named.map((p) => {
    const place: NamedPlace = {
      id: newId(), name: p.name.trim(), lat: p.lat, lon: p.lon,
      radiusM: p.polygon && p.polygon.length >= 3 ? 0 : p.radiusM ?? 500,
    };
    if (p.polygon && p.polygon.length >= 3) place.polygon = p.polygon;
    if (p.aliases?.length) place.aliases = p.aliases;
    if (p.externalId) place.externalId = p.externalId;
    return place;
  });
  const names = new Set(incoming.map((p) => p.name.toLowerCase()));
  const distinct = [...new Set(incoming.map((p) => p.name))];
  deps.log(IMPORT_TEXTS.imported(incoming.length, distinct.slice(0, 12), distinct.length > 12), "info");
  return [...places.filter((p) => !names.has(p.name.trim().toLowerCase())), ...incoming];
}

const builtIn: BoundaryReaders = {
  readKml,
  readGeoJson,
  shapefileGeoJson(parts, fallbackName) {
    const read = readShapefile(parts, fallbackName);
    return { geojson: read.text, nameColumn: read.nameColumn };
  },
};

let registered: BoundaryReaders | null = builtIn;
/** Tests put their own readers here. */
export const useBoundaryReaders = (r: BoundaryReaders) => void (registered = r);
export const boundaryReaders = () => registered;
