// ESRI shapefiles as GeoJSON: the shapes of the .shp, the attribute table of the .dbf in the
// .cpg's encoding, and positions taken to WGS84 latitude and longitude from the .prj's system.
// The files come from anyone's GIS, so every count, length and index is checked against the
// bytes that are really there: a bad record reads as empty, a length past the data ends reading.
import type { ShapefileFiles } from "../../client/commands";

const NOT_SHP = "This isn't a shapefile (.shp): its header is wrong.";
const NOT_LATLON =
  "This shapefile's coordinates aren't latitude and longitude. Save it as GeoJSON in WGS84 (EPSG:4326) and import that.";
const DBF_DAMAGED =
  "This shapefile's attribute table (.dbf) is damaged: its fields don't fit in its records. Save the layer again from the GIS and import that.";
const unknownProjection = (name: string) =>
  `This shapefile uses the ${name} projection, which Mavikord can't convert yet. Save it as GeoJSON in WGS84 (EPSG:4326) and import that.`;

type Xy = [number, number];
type Shape = { kind: "empty" } | { kind: "point"; at: Xy } | { kind: "polygon"; rings: Xy[][] };
const EMPTY: Shape = { kind: "empty" };

function bytesOf(base64: string): Uint8Array {
  const bin = atob(base64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

// ---- .shp ----

/** One record's content, `view` covering exactly its bytes. */
function readShape(view: DataView): Shape {
  const len = view.byteLength;
  if (len < 4) return EMPTY;
  const type = view.getInt32(0, true);
  if (type === 1 || type === 11 || type === 21) {
    if (len < 20) return EMPTY;
    return { kind: "point", at: [view.getFloat64(4, true), view.getFloat64(12, true)] };
  }
  if (type !== 5 && type !== 15 && type !== 25) return EMPTY;
  if (len < 44) return EMPTY;
  const parts = view.getUint32(36, true);
  const points = view.getUint32(40, true);
  const xyAt = 44 + 4 * parts;
  if (xyAt + 16 * points > len) return EMPTY;
  const starts: number[] = [];
  for (let i = 0; i < parts; i++) {
    const s = view.getUint32(44 + 4 * i, true);
    if (s >= points || (i > 0 && s < starts[i - 1])) return EMPTY;
    starts.push(s);
  }
  const rings: Xy[][] = [];
  for (let i = 0; i < parts; i++) {
    const end = i + 1 < parts ? starts[i + 1] : points;
    const ring: Xy[] = [];
    for (let k = starts[i]; k < end; k++) {
      ring.push([view.getFloat64(xyAt + 16 * k, true), view.getFloat64(xyAt + 16 * k + 8, true)]);
    }
    rings.push(ring);
  }
  return { kind: "polygon", rings };
}

function readShp(data: Uint8Array): Shape[] {
  const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
  if (data.length < 100 || view.getInt32(0, false) !== 9994) throw NOT_SHP;
  const end = Math.min(view.getUint32(24, false) * 2, data.length);
  const shapes: Shape[] = [];
  let at = 100;
  while (at + 8 <= end) {
    const contentAt = at + 8;
    const contentLen = view.getUint32(at + 4, false) * 2;
    if (contentAt + contentLen > end) break;
    shapes.push(readShape(new DataView(data.buffer, data.byteOffset + contentAt, contentLen)));
    at = contentAt + contentLen;
  }
  return shapes;
}

// ---- .dbf ----

// ESRI writes a bare Windows code-page number into the .cpg; the decoders know them by label.
const CODE_PAGES: Record<string, string> = {
  "1252": "windows-1252", "65001": "utf-8", "28591": "iso-8859-1",
  "1250": "windows-1250", "1251": "windows-1251", "1253": "windows-1253", "1254": "windows-1254",
  "1255": "windows-1255", "1256": "windows-1256", "1257": "windows-1257", "1258": "windows-1258",
  "874": "windows-874", "932": "shift_jis", "936": "gbk", "949": "euc-kr", "950": "big5",
  "866": "ibm866", "20866": "koi8-r", "28592": "iso-8859-2", "28595": "iso-8859-5", "28605": "iso-8859-15",
};

export function decoderFor(cpg: string | null): TextDecoder {
  const label = (cpg ?? "").trim();
  try {
    return new TextDecoder(CODE_PAGES[label] ?? (label || "utf-8"));
  } catch {
    return new TextDecoder("utf-8");
  }
}

interface Table {
  fields: string[];
  /** Without a prototype: a column may be called "__proto__" or "constructor". */
  rows: Record<string, string>[];
}

function readDbf(data: Uint8Array, decoder: TextDecoder): Table {
  if (data.length < 32) return { fields: [], rows: [] };
  const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
  const count = view.getUint32(4, true);
  const headerLen = Math.min(view.getUint16(8, true), data.length);
  const recordLen = view.getUint16(10, true);
  const text = (from: number, to: number) => decoder.decode(data.subarray(from, to)).replace(/\0/g, "").trim();
  const fields: { name: string; length: number }[] = [];
  for (let d = 32; d + 32 <= headerLen && data[d] !== 13; d += 32) {
    let nul = d;
    while (nul < d + 11 && data[nul] !== 0) nul++;
    fields.push({ name: text(d, nul), length: data[d + 16] });
  }
  // Fields longer than the record would read each row out of the next ones' bytes, and a
  // record length of a few bytes would make that every byte of the file again for each row.
  if (fields.length && 1 + fields.reduce((n, f) => n + f.length, 0) > recordLen) throw DBF_DAMAGED;
  const rows: Record<string, string>[] = [];
  // Records the data doesn't hold are left empty rather than trusted from the count.
  const held = recordLen > 0 ? Math.max(0, Math.floor((data.length - headerLen) / recordLen)) : 0;
  for (let i = 0; i < Math.min(count, held); i++) {
    const row: Record<string, string> = Object.create(null);
    let at = headerLen + i * recordLen + 1;
    for (const f of fields) {
      row[f.name] = text(at, Math.min(at + f.length, data.length));
      at += f.length;
    }
    rows.push(row);
  }
  return { fields: fields.map((f) => f.name), rows };
}

const NAME_COLUMNS = ["name", "estate", "estate_nam", "farm", "farm_name", "place", "label", "title", "block", "plot", "site"];

/** The column that names the shapes, or null when none has a usable value. */
export function nameColumn(t: Table): string | null {
  const hasValue = (f: string) => t.rows.some((r) => (r[f] ?? "") !== "");
  for (const c of NAME_COLUMNS) {
    const f = t.fields.find((x) => x.toLowerCase() === c && hasValue(x));
    if (f) return f;
  }
  for (const c of NAME_COLUMNS) {
    const f = t.fields.find((x) => x.toLowerCase().includes(c) && hasValue(x));
    if (f) return f;
  }
  return t.fields.find((f) => t.rows.some((r) => /[^\d\-. ]/.test(r[f] ?? ""))) ?? null;
}

// ---- .prj and the conversion to WGS84 ----

interface Ellipsoid {
  a: number;
  f: number;
}
const WGS84: Ellipsoid = { a: 6378137, f: 1 / 298.257223563 };

interface Projection {
  ellipsoid: Ellipsoid;
  shift: [number, number, number];
  tm: null | { lon0: number; lat0: number; k0: number; fe: number; fn: number; unit: number };
}

// Bounded, and one way to match each number: an open-ended \d+\.?\d* before a failing comma
// tries every split of a long digit run (a 40,000-digit number took seconds). A number longer
// than any WKT writer prints doesn't match at all rather than match its first digits.
const NUM = "([-+]?(?:\\d{1,40}(?:\\.\\d{0,40})?|\\.\\d{1,40})(?:[eE][-+]?\\d{1,3})?)(?![\\d.eE])";
const loose = (words: string) => new RegExp(words.split(" ").join("[^a-z0-9]*"), "i");

export function readPrj(prj: string | null): Projection {
  const p: Projection = { ellipsoid: WGS84, shift: [0, 0, 0], tm: null };
  if (!prj) return p;
  const sph = new RegExp(`SPHEROID\\s*\\[\\s*"[^"]*"\\s*,\\s*${NUM}\\s*,\\s*${NUM}`, "i").exec(prj);
  if (sph) {
    const inv = Number(sph[2]);
    p.ellipsoid = { a: Number(sph[1]), f: inv === 0 ? 0 : 1 / inv };
  }
  const to = new RegExp(`TOWGS84\\s*\\[\\s*${NUM}\\s*,\\s*${NUM}\\s*,\\s*${NUM}`, "i").exec(prj);
  const datum = /DATUM\s*\[\s*"([^"]*)"/i.exec(prj)?.[1] ?? "";
  if (to) p.shift = [Number(to[1]), Number(to[2]), Number(to[3])];
  else if (loose("arc 1960").test(datum)) p.shift = [-160, -6, -302];
  else if (loose("arc 1950").test(datum)) p.shift = [-143, -90, -294];
  else if (/adindan/i.test(datum)) p.shift = [-166, -15, 204];
  if (!/^PROJCS/i.test(prj.trim())) return p;
  const projection = /PROJECTION\s*\[\s*"([^"]*)"/i.exec(prj)?.[1];
  if (!projection || !loose("transverse mercator").test(projection)) throw unknownProjection(projection || "unknown");
  const param = (name: string, dflt: number) => {
    const re = new RegExp(`PARAMETER\\s*\\[\\s*"([^"]*)"\\s*,\\s*${NUM}`, "gi");
    for (const m of prj.matchAll(re)) if (m[1].toLowerCase() === name) return Number(m[2]);
    return dflt;
  };
  const units = [...prj.matchAll(new RegExp(`UNIT\\s*\\[\\s*"[^"]*"\\s*,\\s*${NUM}`, "gi"))];
  const unit = units.length ? Number(units[units.length - 1][1]) : 1;
  p.tm = {
    lon0: param("central_meridian", 0), lat0: param("latitude_of_origin", 0), k0: param("scale_factor", 1),
    fe: param("false_easting", 0), fn: param("false_northing", 0), unit: unit || 1,
  };
  return p;
}

const RAD = Math.PI / 180;

/** Inverse transverse Mercator by the USGS series; returns [lat, lon] in degrees. */
function inverseTm(x: number, y: number, e: Ellipsoid, tm: NonNullable<Projection["tm"]>): [number, number] {
  const { a } = e;
  const e2 = 2 * e.f - e.f * e.f;
  const e4 = e2 * e2;
  const e6 = e4 * e2;
  const ep2 = e2 / (1 - e2);
  const m = (phi: number) =>
    a * ((1 - e2 / 4 - (3 * e4) / 64 - (5 * e6) / 256) * phi
      - ((3 * e2) / 8 + (3 * e4) / 32 + (45 * e6) / 1024) * Math.sin(2 * phi)
      + ((15 * e4) / 256 + (45 * e6) / 1024) * Math.sin(4 * phi)
      - ((35 * e6) / 3072) * Math.sin(6 * phi));
  const mArc = m(tm.lat0 * RAD) + (y - tm.fn) / tm.k0;
  const mu = mArc / (a * (1 - e2 / 4 - (3 * e4) / 64 - (5 * e6) / 256));
  const r = Math.sqrt(1 - e2);
  const e1 = (1 - r) / (1 + r);
  const phi1 = mu
    + ((3 * e1) / 2 - (27 * e1 ** 3) / 32) * Math.sin(2 * mu)
    + ((21 * e1 ** 2) / 16 - (55 * e1 ** 4) / 32) * Math.sin(4 * mu)
    + ((151 * e1 ** 3) / 96) * Math.sin(6 * mu)
    + ((1097 * e1 ** 4) / 512) * Math.sin(8 * mu);
  const sin1 = Math.sin(phi1);
  const cos1 = Math.cos(phi1);
  const tan1 = Math.tan(phi1);
  const c1 = ep2 * cos1 * cos1;
  const t1 = tan1 * tan1;
  const w = 1 - e2 * sin1 * sin1;
  const n1 = a / Math.sqrt(w);
  const r1 = (a * (1 - e2)) / (w * Math.sqrt(w));
  const d = (x - tm.fe) / (n1 * tm.k0);
  const lat = phi1 - ((n1 * tan1) / r1) * (
    (d * d) / 2
    - ((5 + 3 * t1 + 10 * c1 - 4 * c1 * c1 - 9 * ep2) * d ** 4) / 24
    + ((61 + 90 * t1 + 298 * c1 + 45 * t1 * t1 - 252 * ep2 - 3 * c1 * c1) * d ** 6) / 720);
  const lon = tm.lon0 * RAD + (d
    - ((1 + 2 * t1 + c1) * d ** 3) / 6
    + ((5 - 2 * c1 + 28 * t1 - 3 * c1 * c1 + 8 * ep2 + 24 * t1 * t1) * d ** 5) / 120) / cos1;
  return [lat / RAD, lon / RAD];
}

/** A position on the source ellipsoid at height 0, shifted in Earth-centred space, back on WGS84. */
function shiftDatum(lat: number, lon: number, from: Ellipsoid, shift: [number, number, number]): [number, number] {
  const e2s = 2 * from.f - from.f * from.f;
  const phi = lat * RAD;
  const lam = lon * RAD;
  const n = from.a / Math.sqrt(1 - e2s * Math.sin(phi) ** 2);
  const x = n * Math.cos(phi) * Math.cos(lam) + shift[0];
  const y = n * Math.cos(phi) * Math.sin(lam) + shift[1];
  const z = n * (1 - e2s) * Math.sin(phi) + shift[2];
  const e2 = 2 * WGS84.f - WGS84.f * WGS84.f;
  const p = Math.hypot(x, y);
  let out = Math.atan2(z, p * (1 - e2));
  for (let i = 0; i < 6; i++) {
    const nw = WGS84.a / Math.sqrt(1 - e2 * Math.sin(out) ** 2);
    const h = p / Math.cos(out) - nw;
    out = Math.atan2(z, p * (1 - (e2 * nw) / (nw + h)));
  }
  return [out / RAD, Math.atan2(y, x) / RAD];
}

/** A vertex as [lon, lat] on WGS84; anything that lands off the globe fails the import. */
function toWgs84(xy: Xy, p: Projection): [number, number] {
  let [lat, lon] = p.tm ? inverseTm(xy[0] * p.tm.unit, xy[1] * p.tm.unit, p.ellipsoid, p.tm) : [xy[1], xy[0]];
  if (p.shift[0] !== 0 || p.shift[1] !== 0 || p.shift[2] !== 0) [lat, lon] = shiftDatum(lat, lon, p.ellipsoid, p.shift);
  if (!(Math.abs(lat) <= 90 && Math.abs(lon) <= 180)) throw NOT_LATLON;
  return [lon, lat];
}

/** Twice the signed area of a [lon, lat] ring; negative when it runs clockwise. */
function signedArea(ring: [number, number][]): number {
  let s = 0;
  for (let i = 0; i < ring.length; i++) {
    const [x1, y1] = ring[i];
    const [x2, y2] = ring[(i + 1) % ring.length];
    s += x1 * y2 - x2 * y1;
  }
  return s;
}

export interface ShapefileGeoJson {
  /** The FeatureCollection as text, one feature per record. */
  text: string;
  /** The attribute column the names came from, or null when the shapes were numbered. */
  nameColumn: string | null;
  /** Records that became a point or an area. */
  count: number;
}

export function readShapefile(files: ShapefileFiles, fallbackName = "Place"): ShapefileGeoJson {
  const shapes = readShp(bytesOf(files.shp));
  const table = files.dbf ? readDbf(bytesOf(files.dbf), decoderFor(files.cpg)) : { fields: [], rows: [] };
  const column = nameColumn(table);
  const proj = readPrj(files.prj);
  const fallback = fallbackName || "Place";
  let count = 0;
  const features = shapes.map((shape, i) => {
    const row = table.rows[i] ?? {};
    const named = column ? (row[column] ?? "") : "";
    const properties = { ...row, name: named || `${fallback} ${i + 1}` };
    let geometry: unknown = null;
    if (shape.kind === "point") {
      geometry = { type: "Point", coordinates: toWgs84(shape.at, proj) };
    } else if (shape.kind === "polygon") {
      const rings = shape.rings.filter((r) => r.length >= 4).map((r) => r.map((xy) => toWgs84(xy, proj)));
      const clockwise = rings.filter((r) => signedArea(r) < 0);
      const kept = clockwise.length ? clockwise : rings;
      if (kept.length) geometry = { type: "MultiPolygon", coordinates: kept.map((r) => [r]) };
    }
    if (geometry) count++;
    return { type: "Feature", properties, geometry };
  });
  return { text: JSON.stringify({ type: "FeatureCollection", features }), nameColumn: column, count };
}
