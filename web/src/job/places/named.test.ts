import { describe, expect, it } from "vitest";
import { boundaryLabel, distanceM, polygonAreaM2 } from "./geo";
import { namedPlaceAt, namedPlaceOf, newPlaceId, type NamedPlace } from "./named";

// Metres to degrees near the equator, close enough for placing test points.
const M = 1 / 111_195;
const square = (lat: number, lon: number, halfM: number): [number, number][] => [
  [lat - halfM * M, lon - halfM * M], [lat - halfM * M, lon + halfM * M],
  [lat + halfM * M, lon + halfM * M], [lat + halfM * M, lon - halfM * M],
];
const circle = (name: string, lat: number, lon: number, radiusM: number): NamedPlace =>
  ({ id: name, name, lat, lon, radiusM });
const boundary = (name: string, ring: [number, number][]): NamedPlace =>
  ({ id: name, name, lat: ring[0][0], lon: ring[0][1], radiusM: 0, polygon: ring });

describe("namedPlaceAt", () => {
  const lat = -1.2, lon = 36.8;
  // A 3-hectare boundary: about 173 m a side.
  const estate = boundary("Estate", square(lat, lon, 86.6));
  const camp = circle("Camp", lat, lon + 150 * M, 200);
  const farm = boundary("Farm", square(lat, lon, 1000));
  const shed = boundary("Shed", square(lat, lon, 20));
  it.each([
    ["150 m from a 200 m circle's centre and inside a 3 ha boundary: the boundary", [camp, estate], lat, lon, "Estate"],
    ["two nested boundaries: the smaller, whichever comes first", [farm, shed], lat, lon, "Shed"],
    ["the same reversed", [shed, farm], lat, lon, "Shed"],
    ["inside the outer boundary only", [farm, shed], lat + 500 * M, lon, "Farm"],
    ["circles: the nearer centre", [circle("Far", lat, lon + 90 * M, 300), circle("Near", lat, lon + 10 * M, 300)], lat, lon, "Near"],
    ["on a tie the first place", [circle("A", lat, lon + 50 * M, 300), circle("B", lat, lon + 50 * M, 300)], lat, lon, "A"],
    ["just outside a circle's radius", [circle("Camp", lat, lon + 210 * M, 200)], lat, lon, null],
    ["outside every boundary, inside their boxes", [boundary("L", [[0, 0], [0, 1], [1, 0]])], 0.9, 0.9, null],
    ["a polygon of two points is a circle at its centre", [{ ...circle("Two", lat, lon, 100), polygon: [[0, 0], [1, 1]] as [number, number][] }], lat, lon, "Two"],
  ])("%s", (_, places, la, lo, want) => {
    expect(namedPlaceAt(places as NamedPlace[], la as number, lo as number)?.name ?? null).toBe(want);
  });

  it("sees a boundary that moved since it was first asked about", () => {
    const p = boundary("Moved", square(10, 10, 100));
    expect(namedPlaceAt([p], 10, 10)?.name).toBe("Moved");
    p.polygon = square(20, 20, 100);
    expect(namedPlaceAt([p], 10, 10)).toBeNull();
    expect(namedPlaceAt([p], 20, 20)?.name).toBe("Moved");
  });
});

describe("namedPlaceOf", () => {
  const place = circle("Camp", 5, 5, 100);
  const pins = new Map([["b.jpg", { lat: 5, lon: 5 }]]);
  const matches = new Map([["c.jpg", { lat: 5, lon: 5 }]]);
  const of = (path: string, lat: number | null, lon: number | null) =>
    namedPlaceOf({ path, lat, lon }, [place], (p) => pins.get(p), (p) => matches.get(p) ?? null)?.name ?? null;
  it("takes the file's own position, then its pin's, then its track match, stills included", () => {
    expect(of("a.jpg", 5, 5)).toBe("Camp");
    expect(of("a.jpg", 6, 6)).toBe(null);
    expect(of("b.jpg", null, null)).toBe("Camp");
    expect(of("c.jpg", null, null)).toBe("Camp");
    expect(of("b.jpg", 6, 6)).toBe(null);
    expect(of("d.jpg", null, null)).toBe(null);
  });
});

describe("areas and ids", () => {
  it("measures a 100 m square as one hectare and labels it", () => {
    const ring = square(0, 0, 50);
    expect(polygonAreaM2(ring)).toBeCloseTo(10_000, -1);
    expect(boundaryLabel(ring)).toBe("Boundary, 1.0 ha");
    expect(boundaryLabel(square(0, 0, 500))).toBe("Boundary, 100 ha");
  });
  it("measures great circles on a 6,371 km sphere", () => {
    expect(distanceM(0, 0, 0, 1)).toBeCloseTo((Math.PI / 180) * 6_371_000, 0);
  });
  it("makes ids of the time in base 36 and five random characters", () => {
    expect(newPlaceId(36 ** 3, () => 0.999)).toBe("1000zzzzz");
  });
});
