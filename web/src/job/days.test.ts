import { describe, expect, it } from "vitest";
import { cameraGroups } from "./cameras";
import { dayAndMonth, dayOf, dayRows, cameraDayRows, pointsByDay } from "./days";
import type { MediaRecord } from "./lists";
import { jobLists } from "./lists";
import { SCANS, scan, still } from "./records.fixture";

describe("days", () => {
  it("gives each capture text its day, whatever came before it", () => {
    // In turn, so a day remembered from the text before would show as a wrong answer.
    const cases: [string | null | undefined, string][] = [
      ["2026:05:01 10:00:00", "2026-05-01"], ["2026:05:01 23:59:59", "2026-05-01"], ["2026:05:02 00:00:00", "2026-05-02"],
      ["2026:05:01 10:00:00", "2026-05-01"], ["2026-05-01 10:00:00", "2026-05-01"], ["2026:05", "2026-05"],
      ["2026:05:01", "2026-05-01"], ["2026:05:0", "2026-05-0"], [null, ""], [undefined, ""], ["", ""], ["2026:05:01", "2026-05-01"],
    ];
    expect(cases.map(([t]) => dayOf(t))).toEqual(cases.map(([, want]) => want));
  });

  it("writes a day as day and short month", () => {
    expect(["2026-05-02", "2026-12-31", "2026-01-09"].map(dayAndMonth)).toEqual(["2 May", "31 Dec", "9 Jan"]);
  });
});

describe("day rows", () => {
  it("counts each day's files by what places them, no date first", () => {
    const files = [
      still("/1", { captured: null }), still("/2", { lat: 1, lon: 1 }), still("/3"), still("/4", { captured: "2026:04:30 10:00:00" }),
    ] as MediaRecord[];
    const rows = dayRows(files, () => "Z 8", (f) => f.path === "/3");
    expect(rows.map((r) => [r.day, r.files, r.ownGps, r.placed, r.none])).toEqual([
      ["", 1, 0, 0, 1], ["2026-04-30", 1, 0, 0, 1], ["2026-05-01", 2, 1, 1, 0],
    ]);
    const byCamera = cameraDayRows(cameraGroups([...files, still("/5", { model: "Z 9" })] as MediaRecord[], {}), (f) => f.path === "/3");
    expect(byCamera.map((r) => [r.day, r.files, r.ownGps, r.placed, r.none, r.cameras])).toEqual([
      ["", 1, 0, 0, 1, { "Nikon Z 8": 1 }], ["2026-04-30", 1, 0, 0, 1, { "Nikon Z 8": 1 }],
      ["2026-05-01", 3, 1, 1, 1, { "Nikon Z 8": 2, "Nikon Z 9": 1 }],
    ]);
  });

  it("from the camera groups, the same rows as from the files with each file's group label", () => {
    const files = [
      still("/1", { captured: "2026:05:02 10:00:00" }), still("/2", { model: "Z 9", captured: "2026:05:01 10:00:00" }),
      still("/3", { lat: 1, lon: 2, captured: "2026:05:02 11:00:00" }), still("/4", { model: "Z 9", captured: "2026:05:02 09:00:00" }),
      still("/5", { captured: null }),
    ] as MediaRecord[];
    const groups = cameraGroups(files, { "Nikon Z 8": ["2026-05-02"] });
    const labelOf = (f: MediaRecord) => groups.find((g) => g.files.includes(f))!.label;
    const placed = (f: MediaRecord) => f.path === "/4";
    expect(cameraDayRows(groups, placed)).toEqual(dayRows(files, labelOf, placed));
  });

  it("counts the track points of each UTC day as the day by day table shows them", () => {
    // Midnight, a fraction of a second before it, before 1970, a point out of order and one without a time.
    const at = (iso: string) => Date.parse(iso) / 1000;
    const points = [
      at("1969-12-31T23:00:00Z"), at("2026-05-01T00:00:00Z"), at("2026-05-01T23:59:59.5Z"), at("2026-05-02T00:00:00Z"),
      at("2026-05-01T12:00:00Z"), NaN, at("2026-05-02T10:00:00Z"),
    ].map((t) => ({ t }));
    const plain = (day: string) => points.filter((p) => Number.isFinite(p.t) && new Date(p.t * 1000).toISOString().slice(0, 10) === day).length;
    const counted = pointsByDay(points);
    expect([...counted]).toEqual([["1969-12-31", 1], ["2026-05-01", 3], ["2026-05-02", 2]]);
    for (const [day] of counted) expect(counted.get(day)).toBe(plain(day));
  });

  it.each(SCANS)("counts the camera groups' days as the files' own: %s", (_, seed, count, times) => {
    const { photos, clips, excluded } = scan(seed, count, times);
    const { files } = jobLists(photos, clips, excluded);
    const groups = cameraGroups(files, { "Nikon Z 8 #A": ["2026-01-01"] });
    const labels = new Map(groups.flatMap((g) => g.files.map((f) => [f, g.label] as const)));
    const placed = (f: MediaRecord) => f.path.length % 3 === 0;
    expect(cameraDayRows(groups, placed)).toEqual(dayRows(files, (f) => labels.get(f)!, placed));
  });
});
