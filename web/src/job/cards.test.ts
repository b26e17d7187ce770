import { describe, expect, it } from "vitest";
import { canTag, keySourceLine, keywordsAction, locationActions, offeredDays, tagCounts, type JobCounts } from "./overview";
import { copyChoiceOf, copySetupText, presetBrings, withPreset } from "./credits";
import { clipOf, type MediaRecord } from "./records";

const still = (path: string, captured = "2026:05:01 10:00:00") =>
  ({ path, fileName: path, make: "", model: "", serial: "", captured, lat: null, lon: null, keywords: [], caption: null,
    hasBackup: false, tzOffset: null }) as MediaRecord;

describe("the keywords card", () => {
  it("counts tag records: failures apart, saved only for stills, files left out not at all", () => {
    const files = [still("/a"), still("/b"), still("/c"), clipOf({ path: "/v.mov", fileName: "v.mov", make: "", model: "", serial: "", captured: null, lat: null, lon: null })];
    const tags = {
      "/a": { approved: true, written: true },
      "/b": { error: "quota", approved: true },
      "/v.mov": { approved: true, written: true },
      "/gone": { approved: true, written: true },
    };
    expect(tagCounts(files, tags)).toEqual({ tagged: 2, failed: 1, approved: 2, saved: 1 });
  });

  it.each([
    // previewed, tagged, approved, saved, can tag → button
    [0, 0, 0, 0, true, "See previews", 5],
    [10, 4, 0, 0, true, "Tag 6 files", 6],
    [10, 10, 7, 0, true, "Review 3 files", 6],
    [10, 10, 10, 8, true, "Save 2 files", 7],
    [10, 10, 10, 10, true, "Open", 6],
    [10, 0, 0, 0, false, "Set up a Gemini key", undefined],
  ])("%i previews, %i tagged, %i approved, %i saved, can tag %s: %s", (p, tagged, approved, saved, can, label, step) => {
    const a = keywordsAction(p, { tagged, approved, saved, failed: 0 }, can);
    expect([a.label, a.step]).toEqual([label, step]);
  });

  it.each([
    // source, key saved, engine, prompt blank → can tag
    ["auto", true, false, false, true],
    ["auto", true, false, true, false],
    ["auto", false, true, true, true],
    ["auto", false, false, false, false],
    ["both", true, false, false, false],
    ["local", false, true, true, true],
  ] as const)("source %s, key %s, engine %s, blank instructions %s", (src, key, engine, blank, want) => {
    expect(canTag(src, key, engine, blank)).toBe(want);
  });

  it("says where keywords come from", () => {
    expect(keySourceLine("both", true, "", true).text).toBe("Gemini key: saved, plus keywords on this computer");
    expect(keySourceLine("auto", false, "", true)).toEqual({ text: "Keywords found on this computer; a Gemini key adds captions", warn: false });
    expect(keySourceLine("auto", false, "", false)).toEqual({ text: "No Gemini key yet", warn: true });
  });
});

describe("the location card", () => {
  const counts = (o: Partial<JobCounts>): JobCounts =>
    ({ stills: 5, clips: 0, inFile: 0, pending: 0, placedClips: 0, unplaced: 0, previewed: 0, stillsWithPreview: 0, ...o });
  it.each([
    [false, 2, { unplaced: 3 }, ["Add a track", "Pin by hand"]],
    [true, 2, { pending: 3 }, ["Set camera clocks"]],
    [true, 0, { pending: 1, unplaced: 2 }, ["Save 1 position"]],
    [true, 0, { unplaced: 2 }, ["Pin the rest by hand"]],
    [false, 0, {}, ["Check the map"]],
  ])("track %s, %i cameras without a clock, %o", (track, clocks, c, want) => {
    expect(locationActions(track, clocks, counts(c)).map((a) => a.label)).toEqual(want);
  });
});

describe("companion-app days against the shoot", () => {
  const days = ["2026-04-28", "2026-04-29", "2026-04-30", "2026-05-02", "2026-05-04", "2026-05-05", "2026-05-06"].map((day) => ({ day, path: `/d/${day}` }));
  it("offers from the day before the first file day to the day after the last, next to a file day", () => {
    const files = [still("/a", "2026:04:30 09:00:00"), still("/b", "2026:05:05 09:00:00")];
    expect(offeredDays(days, files, []).map((d) => d.day)).toEqual(["2026-04-29", "2026-04-30", "2026-05-04", "2026-05-05", "2026-05-06"]);
  });
  it("a camera clock at zero offers nothing of its own and breaks nothing", () => {
    const files = [still("/a", "0000:00:00 00:00:00"), still("/b", "2026:05:01 09:00:00")];
    expect(offeredDays(days, files, []).map((d) => d.day)).toEqual(["2026-04-30", "2026-05-02"]);
    expect(offeredDays(days, [still("/a", "0000:00:00 00:00:00")], [])).toEqual([]);
  });
});

describe("set-up answers", () => {
  it("lays a client preset in: its crew joins by name, the job's own photographers win", () => {
    const s = { client: "", crew: [{ name: "Ana", role: "Sound" }], cameraCredit: { "Sony A1": "Ben", "Sony A7": " " } };
    const got = withPreset(s, { name: "Ruzi", crew: [{ name: "ana", role: "Photographer" }, { name: "Caro", role: "Assistant" }],
      cameraCredit: { "Sony A1": "Dee", "Sony A7": "Eve" } });
    expect(got).toEqual({ client: "Ruzi", crew: [{ name: "Ana", role: "Sound" }, { name: "Caro", role: "Assistant" }],
      cameraCredit: { "Sony A1": "Ben", "Sony A7": "Eve" } });
    expect(presetBrings({ name: "Ruzi", credits: { creator: "Dee" }, keywords: ["coffee"], places: [{ name: "Camp" }] }))
      .toBe('The "Ruzi" preset brings credits, 1 keyword for every file, 1 named place.');
  });

  it("asks how cards are copied until a known choice is stored; another tool keeps its name only", () => {
    expect([copyChoiceOf(null), copyChoiceOf({ choice: "hedge" }), copyChoiceOf({ choice: "later" })]).toEqual([null, null, "later"]);
    const at = new Date("2026-05-01T10:00:00Z");
    expect(copySetupText({ preview: true }, "other", " Codex ", at)).toEqual({ choice: "other", otherName: "Codex", preview: true, at: at.toISOString() });
    expect(Object.keys(copySetupText(null, "manual", "Codex", at))).toEqual(["choice", "preview", "at"]);
  });
});
