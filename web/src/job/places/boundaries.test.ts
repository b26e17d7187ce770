// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { boundaryReaders, importBoundaries } from "./boundaries";

const kml = `<?xml version="1.0"?><kml xmlns="http://www.opengis.net/kml/2.2"><Document>
<Placemark><name>Ol Pejeta</name><Polygon><outerBoundaryIs><LinearRing><coordinates>
36.8,0.0 37.0,0.0 37.0,0.2 36.8,0.2 36.8,0.0</coordinates></LinearRing></outerBoundaryIs></Polygon></Placemark>
<Placemark><name>Camp</name><Point><coordinates>36.9,0.1</coordinates></Point></Placemark>
</Document></kml>`;

const geojson = JSON.stringify({
  type: "FeatureCollection",
  features: [{ type: "Feature", properties: { name: "Camp" }, geometry: { type: "Point", coordinates: [36.95, 0.12] } }],
});

describe("importing boundary files through the page's own readers", () => {
  const deps = (text: string, log: string[]) => ({
    readers: boundaryReaders(),
    readText: async () => text,
    readShapefile: async () => { throw new Error("not a shapefile"); },
    log: (t: string) => void log.push(t),
    newId: (() => { let n = 0; return () => `id${++n}`; })(),
  });

  it("takes a KML's area and point, and a later GeoJSON replaces the place of the same name", async () => {
    const log: string[] = [];
    const first = await importBoundaries("/d/reserve.kml", "reserve.kml", [], deps(kml, log));
    expect(first?.map((p) => [p.name, p.radiusM > 0, p.polygon?.length ?? 0])).toEqual([["Ol Pejeta", false, 5], ["Camp", true, 0]]);
    const second = await importBoundaries("/d/camp.geojson", "camp.geojson", first!, deps(geojson, log));
    expect(second?.map((p) => p.name)).toEqual(["Ol Pejeta", "Camp"]);
    expect(second?.find((p) => p.name === "Camp")?.lon).toBeCloseTo(36.95, 6);
    expect(log.at(-1)).toBe("Imported 1 named place: Camp.");
  });

  it("says why an unreadable file brings nothing in", async () => {
    const log: string[] = [];
    expect(await importBoundaries("/d/x.geojson", "x.geojson", [], deps("{not json", log))).toBeNull();
    expect(log[0]).toMatch(/^Couldn't read that file\. /);
  });
});
