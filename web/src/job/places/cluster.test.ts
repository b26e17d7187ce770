import { describe, expect, it } from "vitest";
import { acrossM, clusterPositions, nameGroup } from "./cluster";
import { distanceM } from "./geo";
import type { NamedPlace } from "./named";

const M = 1 / 111_195;
const at = (p: { lat: number; lon: number }) => p;

describe("clustering", () => {
  it("joins a chain of 350 m steps into one group at 400 m, and none at 150 m", () => {
    const chain = Array.from({ length: 12 }, (_, i) => ({ lat: 0.5, lon: 30 + i * 350 * M }));
    // Shuffled so the chain is not found in order.
    const shuffled = [5, 0, 11, 3, 8, 1, 10, 6, 2, 9, 4, 7].map((i) => chain[i]);
    const wide = clusterPositions(shuffled, at, 400);
    expect(wide).toHaveLength(1);
    expect(wide[0].members).toHaveLength(12);
    expect(wide[0].spread).toBeCloseTo(distanceM(0.5, 30, 0.5, 30 + 5.5 * 350 * M), 0);
    expect(clusterPositions(shuffled, at, 150)).toHaveLength(12);
  });

  it("keeps groups apart beyond the distance and sorts them by size", () => {
    const pts = [
      ...Array.from({ length: 45 }, (_, i) => ({ lat: i * 0.1, lon: 0 })),
      { lat: 0, lon: 50 * M }, { lat: 0, lon: 100 * M },
    ];
    const groups = clusterPositions(pts, at, 150);
    expect(groups.length).toBeGreaterThan(40);
    expect(groups[0].members).toHaveLength(3);
    expect(groups[0].lat).toBe(0);
    expect(groups[0].lon).toBeCloseTo(50 * M, 12);
  });

  it("says how far across a group is in tens, never below 50 m", () => {
    expect([acrossM(3), acrossM(124), acrossM(125.1)]).toEqual([50, 120, 130]);
  });
});

describe("Name it", () => {
  const camp: NamedPlace = { id: "c", name: "Camp", lat: 0, lon: 0, radiusM: 300 };
  it("widens a circle of the same name instead of adding a second one", () => {
    const group = { lat: 0, lon: 1000 * M, spread: 200 };
    const { places, widened } = nameGroup([camp], group, " camp ", () => "new");
    expect(widened).toBe(true);
    expect(places).toHaveLength(1);
    expect(places[0].lon).toBeCloseTo(500 * M, 12);
    // half the distance between centres plus max(300, 200 + 150)
    expect(places[0].radiusM).toBe(850);
  });
  it("adds a new circle of at least 250 m otherwise", () => {
    expect(nameGroup([camp], { lat: 1, lon: 1, spread: 20 }, "Hide", () => "n").places[1])
      .toEqual({ id: "n", name: "Hide", lat: 1, lon: 1, radiusM: 250 });
    expect(nameGroup([], { lat: 1, lon: 1, spread: 400 }, "Hide", () => "n").places[0].radiusM).toBe(550);
  });
});
