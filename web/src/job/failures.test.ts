import { describe, expect, it } from "vitest";
import { failureLines, pairQuestion, withFailures } from "./failures";

const f = (path: string, message = "Locked") => ({ path, message });

describe("failure lists", () => {
  it("a run over all files replaces the step's list; a retry replaces only its files", () => {
    const start = { 3: [f("/a"), f("/b")], 7: [f("/k")] };
    expect(withFailures(start, 3, [f("/c")], null)).toEqual({ 3: [f("/c")], 7: [f("/k")] });
    expect(withFailures(start, 3, [f("/b", "Gone")], ["/b"])).toEqual({ 3: [f("/a"), f("/b", "Gone")], 7: [f("/k")] });
    expect(withFailures(start, 3, [], ["/a", "/b"])).toEqual({ 7: [f("/k")] });
    expect(start[3]).toHaveLength(2);
  });

  it("logs the first twenty and counts the rest", () => {
    const many = Array.from({ length: 23 }, (_, i) => f(`/x/${i}.NEF`));
    const lines = failureLines(many, (p) => p.split("/").pop()!);
    expect(lines).toHaveLength(21);
    expect(lines[19]).toBe("19.NEF: Locked");
    expect(lines[20]).toBe("…and 3 more files failed. They're listed on the step.");
    expect(failureLines(many.slice(0, 20), (p) => p)).toHaveLength(20);
  });
});

describe("asking the photo pairing about twins", () => {
  it("sends the twins and the stills of the same name only, never clips", () => {
    const files = [
      { path: "/c/IMG_1.CR3", serial: "S", captured: "t" },
      { path: "/c/IMG_1.JPG", serial: "S", captured: "t" },
      { path: "/c/IMG_2.CR3", serial: "S", captured: "t" },
      { path: "/c/img_1.mov", kind: "video", captured: "t" },
    ];
    expect(pairQuestion(files, ["/c/IMG_1.JPG"]).map((r) => r.path)).toEqual(["/c/IMG_1.CR3", "/c/IMG_1.JPG"]);
  });
});
