import { describe, expect, it } from "vitest";
import { groupCircleM, placesMapLayers } from "./groupMap";
import type { NamedPlace } from "./named";

const estate: NamedPlace = { id: "e", name: "Zevuvo Estate", lat: -1, lon: 36, radiusM: 0, polygon: [[-1, 36], [-1, 36.1], [-1.1, 36.1]] };
const camp: NamedPlace = { id: "c", name: "Camp", lat: -1.2, lon: 36.2, radiusM: 300 };

describe("the map of Name the places", () => {
  it("draws boundaries, circles and each unnamed group as a dashed circle with its draft or number", () => {
    const groups = [{ lat: -1.3, lon: 36.3, spread: 10 }, { lat: -1.4, lon: 36.4, spread: 500 }];
    const m = placesMapLayers(
      [{ path: "/a.jpg", fileName: "a.jpg", inFile: true, at: { lat: -1.3, lon: 36.3 }, colour: "#111" },
        { path: "/b.mov", fileName: "b.mov", inFile: false, at: { lat: -1.4, lon: 36.4 }, colour: "#222" }],
      [{ name: "Gate <b>", lat: -1.5, lon: 36.5 }],
      [estate, camp], groups, (_, i) => (i === 1 ? "  Dudaz factory " : ""),
    );
    expect(m.areas).toEqual([
      { name: "Zevuvo Estate", dashed: false, polygon: [estate.polygon] },
      { name: "Camp", dashed: false, circle: { lat: -1.2, lon: 36.2, radiusM: 300 } },
      { name: "Group 1", dashed: true, circle: { lat: -1.3, lon: 36.3, radiusM: 120 } },
      { name: "Dudaz factory", dashed: true, circle: { lat: -1.4, lon: 36.4, radiusM: 560 } },
    ]);
    expect(m.pins).toEqual([{ id: "ref-0", lat: -1.5, lon: 36.5, label: "📷 Gate <b> (Field reference photo)" }]);
    expect(m.dots.map((d) => [d.label, d.inFile, d.colour])).toEqual([["a.jpg", true, "#111"], ["b.mov", false, "#222"]]);
  });

  it.each([[0, 120], [59, 120], [61, 121], [940, 1000]])("a group spread over %d m gets a %d m circle", (spread, r) => {
    expect(groupCircleM(spread)).toBe(r);
  });
});
