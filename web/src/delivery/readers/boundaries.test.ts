// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { readGeoJson, readKml, type NamedPlace } from "./boundaries";
import { distanceM, travelledKm } from "./travel";

// Ids are random: compare the rest.
const shape = (ps: NamedPlace[]) => ps.map(({ id, ...rest }) => (expect(id).toMatch(/^[0-9a-z]{13,}$/), rest));

const kml = (body: string) =>
  `<?xml version="1.0"?><kml xmlns="http://www.opengis.net/kml/2.2"><Document>${body}</Document></kml>`;

describe("KML boundaries", () => {
  it("gives each outer boundary of a MultiGeometry its own area, leaves holes out, points become circles", () => {
    const text = kml(`
      <Placemark><name> Dudaz Estate </name><MultiGeometry>
        <Polygon><outerBoundaryIs><LinearRing><coordinates>36,-1 36.2,-1 36.2,-1.2 36,-1.2</coordinates></LinearRing></outerBoundaryIs>
          <innerBoundaryIs><LinearRing><coordinates>36.05,-1.05 36.1,-1.05 36.1,-1.1</coordinates></LinearRing></innerBoundaryIs></Polygon>
        <Polygon><outerBoundaryIs><LinearRing><coordinates>
          37,-2,100 37.3,-2,100 37.3,-2.3,100 x,y
        </coordinates></LinearRing></outerBoundaryIs></Polygon>
        <Polygon><outerBoundaryIs><LinearRing><coordinates>38,-3 38.1,-3</coordinates></LinearRing></outerBoundaryIs></Polygon>
      </MultiGeometry></Placemark>
      <Placemark><name>Camp</name><Point><coordinates>36.5,-1.5,1200 36.6,-1.6</coordinates></Point></Placemark>
      <Placemark><name>  </name><Point><coordinates>36.5,-1.5</coordinates></Point></Placemark>
      <Placemark><name>No geometry</name></Placemark>`);
    expect(shape(readKml(text, 250))).toEqual([
      { name: "Dudaz Estate", lat: -1.1, lon: 36.1, radiusM: 0, polygon: [[-1, 36], [-1, 36.2], [-1.2, 36.2], [-1.2, 36]] },
      { name: "Dudaz Estate", lat: -2.1, lon: 37.2, radiusM: 0, polygon: [[-2, 37], [-2, 37.3], [-2.3, 37.3]] },
      { name: "Camp", lat: -1.5, lon: 36.5, radiusM: 250 },
    ].map((p) => ({ ...p, lat: expect.closeTo(p.lat, 12), lon: expect.closeTo(p.lon, 12) })));
  });

  it("refuses text that is not XML", () => {
    expect(() => readKml("<kml><Placemark>")).toThrow("That isn't a readable KML file.");
  });
});

describe("GeoJSON boundaries", () => {
  const feature = (properties: object, geometry: object | null, extra: object = {}) =>
    ({ type: "Feature", properties, geometry, ...extra });
  const square = [[36, -1], [36.2, -1], [36.2, -1.2], [36, -1.2], [36, -1]];
  const hole = [[36.05, -1.05], [36.1, -1.05], [36.1, -1.1], [36.05, -1.05]];

  it.each([
    ["the first of the name keys, trimmed", { NAME: " Upper ", title: "T" }, { name: "Upper" }],
    ["title as the last name key", { title: "Block 7" }, { name: "Block 7" }],
    ["aliases as a list", { name: "A", aliases: [" Ol Pejeta ", "", "OPC"] }, { name: "A", aliases: ["Ol Pejeta", "OPC"] }],
    ["aliases as comma-separated text", { name: "A", Aliases: "x, ,y" }, { name: "A", aliases: ["x", "y"] }],
    ["the properties' id over the feature's", { name: "A", id: 42 }, { name: "A", externalId: "42" }],
  ])("reads %s", (_, properties, want) => {
    const [p] = readGeoJson(JSON.stringify(feature(properties, { type: "Point", coordinates: [36.8, -1.3] }, { id: "f-1" })));
    expect(p).toMatchObject({ ...want, lat: -1.3, lon: 36.8, radiusM: 500 });
    if (!("aliases" in want)) expect(p.aliases).toBeUndefined();
  });

  it("keeps outer rings only, one area per polygon, and skips features without a name or geometry", () => {
    const text = JSON.stringify({
      type: "FeatureCollection",
      features: [
        feature({ name: "Holed" }, { type: "Polygon", coordinates: [square, hole] }, { id: "k1" }),
        feature({ name: "Two" }, { type: "MultiPolygon", coordinates: [[square, hole], [[[1, 1], [2, 1], ["x", 1], [2, 2]]], [[[5, 5], [6, 6]]]] }),
        feature({ name: "" }, { type: "Point", coordinates: [1, 2] }),
        feature({ name: "Nothing" }, null),
        feature({ name: "Line" }, { type: "LineString", coordinates: [[1, 2], [3, 4]] }),
      ],
    });
    const places = readGeoJson(text, 300);
    expect(places.map((p) => [p.name, p.polygon?.length, p.externalId])).toEqual([
      ["Holed", 5, "k1"], ["Two", 5, undefined], ["Two", 3, undefined],
    ]);
    expect(places[0]).toMatchObject({ radiusM: 0, lat: expect.closeTo(-1.08, 12), lon: expect.closeTo(36.08, 12) });
    expect(places[2].polygon).toEqual([[1, 1], [1, 2], [2, 2]]);
  });

  it("refuses text that is not JSON and finds nothing in other JSON", () => {
    expect(() => readGeoJson("{oops")).toThrow("That isn't a readable GeoJSON file.");
    expect(readGeoJson("[1,2]")).toEqual([]);
    expect(readGeoJson(JSON.stringify({ type: "Point", coordinates: [1, 2] }))).toEqual([]);
  });
});

describe("distance travelled", () => {
  // Points eastwards along the equator: one degree of longitude is 111,194.93 m on this sphere.
  const east = (t: number, metres: number) => ({ t, lat: 0, lon: metres / 111_194.9266 });

  it.each([
    ["nothing", [], 0],
    ["two points 15 m apart", [east(0, 0), east(60, 15)], 0],
    ["jitter under 20 m, then a walk from the first point", [east(0, 0), east(10, 12), east(20, 19), east(100, 300)], 0.3],
    ["a jump at 1000 m/s only moves the anchor", [east(0, 0), east(10, 10_000), east(110, 10_500)], 0.5],
    ["a point reached in no time only moves the anchor", [east(0, 0), east(0, 100), east(10, 200)], 0.1],
    ["just under 90 m/s is travel", [east(0, 0), east(10, 899)], 0.899],
    ["just over 90 m/s is not", [east(0, 0), east(10, 901)], 0],
    ["points out of time order are sorted first", [east(100, 300), east(0, 0)], 0.3],
  ])("%s", (_, points, km) => {
    expect(travelledKm(points)).toBeCloseTo(km, 6);
  });

  it("measures on a sphere of 6371 km", () => {
    expect(distanceM({ lat: 0, lon: 0 }, { lat: 0, lon: 1 })).toBeCloseTo(111_194.9266, 3);
  });
});
