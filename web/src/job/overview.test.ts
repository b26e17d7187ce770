import { describe, expect, it } from "vitest";
import { logsOf, nextUp, offeredDays, starsOf, suggestions, type SuggestionFacts } from "./overview";
import { cameraSeconds, logUtc, zoneSeconds } from "./location/time";
import { clipOf, type MediaRecord } from "./records";

const facts = (o: Partial<SuggestionFacts>): SuggestionFacts => ({
  showsStills: true, showsVideo: false, stillsWithPreview: 0, inUse: () => false, clipsWithSoundUntranscribed: 0,
  geminiKey: false, clips: 0, locationOn: false, hasTrack: true, fieldLogs: 0, ...o,
});

describe("suggestions", () => {
  it.each([
    [29, false, []],
    [30, false, ["pick"]],
    [30, true, []],
  ])("%i stills with previews, picking in use %s", (n, inUse, want) => {
    expect(suggestions(facts({ stillsWithPreview: n as number, inUse: () => inUse as boolean })).map((s) => s.feature)).toEqual(want);
  });

  it("keeps the first three in order", () => {
    const all = facts({ stillsWithPreview: 40, showsVideo: true, clipsWithSoundUntranscribed: 1, geminiKey: true, clips: 2,
      locationOn: true, hasTrack: false });
    expect(suggestions(all).map((s) => s.feature)).toEqual(["pick", "speech", "logs"]);
    expect(suggestions(all)[1].text).toMatch(/^1 clip has sound/);
  });
});

describe("next up", () => {
  it("is the first shown step after the files that still has work", () => {
    const tones: Record<number, string> = { 1: "done", 2: "na", 5: "todo", 6: "partial" };
    expect(nextUp([0, 1, 2, 5, 6], (s) => tones[s] ?? "todo")).toBe(5);
    expect(nextUp([0, 1, 2], (s) => tones[s] ?? "todo")).toBeNull();
  });
});

const at = (captured: string, o: Partial<MediaRecord> = {}) =>
  ({ path: `/p/${captured}`, fileName: "x", make: "", model: "", serial: "", captured, lat: null, lon: null, keywords: [],
    caption: null, hasBackup: false, tzOffset: null, ...o }) as MediaRecord;

describe("companion-app days", () => {
  it("offers the days on and next to a file day whose track isn't in the job", () => {
    const days = ["2026-04-29", "2026-04-30", "2026-05-01", "2026-05-02", "2026-05-03"].map((day) => ({ day, path: `/d/${day}.gpx` }));
    const got = offeredDays(days, [at("2026:05:01 10:00:00")], ["/d/2026-05-02.gpx"]);
    expect(got.map((d) => d.day)).toEqual(["2026-04-30", "2026-05-01"]);
  });
});

describe("file times", () => {
  it.each([
    ["2026:05:01 10:00:00", Date.UTC(2026, 4, 1, 10) / 1000],
    ["2026-05-01 10:00:00", Date.UTC(2026, 4, 1, 10) / 1000],
    ["2026:13:01 10:00:00", null],
    ["1899:12:31 10:00:00", null],
    ["2026:05:01T10:00:00+02:00", Date.UTC(2026, 4, 1, 10) / 1000],
    ["", null],
  ])("camera time %s", (text, want) => {
    expect(cameraSeconds(text)).toBe(want);
  });
  it.each([["+02:00", 7200], ["-05:30", -19800], ["3", 10800], ["+0530", 19800], ["+15:00", null], ["Z", null], [null, null]])("zone %s", (z, want) => {
    expect(zoneSeconds(z as string | null)).toBe(want);
  });
  it("log times use the file's own zone over the camera offset", () => {
    const t = Date.UTC(2026, 4, 1, 10) / 1000;
    expect(logUtc({ captured: "2026:05:01 10:00:00", tzOffset: "+02:00" }, 60)).toBe(t - 7200);
    expect(logUtc({ captured: "2026:05:01 10:00:00", tzOffset: null }, 60)).toBe(t + 60);
    expect(logUtc({ captured: "2026:05:01 10:00:00", tzOffset: null }, null)).toBeNull();
  });
});

describe("log entries and stars", () => {
  const t = 1_000_000;
  const logs = [
    { t: (t - 21) * 1000, kind: "note", text: "too early" },
    { t: (t - 20) * 1000, kind: "note", text: "edge" },
    { t: (t + 10) * 1000, kind: "sighting", text: "leopard" },
    { t: t * 1000, kind: "card", text: "card change" },
    { t: (t + 20) * 1000, kind: "good", text: "" },
    { t: (t + 65) * 1000, kind: "note", text: "after the clip" },
    { t: (t + 66) * 1000, kind: "note", text: "too late" },
  ];
  it("a still takes entries within 20 s; cards are ignored", () => {
    expect(logsOf(at("x"), t, logs)).toEqual({ good: true, notes: ["edge", "Sighting: leopard"] });
  });
  it("a clip takes entries from 5 s before its start to 5 s after its end", () => {
    const clip = clipOf({ path: "/c", fileName: "c", make: "", model: "", serial: "", captured: "x", lat: null, lon: null, durationSec: 60 });
    expect(logsOf(clip, t, logs).notes).toEqual(["Sighting: leopard", "after the clip"]);
    expect(logsOf(clip, null, logs)).toEqual({ good: false, notes: [] });
  });
  it.each([
    [undefined, undefined, false, false, 0],
    [undefined, 3, false, false, 3],
    [2, 5, false, false, 2],
    [2, undefined, true, false, 4],
    [5, undefined, false, true, 5],
  ])("rating %s pick %s good %s circled %s", (r, p, g, c, want) => {
    expect(starsOf(r, p, g, c)).toBe(want);
  });
});
