import { describe, expect, it } from "vitest";
import { fileUtc } from "./time";
import { cameraOffset, positionOf, trackMatch, typedTime, type ClockSetting } from "./track";

const pts = [
  { t: 1000, lat: 0, lon: 179 },
  { t: 1100, lat: 1, lon: -179 },
  { t: 5000, lat: 5, lon: 10 },
];

describe("track match", () => {
  it.each([
    ["before the first, within the gap", 900, 200, { lat: 0, lon: 179, gap: 100 }],
    ["before the first, too far", 700, 200, null],
    ["after the last, within the gap", 5100, 200, { lat: 5, lon: 10, gap: 100 }],
    ["between, interpolated across the date line", 1050, 200, { lat: 0.5, lon: 180 - 360, gap: 50 }],
    ["points too far apart: the nearer one", 1200, 200, { lat: 1, lon: -179, gap: 100 }],
    ["points too far apart and both too far", 3000, 200, null],
  ])("%s", (_, t, gap, want) => {
    const m = trackMatch(pts, t as number, gap as number);
    if (want === null) expect(m).toBeNull();
    else expect(m).toEqual(expect.objectContaining({ lat: (want as { lat: number }).lat, gap: (want as { gap: number }).gap }));
    if (want && m) expect(Math.abs(Math.abs(m.lon) - Math.abs((want as { lon: number }).lon))).toBeLessThan(1e-9);
  });
  it("has nothing to match without points", () => {
    expect(trackMatch([], 0, 1e9)).toBeNull();
  });
});

describe("camera offsets", () => {
  const clock = (o: Partial<ClockSetting>): ClockSetting => ({
    mode: "photo", clockPhoto: { captured: "2026:10:02 12:04:00" }, garminDate: "2026-10-02", garminTime: "12:02",
    garminZone: "+03:00", cameraZone: "+03:00", clipSeconds: "0", ...o,
  });
  it.each([
    ["a clock photo two minutes fast on +03:00", clock({}), -(3 * 3600 + 120)],
    ["the same read from a clip 10 s in", clock({ clockPhoto: { captured: "2026:10:02 12:04:00", kind: "video" }, clipSeconds: "10" }), -(3 * 3600 + 130)],
    ["zone mode +03:00", clock({ mode: "zone" }), -3 * 3600],
    ["no typed time", clock({ garminTime: "" }), null],
    ["an unreadable zone", clock({ mode: "zone", cameraZone: "Kenya" }), null],
    ["12:02 pm typed", clock({ garminTime: "12.02 p.m." }), -(3 * 3600 + 120)],
  ])("%s", (_, c, want) => {
    expect(cameraOffset(c as ClockSetting)).toBe(want);
  });
  it.each([["9", "09:00:00"], ["9.05", "09:05:00"], ["12 am", "00:00:00"], ["1:02:03pm", "13:02:03"], ["25", null], ["13 pm", null]])(
    "typed time %s", (text, want) => {
      expect(typedTime(text)).toBe(want);
    });
});

describe("file positions", () => {
  it("places a clip at the middle of its length and needs a camera offset", () => {
    const t = Date.UTC(2026, 4, 1, 10) / 1000;
    expect(fileUtc({ captured: "2026:05:01 10:00:00", kind: "video", durationSec: 60 }, -3600)).toBe(t + 30 - 3600);
    expect(fileUtc({ captured: "2026:05:01 10:00:00" }, null)).toBeNull();
  });
  it("takes its own position, then its pin's, then for clips only the track", () => {
    const pin = () => ({ lat: 2, lon: 2 });
    const none = () => undefined;
    const match = () => ({ lat: 3, lon: 3, gap: 0 });
    expect(positionOf({ path: "/a", lat: 1, lon: 1 }, pin, match)).toEqual({ lat: 1, lon: 1 });
    expect(positionOf({ path: "/a", lat: null, lon: null }, pin, match)).toEqual({ lat: 2, lon: 2 });
    expect(positionOf({ path: "/a", lat: null, lon: null }, none, match)).toBeNull();
    expect(positionOf({ path: "/a", lat: null, lon: null, kind: "video" }, none, match)).toEqual({ lat: 3, lon: 3 });
  });
});
