import { describe, expect, it } from "vitest";
import { exportClipOf, type ClipWorld, type SourceClip } from "./exportClip";

const source: SourceClip = {
  path: "/c/A001C007.MXF", fileName: "A001C007.MXF", make: "Sony", model: "FX6", serial: "42", captured: "2025:10:02 09:00:00",
  timecode: "10:00:00:00", frames: 250, fpsNum: 25, fpsDen: 1, width: 1920, height: 1080, hasAudio: true, audioChannels: 2,
  audioRate: 48000, reel: "A001", scene: "3", take: "1", circled: false,
};

const world = (over: Partial<ClipWorld> = {}): ClipWorld => ({
  camera: () => "Sony FX6 (body 42)", position: () => ({ lat: -1.2, lon: 36.8 }),
  places: () => ({ country: "Kenya", countryCode: "KE", region: "Kiambu", area: "Ruiru", location: "Dudaz" }),
  tag: () => ({ keywords: ["Coffee", " ", "harvest"], caption: "Pickers.", rating: 2 }), stars: () => 5, persons: () => ["Wanjiru", "coffee"],
  creator: () => "Ann", credits: { copyright: "© {year} {photographer}", credit: "{photographer} / Agency", job: " K-12 " },
  utcSeconds: () => Date.UTC(2025, 9, 2, 6, 0, 0) / 1000, transcript: () => null, checksum: () => "xxh64 ab12",
  logDetails: () => ({ scene: "12B", notes: "boom in", keywords: ["HARVEST", "dawn"] }), shots: () => undefined,
  releases: () => undefined, fieldLog: () => ({ good: false, notes: ["Sighting: hornbill"] }), now: new Date(Date.UTC(2026, 0, 1)),
  ...over,
});

describe("the export record of a clip", () => {
  it("gathers keywords, notes, credits and log details by the job's rules", () => {
    const c = exportClipOf(source, world());
    expect(c.keywords).toEqual(["Coffee", "harvest", "dawn", "Wanjiru"]);
    expect(c.notes).toBe("Sighting: hornbill | boom in");
    expect([c.copyright, c.credit, c.job]).toEqual(["© 2025 Ann", "Ann / Agency", "K-12"]);
    expect([c.scene, c.take, c.reel, c.checksum]).toEqual(["12B", "1", "A001", "xxh64 ab12"]);
    expect(c.utc).toBe("2025-10-02 06:00:00 UTC");
    expect(c.rating).toBe(2);
  });

  it.each([
    ["the tag's stars", {}, 2],
    ["the picker's stars without a tag rating", { tag: () => ({}) }, 5],
    ["a good field-log entry", { fieldLog: () => ({ good: true, notes: [] }) }, 4],
    ["a circled take from the log", { logDetails: () => ({ circled: true }) }, 4],
    ["a circled take, but 5 stars", { logDetails: () => ({ circled: true }), tag: () => ({ rating: 5 }) }, 5],
  ])("rates by %s", (_why, over, want) => {
    expect(exportClipOf(source, world(over as Partial<ClipWorld>)).rating).toBe(want);
  });

  it("assumes 25 fps for a clip without a readable rate and says so", () => {
    const c = exportClipOf({ ...source, fpsNum: 0, fpsDen: 0 }, world({ utcSeconds: () => null }));
    expect([c.fpsNum, c.fpsDen, c.noRate, c.utc]).toEqual([25, 1, true, ""]);
  });

  it("takes the current year for a copyright when the clip has no capture time", () => {
    expect(exportClipOf({ ...source, captured: null }, world()).copyright).toBe("© 2026 Ann");
  });
});
