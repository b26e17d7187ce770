import { describe, expect, it } from "vitest";
import { DEFAULT_PROTECTION_WORDS, type Protection } from "../jobFile";
import {
  PARK_STEP, PLACE_STEP, cacheFileText, cellKey, cellPoint, emptyCache, planLookups, regroup, runLookups, type LookupDeps, type LookupFile,
} from "./lookup";
import type { PlaceWorld } from "./sensitive";

const world = (o: Partial<Protection> = {}, extra: Partial<PlaceWorld> = {}): PlaceWorld => ({
  places: [], protection: { on: true, words: [...DEFAULT_PROTECTION_WORDS], mode: "round", inFiles: true, ...o },
  pinOf: () => undefined, trackMatchOf: () => null, tagOf: () => undefined, groupOf: () => undefined, ...extra,
});
const file = (path: string, lat: number | null, lon: number | null, caption: string | null = null): LookupFile =>
  ({ path, fileName: path, lat, lon, caption, keywords: [] });

describe("cache keys", () => {
  it.each([
    // 0.01 is the edge between cells 0 and 1 of the 0.02 grid: 20 m either side of it.
    ["20 m apart across a cell edge", [0.0099, 36.8], [0.0101, 36.8], PLACE_STEP, false],
    ["two photos in one cell", [0.0102, 36.8], [0.0298, 36.8], PLACE_STEP, true],
    ["across a park cell edge", [-1.0249, 36.8], [-1.0251, 36.8], PARK_STEP, false],
  ])("%s", (_, a, b, step, same) => {
    expect(cellKey(a[0], a[1], step) === cellKey(b[0], b[1], step)).toBe(same);
  });
  it("asks at the cell's grid point", () => {
    expect(cellKey(-1.2864, 36.8172, PLACE_STEP)).toBe("-64:1841");
    expect(cellPoint("-64:1841", PLACE_STEP)).toEqual({ lat: -1.28, lon: 36.82 });
  });
});

describe("planning and running lookups", () => {
  const files = [
    file("a.jpg", -1.2864, 36.8172), file("b.jpg", -1.2861, 36.8175), file("c.jpg", -1.3, 36.9),
    file("den.jpg", -1.2864, 36.8172, "den"), file("none.jpg", null, null),
  ];
  it("queues one lookup per cell, and sends a sensitive still only rounded", () => {
    const plan = planLookups(files, world(), emptyCache(), true);
    expect(plan.placeKeys).toEqual(["-64:1841", "-65:1845", "-65:1840"]);
    expect(cellPoint(plan.placeKeys[2], PLACE_STEP)).toEqual({ lat: -1.3, lon: 36.8 });
    expect(plan.parkKeys).toEqual(["-26:736", "-26:738"]);
    expect(plan.withheld).toBe(0);
  });
  it("sends nothing for a sensitive still in remove mode and skips cells already cached", () => {
    const cache = { places: { "-64:1841": { country: "Kenya", countryCode: "KE", state: "", city: "" } }, parks: {} };
    const plan = planLookups(files, world({ mode: "remove" }), cache, false);
    expect(plan.placeKeys).toEqual(["-65:1845"]);
    expect(plan.parkKeys).toEqual([]);
    expect(plan.withheld).toBe(1);
  });

  it("pauses after every request, counts failures and goes on, and keeps every success", async () => {
    const plan = planLookups(files, world(), emptyCache(), true);
    const calls: string[] = [];
    const logs: string[] = [];
    const deps: LookupDeps = {
      reverseGeocode: async (lat, lon) => {
        calls.push(`place ${lat},${lon}`);
        if (lon === 36.9) throw new Error("Nominatim is down");
        return { country: "Kenya", countryCode: "KE", state: "Nairobi", city: "" };
      },
      protectedArea: async (lat, lon) => (calls.push(`park ${lat},${lon}`), "Nairobi National Park"),
      sleep: async (ms) => void calls.push(`sleep ${ms}`),
      progress: () => {},
      shouldStop: () => false,
      log: (t) => void logs.push(t),
    };
    const run = await runLookups(plan, emptyCache(), "a@b.c", deps);
    expect(calls).toEqual([
      "place -1.28,36.82", "sleep 1100", "place -1.3,36.9", "sleep 1100", "place -1.3,36.8", "sleep 1100",
      "park -1.3,36.8", "sleep 1000", "park -1.3,36.9", "sleep 1000",
    ]);
    expect(run.failed).toBe(1);
    expect(logs).toEqual(["c.jpg: place lookup failed. Nominatim is down"]);
    expect(Object.keys(run.cache.places)).toEqual(["-64:1841", "-65:1840"]);
  });

  it("stops between requests when asked", async () => {
    let n = 0;
    const deps = {
      reverseGeocode: async () => ({ country: "", countryCode: "", state: "", city: "" }),
      protectedArea: async () => null, sleep: async () => {}, progress: () => {}, shouldStop: () => n++ >= 1, log: () => {},
    };
    const run = await runLookups(planLookups(files, world(), emptyCache(), true), emptyCache(), "", deps);
    expect(run).toMatchObject({ stopped: true, done: 1 });
  });
});

describe("the cache file", () => {
  it("joins what another window cached with this window's lookups", () => {
    const kenya = { country: "Kenya", countryCode: "KE", state: "", city: "" };
    const disk = JSON.stringify({ places: { "1:1": kenya }, parks: { "2:2": null } });
    const out = JSON.parse(cacheFileText(disk, { places: { "3:3": kenya }, parks: { "4:4": "Park" } }));
    expect(out).toEqual({ places: { "1:1": kenya, "3:3": kenya }, parks: { "2:2": null, "4:4": "Park" } });
  });
});

describe("regroup", () => {
  const kenya = { country: "Kenya", countryCode: "KE", state: "Nairobi", city: "Karen" };
  const cache = { places: { "-64:1841": kenya }, parks: { "-26:736": "Nairobi National Park" } };
  it("names groups by named place, else pin, else park, and keeps the user's edits", () => {
    const w = world({}, {
      places: [{ id: "x", name: "Giraffe Centre", lat: -1.2864, lon: 36.8172, radiusM: 20 }],
      pinOf: (p) => (p === "b.jpg" ? { name: "Hide", lat: -1.2861, lon: 36.8175 } : undefined),
    });
    const edited = JSON.stringify(["Kenya", "Nairobi", "Karen", "Nairobi National Park"]);
    const current = { placeGroups: { [edited]: { ...kenya, city: "Karen (edited)", location: "Nairobi National Park" } }, photoPlace: {} };
    const out = regroup([file("a.jpg", -1.2864, 36.8172), file("b.jpg", null, null), file("c.jpg", -1.2861, 36.8175),
      file("far.jpg", 10, 10), file("none.jpg", null, null)], w, cache, true, current);
    expect(out.photoPlace).toEqual({
      "a.jpg": JSON.stringify(["Kenya", "Nairobi", "Karen", "Giraffe Centre"]),
      "b.jpg": JSON.stringify(["Kenya", "Nairobi", "Karen", "Hide"]),
      "c.jpg": edited,
    });
    expect(out.placeGroups[edited].city).toBe("Karen (edited)");
  });
  it("gives a sensitive file in remove mode an empty place when it has a name, and nothing otherwise", () => {
    const w = world({ mode: "remove" }, { places: [{ id: "x", name: "Den", lat: 0, lon: 0, radiusM: 100, sensitive: true }] });
    const out = regroup([file("a.jpg", 0, 0), file("b.jpg", -1.2864, 36.8172, "nest")], w, cache, true, { placeGroups: {}, photoPlace: {} });
    expect(out.photoPlace).toEqual({ "a.jpg": JSON.stringify(["", "", "", "Den"]) });
  });
});
