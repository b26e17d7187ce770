import { describe, expect, it } from "vitest";
import type { NamedPlace } from "./named";
import { mergeWaypointPlaces } from "./waypoints";

const M = 1 / 111_195;
let n = 0;
const ids = () => `id${++n}`;

describe("mergeWaypointPlaces", () => {
  const day = [
    { name: "Camp 3", lat: 0, lon: 0 },
    { name: "camp 3", lat: 0, lon: 200 * M, radiusM: 100 },
    { name: "Hide", lat: 1, lon: 1, sensitive: true },
    { name: "Lodge", lat: 2, lon: 2 },
  ];
  const lodge: NamedPlace = { id: "b", name: "Main Lodge", aliases: ["lodge"], lat: 2, lon: 2, radiusM: 0,
    polygon: [[2, 2], [2, 2.01], [2.01, 2]] };

  it("adds a place per name at the waypoints' centre, wide enough for all of them", () => {
    const r = mergeWaypointPlaces([], day, ids);
    expect(r.added).toEqual(["Camp 3", "Hide", "Lodge"]);
    const camp = r.places[0];
    expect(camp.lat).toBe(0);
    expect(camp.lon).toBeCloseTo(100 * M, 12);
    expect(camp.radiusM).toBe(400);
    expect(r.places[1]).toMatchObject({ name: "Hide", radiusM: 300, sensitive: true });
  });

  it("changes nothing when the same day file is read again", () => {
    const once = mergeWaypointPlaces([lodge], day, ids);
    const twice = mergeWaypointPlaces(once.places, day, ids);
    expect(twice.places).toEqual(once.places);
    expect(twice.added).toEqual([]);
    expect(twice.widened).toEqual([]);
  });

  it("leaves a boundary found by its alias alone and finds circles case-insensitively", () => {
    const camp: NamedPlace = { id: "c", name: "CAMP 3", lat: 0, lon: 0, radiusM: 1000 };
    const r = mergeWaypointPlaces([lodge, camp], day, ids);
    expect(r.places).toHaveLength(3);
    expect(r.places[0]).toEqual(lodge);
    expect(r.added).toEqual(["Hide"]);
    // Three points: the old centre and both waypoints, so the circle moves a third of the way.
    expect(r.widened).toEqual(["CAMP 3"]);
    expect(r.places[1].lon).toBeCloseTo((200 * M) / 3, 12);
    expect(r.places[1].radiusM).toBe(1067);
  });

  it("widens a circle a waypoint reaches beyond, and marks it sensitive", () => {
    const hide: NamedPlace = { id: "h", name: "Hide", lat: 1, lon: 1, radiusM: 100 };
    const r = mergeWaypointPlaces([hide], [{ name: "hide", lat: 1, lon: 1, sensitive: true }], ids);
    expect(r.places).toEqual([{ ...hide, radiusM: 300, sensitive: true }]);
    expect(r.widened).toEqual(["Hide"]);
    expect(hide.radiusM).toBe(100);
  });
});
