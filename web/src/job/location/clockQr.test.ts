import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import jpeg from "jpeg-js";
import { clockPicture, findClockCode, resample, type Picture } from "./clockQr";

const load = (name: string): Picture => {
  const img = jpeg.decode(readFileSync(new URL(`./fixtures/${name}`, import.meta.url)), { useTArray: true });
  return { data: new Uint8ClampedArray(img.data), width: img.width, height: img.height };
};
const negative = (p: Picture): Picture => ({ ...p, data: p.data.map((v, i) => (i % 4 === 3 ? v : 255 - v)) });

describe("the clock QR in a photo", () => {
  const big = load("clock-photo.jpg");
  const small = load("clock-small.jpg");
  it.each([
    ["dark on light", big, { zone: "+03:00", date: "2026-10-03", time: "08:02:03" }],
    ["light on dark", negative(big), { zone: "+03:00", date: "2026-10-03", time: "08:02:03" }],
    ["a small code only the enlarged centre shows", small, { zone: "-09:30", date: "2026-10-02", time: "19:32:03" }],
  ])("%s", (_, pic, want) => expect(findClockCode(pic)).toEqual(want));
  it("finds nothing in a photo without a code", () => {
    const blank = { width: 400, height: 300, data: new Uint8ClampedArray(400 * 300 * 4).fill(128) };
    expect(findClockCode(blank)).toBeNull();
  });
  it("keeps the long side within 1600 pixels", () => {
    const p = resample(big, 0.2, 0.2, 0.8, 0.8, 2);
    expect([p.width, p.height]).toEqual([1600, 1200]);
  });
});

describe("the picture a clock code is read from", () => {
  type Call = [string, ...unknown[]];
  const deps = (o: { preview?: string; outDir?: string; made?: "ok" | "error" | "throws" }) => {
    const calls: Call[] = [];
    const kept: string[] = [];
    return {
      calls, kept,
      deps: {
        previewOf: () => o.preview,
        outDir: o.outDir ?? "", maxPx: 2048,
        extractPreviews: async (raws: string[], outDir: string, maxPx: number) => {
          calls.push(["extract_previews", raws, outDir, maxPx]);
          if (o.made === "throws") throw "The previews folder can't be written.";
          return raws.map((raw) => (o.made === "error"
            ? { raw, result: null, error: "No preview was made." }
            : { raw, result: { raw, preview: "/pv/A004.jpg", method: "embedded" as const, width: 2048, height: 1365 }, error: null }));
        },
        thumbnails: async (paths: string[], px: number) => {
          calls.push(["thumbnails", paths, px]);
          return ["BASE64"];
        },
        keep: (r: { preview: string }) => void kept.push(r.preview),
      },
    };
  };
  it.each([
    ["a raw without a preview: one is made and read", { outDir: "/pv", made: "ok" as const },
      [["extract_previews", ["/s/A004.ARW"], "/pv", 2048], ["thumbnails", ["/pv/A004.jpg"], 2000]], ["/pv/A004.jpg"]],
    ["a still whose preview exists: read at once", { preview: "/pv/old.jpg", outDir: "/pv" }, [["thumbnails", ["/pv/old.jpg"], 2000]], []],
    ["no preview can be made: the file itself", { outDir: "/pv", made: "error" as const },
      [["extract_previews", ["/s/A004.ARW"], "/pv", 2048], ["thumbnails", ["/s/A004.ARW"], 2000]], []],
    ["the preview command fails: the file itself", { outDir: "/pv", made: "throws" as const },
      [["extract_previews", ["/s/A004.ARW"], "/pv", 2048], ["thumbnails", ["/s/A004.ARW"], 2000]], []],
    ["no previews folder: the file itself", {}, [["thumbnails", ["/s/A004.ARW"], 2000]], []],
  ])("%s", async (_, o, wantCalls, wantKept) => {
    const d = deps(o);
    expect(await clockPicture("/s/A004.ARW", d.deps)).toBe("BASE64");
    expect(d.calls).toEqual(wantCalls);
    expect(d.kept).toEqual(wantKept);
  });
});
