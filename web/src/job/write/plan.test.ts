// Which keywords go in and come out, the agency-style caption and the raw kinds.
import { describe, expect, it } from "vitest";
import { datelineCaption, isSidecarCandidate, keywordPlan, otherKeywords, rawKindOf } from "./plan";

describe("keywordPlan", () => {
  const cases: [string, string[], string[], string[], "keep" | "replace", { add: string[]; remove: string[]; ownedAfter: string[] }][] = [
    ["keep: a word from another app is neither re-added nor claimed",
      ["sunset"], ["Sunset", "beach"], [], "keep", { add: ["beach"], remove: [], ownedAfter: ["beach"] }],
    ["keep: a word this program wrote and review removed comes out, the other apps' words stay",
      ["sunset", "beach", "lr-pick"], ["Sunset"], ["beach"], "keep", { add: [], remove: ["beach"], ownedAfter: [] }],
    ["keep: the file's spelling is what is taken out",
      ["Sunset", "BEACH"], ["Sunset"], ["beach"], "keep", { add: [], remove: ["BEACH"], ownedAfter: [] }],
    ["replace: every word not approved comes out",
      ["sunset", "Lightroom pick", "beach"], ["Sunset", "beach"], [], "replace", { add: [], remove: ["Lightroom pick"], ownedAfter: [] }],
    ["replace: each exact spelling of an unwanted word once, blanks ignored",
      ["old", "Old", "old", " "], ["new"], [], "replace", { add: ["new"], remove: ["old", "Old"], ownedAfter: ["new"] }],
    ["repeats and blanks in the wanted list are written once, trimmed",
      [], [" beach ", "Beach", "", "sand"], [], "keep", { add: ["beach", "sand"], remove: [], ownedAfter: ["beach", "sand"] }],
    ["an owned word keeps the spelling it was written with",
      ["Beach"], ["beach", "sand"], ["Beach"], "keep", { add: ["sand"], remove: [], ownedAfter: ["Beach", "sand"] }],
    ["a written word gone from the file is not owned any more",
      ["sand"], ["sand"], ["beach", "sand"], "keep", { add: [], remove: [], ownedAfter: ["sand"] }],
    ["a written word taken out elsewhere and wanted again is added and owned",
      [], ["Beach"], ["beach"], "replace", { add: ["Beach"], remove: [], ownedAfter: ["beach"] }],
  ];
  it.each(cases)("%s", (_what, file, wanted, written, mode, plan) => {
    expect(keywordPlan(file, wanted, written, mode)).toEqual(plan);
  });

  it("a second save of the same words changes nothing", () => {
    const first = keywordPlan(["sunset"], ["Sunset", "beach"], [], "keep");
    const again = keywordPlan(["sunset", ...first.add], ["Sunset", "beach"], first.ownedAfter, "keep");
    expect(again).toEqual({ add: [], remove: [], ownedAfter: ["beach"] });
  });
});

describe("datelineCaption", () => {
  const place = { pin: "Dudaz Estate", namedPlace: null, groupLocation: "", city: "Kiambu", country: "Kenya" };
  it.each([
    ["place and date before the caption", "Pickers sorting cherry.", place, "2026:10:02 09:14:00",
      "Dudaz Estate, Kiambu, Kenya, 2 October 2026. Pickers sorting cherry."],
    ["a caption that already begins with it is left alone", "Dudaz Estate, Kiambu, Kenya, 2 October 2026. Pickers.", place,
      "2026:10:02 09:14:00", "Dudaz Estate, Kiambu, Kenya, 2 October 2026. Pickers."],
    ["repeated parts once, case aside", "Nest.", { pin: "Kiambu", namedPlace: "kiambu", city: "Kiambu", country: " " },
      "2026:01:31 00:00:00", "Kiambu, 31 January 2026. Nest."],
    ["no date, only places", "Nest.", { country: "Kenya" }, null, "Kenya. Nest."],
    ["nothing to prepend", "Nest.", {}, null, "Nest."],
  ])("%s", (_what, caption, where, captured, out) => {
    expect(datelineCaption(caption, where, captured)).toBe(out);
  });
});

describe("raw kinds and sidecars", () => {
  it.each([
    ["/c/A.ARW", "Sony", true, true],
    ["/c/a.sr2", "Sony", true, true],
    ["/c/B.nef", "Nikon", false, true],
    ["/c/c.IIQ", "Phase One", false, true],
    ["/c/d.dng", null, null, true],
    ["/c/e.JPG", null, null, false],
    ["/c/f.tif", null, null, false],
    ["/c/g.HIF", null, null, false],
    ["/c/h.mov", null, null, false],
  ])("%s", (path, maker, tested, sidecar) => {
    const k = rawKindOf(path);
    expect(k?.maker ?? null).toBe(maker);
    expect(k?.tested ?? null).toBe(tested);
    expect(isSidecarCandidate(path)).toBe(sidecar);
  });
});

it("other keywords are neither approved nor ours, case aside", () => {
  expect(otherKeywords(["Sunset", "lr-pick", "Beach", "LR-PICK"], ["sunset"], ["beach"])).toEqual(["lr-pick"]);
});
