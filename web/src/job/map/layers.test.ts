import { describe, expect, it } from "vitest";
import { gpsGaps } from "../location/geo";
import { cardLines, dotOf, gapTooltip, mapAddresses, subPixel, tileTemplates, trackLines, trackPieces, viewSignature } from "./layers";

const T = Date.UTC(2026, 9, 2, 9) / 1000;
const pts = [
  { t: T, lat: 0, lon: 36 }, { t: T + 60, lat: 0.001, lon: 36 },
  { t: T + 3600, lat: 0.1, lon: 36 },
  { t: T + 7200, lat: 0.2, lon: 36 }, { t: T + 7260, lat: 0.2001, lon: 36 },
];

describe("what the map draws", () => {
  it("cuts the track at its gaps, a lone point being a piece of its own", () => {
    const gaps = gpsGaps(pts);
    expect(gaps).toHaveLength(2);
    expect(trackPieces(pts, gaps).map((p) => p.length)).toEqual([2, 1, 2]);
    expect(gapTooltip(gaps[0])).toBe("No GPS for 59m (2026-10-02 09:01:00 UTC to 2026-10-02 10:00:00 UTC), 11 km apart. The real route isn't known.");
  });
  it("fits the view again only when what is drawn moves", () => {
    const a = viewSignature(pts, [{ path: "/a", lat: 1, lon: 2, colour: "#000", inFile: true, label: "a" }], [], []);
    expect(viewSignature(pts, [{ path: "/a", lat: 1, lon: 2, colour: "#fff", inFile: false, label: "b" }], [], [])).toBe(a);
    expect(viewSignature(pts, [{ path: "/a", lat: 1.00002, lon: 2, colour: "#000", inFile: true, label: "a" }], [], [])).not.toBe(a);
    expect(viewSignature(pts.slice(0, 4), [{ path: "/a", lat: 1, lon: 2, colour: "#000", inFile: true, label: "a" }], [], [])).not.toBe(a);
  });
  it("finds the selected dot through its index as a search of the list does, the first of a path twice", () => {
    const dot = (path: string, label: string) => ({ path, lat: 1, lon: 2, colour: "#000", inFile: true, label });
    const dots = [dot("/a", "a"), dot("/b", "b first"), dot("/c", "c"), dot("/b", "b again")];
    for (const path of ["/a", "/b", "/c", "/missing", ""]) expect(dotOf(dots, path)).toBe(dots.find((d) => d.path === path));
    // Another list is indexed on its own, never from what an earlier one held.
    const other = [dot("/c", "c elsewhere")];
    expect(dotOf(other, "/c")).toBe(other[0]);
    expect(dotOf(other, "/a")).toBeUndefined();
  });
  it("keeps tiles on whole device pixels", () => {
    expect(subPixel(100.5, 1)).toBe(0);
    expect(subPixel(100.2, 1.5)).toBeCloseTo((150.3 - 150) / 1.5, 9);
  });
  it("takes the tile servers the program gives, and the built-in ones otherwise", () => {
    expect(tileTemplates(mapAddresses({ tilesSatellite: "http://127.0.0.1:9/", tilesMap: "javascript:x" }))).toEqual({
      satellite: "http://127.0.0.1:9/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}",
      map: "https://tile.openstreetmap.org/{z}/{x}/{y}.png",
    });
  });
  it("words a dot's card", () => {
    expect(cardLines({ captured: "2026:10:02 12:04:00", lat: -1.234567, lon: 36.1, where: "pin", pinName: "Camp", place: ["Camp", "", "Camp", "Nairobi"], keywords: 3, approved: true, samePlace: 1 }))
      .toEqual(["Taken 2026-10-02 12:04:00 (camera clock)", "-1.23457, 36.10000", 'Pin "Camp", not saved yet', "Camp, Nairobi", "3 keywords · approved", "1 other file is at this exact spot"]);
  });
});

describe("several tracks at once", () => {
  it("draws each track as its own line, never one line zigzagging between them", () => {
    const ana = [{ t: T, lat: -1.3, lon: 36.8 }, { t: T + 60, lat: -1.2998, lon: 36.8 }];
    const ben = [{ t: T + 30, lat: -2.5, lon: 37.5 }, { t: T + 90, lat: -2.4998, lon: 37.5 }];
    expect(trackLines([ana, ben], [])).toEqual([ana, ben]);
  });
});
