// What a clip's analysis adds: keywords from movements and labels, the flags, and the shot list.
import { describe, expect, it } from "vitest";
import { fromAnalysis } from "./shots";

describe("shot lists", () => {
  it("makes keywords and a shot list from an analysis", () => {
    const got = fromAnalysis({
      highFrameRate: true, clipped: true,
      shots: [
        { start: 0, end: 4.256, motion: "pan left", labels: [["coffee plant", 0.9], ["picker", 0.8], ["hat", 0.5], ["sky", 0.4], ["cloud", 0.3]] },
        { start: 4.256, end: 9.999 },
      ],
    });
    expect(got.keywords).toEqual(["pan left", "coffee", "picker", "hat", "sky", "cloud", "high frame rate", "clipped sound"]);
    expect(got.shots).toEqual([
      { start: 0, end: 4.26, text: "pan left · coffee plant, picker, hat, sky" },
      { start: 4.26, end: 10, text: "shot" },
    ]);
  });
});
