import { describe, expect, it } from "vitest";
import { firstPlaces, offsetShowingRow, rowInView } from "./windowedRows";

describe("the grid's rows", () => {
  it("tells a row wholly in view from one that must be scrolled to, by what was last measured", () => {
    const view = (scrollOffset: number | null, height: number | null) =>
      ({ scrollOffset, scrollRect: height === null ? null : { width: 1000, height } }) as Parameters<typeof rowInView>[0];
    const cases: [number | null, number | null, number, boolean][] = [
      [0, 800, 0, true],
      [0, 800, 7, true], // 700 to 800
      [0, 800, 8, false],
      [150, 800, 2, true],
      [150, 800, 8, true], // 800 to 900 ends above 950
      [150, 800, 1, false], // its top is above the view
      [150, 800, 9, false], // 900 to 1000 ends below 950
      [null, 800, 0, false], // nothing measured yet: scroll as before
      [0, null, 0, false],
      [0, 0, 0, false],
    ];
    for (const [offset, height, row, want] of cases) expect(rowInView(view(offset, height), row, 100), `${offset} ${height} ${row}`).toBe(want);
  });
  it("scrolls a row into view by the least distance, as the virtualizer's own scroll to an index does", () => {
    const view = (scrollOffset: number | null, height: number) =>
      ({ scrollOffset, scrollRect: { width: 1000, height } }) as Parameters<typeof offsetShowingRow>[0];
    expect(offsetShowingRow(view(500, 800), 2, 100)).toBe(200); // above: its top at the top
    expect(offsetShowingRow(view(500, 800), 14, 100)).toBe(700); // below: its bottom at the bottom
    expect(offsetShowingRow(view(500, 50), 14, 100)).toBe(1400); // taller than the view: its top
    expect(offsetShowingRow(view(null, 800), 14, 100)).toBeNull();
    expect(offsetShowingRow(view(0, 0), 14, 100)).toBeNull();
  });
  it("places each item where findIndex finds it, the first of a key twice", () => {
    const list = ["/a", "/b", "/a", "/c"];
    const places = firstPlaces(list, (p) => p);
    for (const p of ["/a", "/b", "/c", "/none"]) expect(places.get(p) ?? -1).toBe(list.findIndex((q) => q === p));
  });
});
