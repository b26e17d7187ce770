import { describe, expect, it } from "vitest";
import { cameraGroups, cameraKey, cameraLabel } from "./cameras";
import type { MediaRecord } from "./lists";
import { still } from "./records.fixture";

describe("camera groups", () => {
  it.each([
    ["make not in the model", { make: "Nikon", model: "Z 8" }, "Nikon Z 8"],
    ["make's first word in the model", { make: "Canon Inc.", model: "Canon EOS R5" }, "Canon EOS R5"],
    ["serial", { make: "Sony", model: "Sony A1", serial: "123" }, "Sony A1 (body 123)"],
    ["nothing known", { make: "", model: "" }, "Unknown camera"],
  ])("label: %s", (_, f, want) => {
    expect(cameraLabel(f)).toBe(want);
  });

  it("joins serial-less files only to the one serial body of their model", () => {
    const one = cameraGroups([still("/1", { serial: "A" }), still("/2", { serial: "A" }), still("/3")] as MediaRecord[], {});
    expect(one.map((g) => [g.key, g.files.length])).toEqual([["Nikon Z 8 #A", 3]]);
    const two = cameraGroups([still("/1", { serial: "A" }), still("/2", { serial: "B" }), still("/3")] as MediaRecord[], {});
    expect(two.map((g) => g.key).sort()).toEqual(["Nikon Z 8", "Nikon Z 8 #A", "Nikon Z 8 #B"]);
  });

  it("puts the joined files after the body's own, each in the order they came", () => {
    const files = [still("/3"), still("/1", { serial: "A" }), still("/4"), still("/2", { serial: "A" })] as MediaRecord[];
    expect(cameraGroups(files, {}).map((g) => g.files.map((f) => f.path))).toEqual([["/1", "/2", "/3", "/4"]]);
  });

  it("starts a group wherever the camera changes, even back to one seen before", () => {
    // Files of two bodies taking turns, and one whose make alone differs: each lands in its own camera's group.
    const files = [
      still("/1", { serial: "A" }), still("/2", { serial: "B" }), still("/3", { serial: "A" }),
      still("/4", { serial: "A", make: "Nikon Corp" }), still("/5", { serial: "B" }), still("/6", { serial: "A" }),
    ] as MediaRecord[];
    expect(cameraGroups(files, {}).map((g) => [g.key, g.files.map((f) => f.path)])).toEqual([
      ["Nikon Z 8 #A", ["/1", "/3", "/6"]], ["Nikon Z 8 #B", ["/2", "/5"]], ["Nikon Corp Z 8 #A", ["/4"]],
    ]);
    expect(files.map((f) => cameraKey(f))).toContain("Nikon Corp Z 8 #A");
  });

  it("splits at clock-split days, drops empty parts, orders by size and colours in turn", () => {
    const files = [
      still("/1", { captured: "2026:05:01 10:00:00" }),
      still("/2", { captured: "2026:05:03 10:00:00" }),
      still("/3", { captured: "2026:05:03 11:00:00" }),
      still("/4", { make: "Sony", model: "A1" }),
    ] as MediaRecord[];
    const g = cameraGroups(files, { "Nikon Z 8": ["2026-05-02"] });
    expect(g.map((x) => [x.key, x.label, x.files.length, x.colour])).toEqual([
      ["Nikon Z 8 @2026-05-02", "Nikon Z 8, from 2 May", 2, "#1F6FB2"],
      ["Nikon Z 8", "Nikon Z 8, before 2 May", 1, "#D98E04"],
      ["Sony A1", "Sony A1", 1, "#7A4FC4"],
    ]);
    expect(cameraGroups(files, { "Nikon Z 8": ["2026-04-01"] }).map((x) => x.key)).not.toContain("Nikon Z 8");
    const onTheDay = cameraGroups([...files, still("/5", { captured: "2026:05:02 00:00:00" })], { "Nikon Z 8": ["2026-05-03", "2026-05-02"] });
    expect(onTheDay.map((x) => [x.key, x.files.map((f) => f.path)])).toEqual([
      ["Nikon Z 8 @2026-05-03", ["/2", "/3"]], ["Nikon Z 8", ["/1"]], ["Nikon Z 8 @2026-05-02", ["/5"]], ["Sony A1", ["/4"]],
    ]);
  });

  it("joins a hundred thousand serial-less files to their body", () => {
    const one = still("/n") as MediaRecord;
    const files = [still("/s", { serial: "A" }) as MediaRecord];
    for (let i = 0; i < 200_000; i++) files.push(one);
    const g = cameraGroups(files, {});
    expect(g.map((x) => [x.key, x.files.length])).toEqual([["Nikon Z 8 #A", 200_001]]);
  }, 20_000);
});
