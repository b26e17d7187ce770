import { describe, expect, it } from "vitest";
import { aiWordsSaved, thumbPx, thumbnailsFor } from "./shootReport";

describe("the report's word on AI", () => {
  const t = { keywords: ["heron"], caption: "", approved: true, written: true };
  it.each<[string, Record<string, object>, boolean]>([
    ["nothing tagged", {}, false],
    ["stars only", { a: { keywords: [], caption: "", approved: false, written: false, rating: 3 } }, false],
    ["suggested, not approved", { a: { ...t, approved: false } }, false],
    ["approved, not saved", { a: { ...t, written: false } }, false],
    ["a failed answer", { a: { ...t, error: "x" } }, false],
    ["keywords saved", { a: t }, true],
    ["a caption saved", { a: { ...t, keywords: [], caption: "A heron." } }, true],
  ])("%s: %s", (_, tags, said) => expect(aiWordsSaved(tags)).toBe(said));
});

describe("the report's thumbnails", () => {
  it.each([[500, 360], [501, 280], [1500, 280], [1501, 220]])("%i files get %i px", (n, px) => expect(thumbPx(n)).toBe(px));

  it("asks in batches of 60, and a failed batch leaves only its own files without one", async () => {
    const asked: [number, number][] = [];
    const paths = Array.from({ length: 130 }, (_, k) => `/m/${k}.jpg`);
    const progress: [number, number][] = [];
    const got = await thumbnailsFor(paths, {
      thumbnails: async (batch, px) => {
        asked.push([batch.length, px]);
        if (batch[0] === "/m/60.jpg") throw new Error("vips failed");
        return batch.map((p) => (p.endsWith("/5.jpg") ? null : `T${p}`));
      },
    }, (done, total) => progress.push([done, total]));
    expect(asked).toEqual([[60, 360], [60, 360], [10, 360]]);
    expect(got[0]).toBe("T/m/0.jpg");
    expect(got[5]).toBeNull();
    expect(got.slice(60, 120).every((t) => t === null)).toBe(true);
    expect(got[120]).toBe("T/m/120.jpg");
    expect(progress).toEqual([[0, 130], [60, 130], [120, 130], [130, 130]]);
  });
});
