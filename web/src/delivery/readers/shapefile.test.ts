// @vitest-environment jsdom
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { ShapefileFiles } from "../../client/commands";
import { readGeoJson } from "./boundaries";
import { decoderFor, nameColumn, readPrj, readShapefile } from "./shapefile";

const NOT_LATLON =
  "This shapefile's coordinates aren't latitude and longitude. Save it as GeoJSON in WGS84 (EPSG:4326) and import that.";

// ---- shapefiles built byte by byte, for records no GIS would write ----

const b64 = (bytes: Uint8Array) => Buffer.from(bytes).toString("base64");

function content(type: number, body: (v: DataView) => void, length: number): Uint8Array {
  const out = new Uint8Array(length);
  const v = new DataView(out.buffer);
  v.setInt32(0, type, true);
  body(v);
  return out;
}
const point = (x: number, y: number, type = 1) =>
  content(type, (v) => (v.setFloat64(4, x, true), v.setFloat64(12, y, true)), 20);

/** A polygon record; `numPoints` and `starts` may lie about what follows. */
function polygon(rings: [number, number][][], lie: { numPoints?: number; starts?: number[] } = {}, type = 5): Uint8Array {
  const pts = rings.flat();
  const starts: number[] = [];
  let n = 0;
  for (const r of rings) (starts.push(n), (n += r.length));
  const parts = lie.starts ?? starts;
  return content(type, (v) => {
    v.setUint32(36, parts.length, true);
    v.setUint32(40, lie.numPoints ?? pts.length, true);
    parts.forEach((s, i) => v.setUint32(44 + 4 * i, s, true));
    pts.forEach(([x, y], i) => {
      v.setFloat64(44 + 4 * parts.length + 16 * i, x, true);
      v.setFloat64(44 + 4 * parts.length + 16 * i + 8, y, true);
    });
  }, 44 + 4 * parts.length + 16 * pts.length);
}

/** The .shp bytes; `words` overrides a record's stated content length (in 16-bit words). */
function shp(records: Uint8Array[], opts: { words?: Record<number, number>; fileWords?: number; magic?: number } = {}): string {
  const total = 100 + records.reduce((s, r) => s + 8 + r.length, 0);
  const out = new Uint8Array(total);
  const v = new DataView(out.buffer);
  v.setInt32(0, opts.magic ?? 9994, false);
  v.setUint32(24, opts.fileWords ?? total / 2, false);
  let at = 100;
  records.forEach((r, i) => {
    v.setInt32(at, i + 1, false);
    v.setUint32(at + 4, opts.words?.[i] ?? r.length / 2, false);
    out.set(r, at + 8);
    at += 8 + r.length;
  });
  return b64(out);
}

const square: [number, number][] = [[36, -1], [36.2, -1], [36.2, -1.2], [36, -1.2], [36, -1]]; // clockwise
const files = (shpText: string, prj: string | null = null): ShapefileFiles => ({ shp: shpText, dbf: null, prj, cpg: null });
const kinds = (s: string) =>
  (JSON.parse(s).features as { geometry: { type: string } | null }[]).map((f) => f.geometry?.type ?? null);

describe("shapefile records", () => {
  it.each([
    ["a wrong magic number", shp([point(1, 2)], { magic: 9995 })],
    ["a file shorter than its header", b64(new Uint8Array(60))],
  ])("refuses %s", (_, text) => {
    expect(() => readShapefile(files(text))).toThrow("This isn't a shapefile (.shp): its header is wrong.");
  });

  it.each([
    // A length read signed is -4 bytes: the reader would step back onto the same record for ever.
    ["a content length with the top bit set ends the reading", [point(1, 2), point(3, 4)], { words: { 1: 0xfffffffe } }, ["Point"]],
    ["a content length past the data ends the reading", [point(1, 2), point(3, 4)], { words: { 1: 400 } }, ["Point"]],
    ["records past the stated file length are not read", [point(1, 2), point(3, 4)], { fileWords: (100 + 28) / 2 }, ["Point"]],
    ["a point count beyond the content gives an empty record", [polygon([square], { numPoints: 50 }), point(1, 2)], {}, [null, "Point"]],
    ["a part index beyond the points gives an empty record", [polygon([square], { starts: [0, 9] }), point(1, 2)], {}, [null, "Point"]],
    ["part indexes running backwards give an empty record", [polygon([square, square], { starts: [5, 0] }), point(1, 2)], {}, [null, "Point"]],
    ["a polyline is an empty record that keeps its number", [content(3, () => {}, 44), point(1, 2, 11), point(1, 2, 21)], {}, [null, "Point", "Point"]],
    ["a ring under 4 vertices is left out", [polygon([square.slice(0, 3)]), polygon([square, square.slice(1, 4)])], {}, [null, "MultiPolygon"]],
  ])("%s", (_, records, opts, want) => {
    const r = readShapefile(files(shp(records, opts)), "Plots");
    expect(kinds(r.text)).toEqual(want);
    expect(r.count).toBe(want.filter(Boolean).length);
    expect(JSON.parse(r.text).features.map((f: { properties: { name: string } }) => f.properties.name))
      .toEqual(want.map((_w, i) => `Plots ${i + 1}`));
  });

  it("keeps clockwise rings as outer boundaries and drops the anticlockwise holes", () => {
    const hole: [number, number][] = [[36.05, -1.05], [36.05, -1.1], [36.1, -1.1], [36.1, -1.05], [36.05, -1.05]];
    const other: [number, number][] = [[37, -1], [37.1, -1.1], [37, -1.1], [37, -1]];
    const geo = JSON.parse(readShapefile(files(shp([polygon([square, hole, other])]))).text).features[0].geometry;
    expect(geo).toEqual({ type: "MultiPolygon", coordinates: [[square], [other]] });
  });

  it.each([
    ["metres with no .prj", null],
    ["metres with a geographic .prj", 'GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137.0,298.257223563]]]'],
  ])("fails on %s instead of placing them off the globe", (_, prj) => {
    expect(() => readShapefile(files(shp([point(500000, 9850000)]), prj))).toThrow(NOT_LATLON);
  });

  it("places UTM zone 37S metres on WGS84: easting 500000, northing 9850000 is 1.3571 S on the meridian", () => {
    const prj = 'PROJCS["WGS_1984_UTM_Zone_37S",GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137.0,298.257223563]],'
      + 'PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],PARAMETER["False_Easting",500000.0],'
      + 'PARAMETER["False_Northing",10000000.0],PARAMETER["Central_Meridian",39.0],PARAMETER["Scale_Factor",0.9996],'
      + 'PARAMETER["Latitude_Of_Origin",0.0],UNIT["Meter",1.0]]';
    const [lon, lat] = JSON.parse(readShapefile(files(shp([point(500000, 9850000)]), prj)).text).features[0].geometry.coordinates;
    expect(lat).toBeCloseTo(-1.3571, 4);
    expect(lon).toBeCloseTo(39, 9);
  });
});

describe("projection files", () => {
  const tm = (datum: string, extra = "") =>
    `PROJCS["x",GEOGCS["g",DATUM["${datum}",SPHEROID["Clarke_1880_RGS",6378249.145,293.465]${extra}]],`
    + 'PROJECTION["Transverse_Mercator"],PARAMETER["central_meridian",39],PARAMETER["SCALE_FACTOR",0.9996],UNIT["Foot_US",0.3048006096012192]]';
  it.each([
    ["Arc 1960 by name", tm("D_Arc_1960"), [-160, -6, -302]],
    ["Arc 1950 by name", tm("Arc-1950"), [-143, -90, -294]],
    ["Adindan by name", tm("D_ADINDAN"), [-166, -15, 204]],
    ["TOWGS84 over the name", tm("D_Arc_1960", ",TOWGS84[-157,-2,-299,0,0,0,0]"), [-157, -2, -299]],
    ["no shift for other datums", tm("D_WGS_1984"), [0, 0, 0]],
  ])("%s", (_, prj, shift) => {
    const p = readPrj(prj);
    expect(p.shift).toEqual(shift);
    expect(p.ellipsoid).toEqual({ a: 6378249.145, f: 1 / 293.465 });
    expect(p.tm).toEqual({ lon0: 39, lat0: 0, k0: 0.9996, fe: 0, fn: 0, unit: 0.3048006096012192 });
  });

  it("reads a sphere and a text that isn't PROJCS as geographic", () => {
    const p = readPrj('GEOGCS["s",DATUM["D_Sphere",SPHEROID["Sphere",6371000,0]]]');
    expect(p).toEqual({ ellipsoid: { a: 6371000, f: 0 }, shift: [0, 0, 0], tm: null });
  });

  it.each([
    ["a conic", 'PROJCS["x",GEOGCS["g"],PROJECTION["Lambert_Conformal_Conic"]]', "Lambert_Conformal_Conic"],
    ["no projection", 'PROJCS["x",GEOGCS["g"]]', "unknown"],
  ])("refuses %s", (_, prj, named) => {
    expect(() => readPrj(prj)).toThrow(
      `This shapefile uses the ${named} projection, which Mavikord can't convert yet. Save it as GeoJSON in WGS84 (EPSG:4326) and import that.`);
  });
});

describe("attribute tables", () => {
  it.each([
    ["1252", [0x4b, 0xe2, 0x6d], "Kâm"],
    ["65001", [0xc3, 0xa2], "â"],
    ["28591", [0xe2], "â"],
    [" UTF-8\r\n", [0xc3, 0xa2], "â"],
    ["no such code page", [0xc3, 0xa2], "â"],
    [null, [0xc3, 0xa2], "â"],
  ])("decodes with the .cpg %j", (cpg, bytes, text) => {
    expect(decoderFor(cpg).decode(new Uint8Array(bytes))).toBe(text);
  });

  const table = (fields: string[], rows: string[][]) =>
    ({ fields, rows: rows.map((r) => Object.fromEntries(fields.map((f, i) => [f, r[i] ?? ""]))) });
  it.each([
    ["an exact name in list order", table(["FARM", "Name"], [["F1", "N1"]]), "Name"],
    ["an exact name only when it has a value", table(["NAME", "SITE"], [["", "S"]]), "SITE"],
    ["a name contained in a field", table(["ID", "PLOT_NO"], [["1", "P4"]]), "PLOT_NO"],
    ["the first field with text beyond numbers", table(["ID", "AREA", "OWNER"], [["1", "-2.5", "Wanjiru"]]), "OWNER"],
    ["none", table(["ID", "AREA"], [["1", "2. 5"]]), null],
  ])("takes %s", (_, t, want) => {
    expect(nameColumn(t)).toBe(want);
  });
});

describe("attribute tables that lie", () => {
  /** A .dbf of text fields; `recordLen` may disagree with the fields. */
  function dbf(fields: [string, number][], rows: string[][], recordLen = 1 + fields.reduce((n, [, l]) => n + l, 0)): string {
    const headerLen = 32 + 32 * fields.length + 1;
    const out = new Uint8Array(headerLen + rows.length * recordLen + 1);
    const v = new DataView(out.buffer);
    out[0] = 3;
    v.setUint32(4, rows.length, true);
    v.setUint16(8, headerLen, true);
    v.setUint16(10, recordLen, true);
    fields.forEach(([name, len], i) => {
      out.set(Buffer.from(name, "latin1"), 32 + 32 * i);
      out[32 + 32 * i + 11] = 67; // C
      out[32 + 32 * i + 16] = len;
    });
    out[headerLen - 1] = 13;
    rows.forEach((r, i) => {
      let at = headerLen + i * recordLen;
      out[at++] = 32;
      r.forEach((cell, k) => {
        out.set(Buffer.from(cell.padEnd(fields[k][1]).slice(0, recordLen), "latin1").subarray(0, Math.max(0, out.length - at)), at);
        at += fields[k][1];
      });
    });
    out[out.length - 1] = 26;
    return b64(out);
  }
  const withTable = (table: string): ShapefileFiles => ({ shp: shp([point(36.8, -1.3), point(36.9, -1.4)]), dbf: table, prj: null, cpg: null });

  it("keeps a field named __proto__ as a plain column, so the places read back named", () => {
    const r = readShapefile(withTable(dbf([["__proto__", 10]], [["Camp"], ["Gate"]])));
    expect(r.nameColumn).toBe("__proto__");
    expect(readGeoJson(r.text).map((p) => p.name)).toEqual(["Camp", "Gate"]);
  });

  it("refuses a table whose fields don't fit its records, quickly", () => {
    const wide: [string, number][] = Array.from({ length: 40 }, (_, i) => [`F${i}`, 255]);
    const started = performance.now();
    expect(() => readShapefile(withTable(dbf(wide, Array.from({ length: 80 }, () => []), 2))))
      .toThrow("This shapefile's attribute table (.dbf) is damaged: its fields don't fit in its records. Save the layer again from the GIS and import that.");
    expect(performance.now() - started).toBeLessThan(1000);
    expect(readShapefile(withTable(dbf([["NAME", 10]], [["Camp"], ["Gate"]], 20))).text).toContain('"name":"Gate"');
  });

  it("reads a .prj number of 40,000 digits in a moment", () => {
    const started = performance.now();
    const p = readPrj(`GEOGCS["g",DATUM["d",SPHEROID["s",${"9".repeat(40_000)}x,298.25]]]`);
    expect(performance.now() - started).toBeLessThan(500);
    expect(p.ellipsoid).toEqual({ a: 6378137, f: 1 / 298.257223563 });
  });
});

// ---- shapefiles made by ogr2ogr and pyshp, positions checked against cs2cs ----

const PYTHON = "/usr/bin/python3";
const tools = ["/usr/bin/ogr2ogr", "/usr/bin/cs2cs", PYTHON].filter((t) => !existsSync(t));
try {
  execFileSync(PYTHON, ["-c", "import shapefile"], { stdio: "pipe", timeout: 60_000 });
} catch (e) {
  tools.push(`python3-pyshp (${String((e as { stderr?: unknown }).stderr ?? e).trim()})`);
}
if (tools.length) console.warn(`Skipping the GIS-made shapefiles: ${tools.join(", ")} missing (scripts/packages.d/places.txt).`);

describe.skipIf(tools.length > 0)("shapefiles made by GIS tools", () => {
  let dir = "";
  let expected: Record<string, [number, number][][]> = {};
  beforeAll(() => {
    dir = mkdtempSync(join(tmpdir(), "mavikord-shp-"));
    execFileSync(PYTHON, [join(__dirname, "testdata", "make_shapefiles.py"), dir], { stdio: "pipe", timeout: 110_000 });
    expected = JSON.parse(readFileSync(join(dir, "expected.json"), "utf8"));
  }, 120_000); // a dozen ogr2ogr and cs2cs runs: seconds on a busy machine
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  const load = (name: string): ShapefileFiles => {
    const opt = (ext: string, base64: boolean) => {
      const p = join(dir, `${name}.${ext}`);
      return existsSync(p) ? (base64 ? readFileSync(p).toString("base64") : readFileSync(p, "latin1")) : null;
    };
    return { shp: opt("shp", true)!, dbf: opt("dbf", true), prj: opt("prj", false), cpg: opt("cpg", false) };
  };

  it.each(["geo4326", "utm32737", "arc21037"])("places %s within 1e-6 degrees of cs2cs", (system) => {
    for (const layer of ["areas", "points"]) {
      const r = readShapefile(load(`${system}_${layer}`), `${system}_${layer}`);
      expect(r.nameColumn).toBe("name");
      const places = readGeoJson(r.text);
      const want = expected[`${system}_${layer}`];
      expect(places.map((p) => p.name)).toEqual(layer === "areas" ? ["Ol Pejeta", "Boni"] : ["Tsavo gate", "Lamu"]);
      places.forEach((p, i) => {
        const got = p.polygon ?? [[p.lat, p.lon]];
        expect(got).toHaveLength(want[i].length);
        got.forEach(([lat, lon], k) => {
          expect(Math.abs(lat - want[i][k][0])).toBeLessThan(1e-6);
          expect(Math.abs(lon - want[i][k][1])).toBeLessThan(1e-6);
        });
        expect(p.externalId).toBe(String(7 + i + (layer === "points" ? 2 : 0)));
      });
    }
  });

  it("refuses a conic and metres without a .prj", () => {
    expect(() => readShapefile(load("lcc3034_points"))).toThrow("uses the Lambert_Conformal_Conic projection");
    expect(() => readShapefile(load("bare32737"))).toThrow(NOT_LATLON);
  });

  it("reads pyshp's odd records: a hole, a null record keeping names aligned, cp1252 names", () => {
    const r = readShapefile(load("odd"), "odd");
    expect(r.nameColumn).toBe("ESTATE_NAM");
    expect(r.count).toBe(2);
    const features = JSON.parse(r.text).features;
    expect(features.map((f: { properties: { name: string; ID: string } }) => [f.properties.ID, f.properties.name]))
      .toEqual([["1", "Kâmbi Café"], ["2", "Gone"], ["3", "odd 3"]]);
    const places = readGeoJson(r.text);
    expect(places.map((p) => [p.name, p.polygon?.length])).toEqual([["Kâmbi Café", 5], ["odd 3", 5]]);
    expect(places[0].lat).toBeCloseTo(-1.08, 9);
  });

  it.each(["polyz", "polym"])("reads %s as a plain polygon", (name) => {
    const [p] = readGeoJson(readShapefile(load(name), name).text);
    expect(p).toMatchObject({ name: name.toUpperCase(), radiusM: 0 });
    expect(p.polygon).toHaveLength(5);
    expect(p.polygon?.[1]).toEqual([-1, 36.2]);
  });
});
