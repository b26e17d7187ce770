import { describe, expect, it } from "vitest";
import { cardOf, clipLength, dayKm, dayLocation, fieldLogText, reportDay, travelText } from "./files";
import { listsName } from "../exportClip";

describe("a file's report fields", () => {
  it.each([
    [["", "media", "A001", "DCIM", "100CANON", "IMG_1.JPG"], "A001"],
    [["", "media", "FX3_01", "PRIVATE", "M4ROOT", "CLIP", "C0001.MP4"], "M4ROOT"],
    [["", "media", "Card7", "private", "AVCHD", "BDMV", "STREAM", "0001.MTS"], "private"],
    [["DCIM", "100", "a.jpg"], "100"],
    [["", "shoots", "day1", "a.jpg"], "day1"],
  ])("%j is from card %s", (parts, want) => {
    expect(cardOf(parts)).toBe(want);
  });
  it.each([[5, "0:05"], [65.4, "1:05"], [3725, "1:02:05"]])("%s s lasts %s", (s, want) => expect(clipLength(s)).toBe(want));
  it("days and names", () => {
    expect(reportDay("2026:07:01 10:00:00")).toBe("2026-07-01");
    expect(reportDay(null)).toBe("No date");
    expect(listsName("Côte d'Azur / Day 1")).toBe("Cte dAzur  Day 1");
    expect(listsName("ÆØÅ")).toBe("Mavikord");
    expect(fieldLogText("09:10", "good", "")).toBe("09:10 ★ Good take");
    expect(fieldLogText("09:10", "card", "A002")).toBe("09:10 Card: A002");
    expect(fieldLogText("09:10", "sighting", "Eagle")).toBe("09:10 Sighting: Eagle");
  });
});

describe("a day's lines", () => {
  it("takes the 0.05-degree cell with most files and its mean", () => {
    const items = [[10.0, 20.0, "a"], [10.001, 20.001, "b"], [10.5, 20.5, "c"], [10.002, 20.002, "d"]].map(([lat, lon, item]) => ({ lat: lat as number, lon: lon as number, item }));
    const d = dayLocation(items)!;
    expect(d.first).toBe("a");
    expect(d.lat).toBeCloseTo(10.001, 6);
    expect(dayLocation([])).toBeNull();
  });
  it.each([
    [0.05, [], ""],
    [3.44, [], "3.4 km on the recorded track"],
    [12.6, [900], "13 km on the recorded track, including a gap with no GPS (15m) counted as a straight line"],
    [12.6, [900, 4500], "13 km on the recorded track, including 2 gaps with no GPS (15m, 1h 15m) counted as a straight line"],
  ])("%s km with gaps %j", (km, gaps, want) => expect(travelText(km, gaps)).toBe(want));
  it("prefers the longest own track of the crew", () => {
    const line = (n: number, step: number) => Array.from({ length: n }, (_, k) => ({ t: k * 60, lat: 50 + k * step, lon: 0 }));
    expect(dayKm([line(3, 0.01), line(1, 0.1)], line(5, 0.1))).toBeCloseTo(2.22, 1);
    expect(dayKm([], line(2, 0.01))).toBeCloseTo(1.11, 1);
    expect(dayKm([], line(1, 0.01))).toBeNull();
  });
});
