import { describe, expect, it } from "vitest";
import { checkLogo, fitLogo, logoFitTexts, logoTexts, svgSize } from "./logo";
import { bytesToBase64 } from "./signing";

const png = (w: number, h: number) => {
  const b = new Uint8Array(33);
  b.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);
  new DataView(b.buffer).setUint32(16, w);
  new DataView(b.buffer).setUint32(20, h);
  return b;
};
// SOI, an APP0 segment and a DHT (C4, not a frame) before the baseline frame header.
const jpeg = (w: number, h: number) => new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0, 4, 0, 0, 0xff, 0xc4, 0, 3, 0,
  0xff, 0xc0, 0, 11, 8, h >> 8, h & 255, w >> 8, w & 255, 1, 1, 0x11, 0]);
const uri = (prefix: string, bytes: Uint8Array) => `${prefix}${bytesToBase64(bytes)}`;

describe("checkLogo", () => {
  it.each<[string, string, string | null]>([
    ["a PNG", uri("data:image/png;base64,", png(400, 200)), null],
    ["a JPEG under an upper-case prefix", uri("DATA:image/JPG;base64,", jpeg(4096, 300)), null],
    ["a JPEG as jpeg", uri("data:image/jpeg;base64,", jpeg(10, 10)), null],
    ["an SVG", "data:image/svg+xml;base64,PHN2Zz4=", "The logo must be a PNG or JPEG."],
    ["GIF bytes under a PNG prefix", uri("data:image/png;base64,", new TextEncoder().encode("GIF89a......")), "The logo must be a PNG or JPEG."],
    ["broken base64", "data:image/png;base64,iVBOR*", "The logo can't be read as an image."],
    ["a zero side", uri("data:image/png;base64,", png(0, 20)), "The logo can't be read as an image."],
    ["a JPEG without a frame", uri("data:image/jpeg;base64,", new Uint8Array([0xff, 0xd8, 0xff, 0xd9])), "The logo can't be read as an image."],
    ["too wide", uri("data:image/png;base64,", png(4097, 20)), "The logo is over 4096 pixels on a side."],
    ["too tall", uri("data:image/jpeg;base64,", jpeg(20, 5000)), "The logo is over 4096 pixels on a side."],
    ["over 200 KB", uri("data:image/png;base64,", new Uint8Array(204_801)), "The logo is over 200 KB."],
  ])("%s", (_, logo, message) => expect(checkLogo(logo)).toBe(message));

  it("takes exactly 200 KB", () => {
    const b = new Uint8Array(204_800);
    b.set(png(10, 10));
    expect(checkLogo(uri("data:image/png;base64,", b))).toBeNull();
  });
});

describe("fitLogo", () => {
  const svgUri = (svg: string) => `data:image/svg+xml;base64,${bytesToBase64(new TextEncoder().encode(svg))}`;
  // A painter that records what it was asked for and answers a PNG of that size, padded to
  // `bytesAt(longest side)` bytes so the 200 KB limit can be reached on purpose.
  const painter = (bytesAt: (w: number, h: number, type: string) => number = () => 33) => {
    const calls: string[] = [];
    return {
      calls,
      measure: async () => ({ width: 5000, height: 2500 }),
      draw: async (_s: string, w: number, h: number, type: "image/png" | "image/jpeg", q?: number) => {
        calls.push(`${type} ${w}x${h}${q ? ` q${q}` : ""}`);
        const n = bytesAt(w, h, type);
        const b = type === "image/png" ? png(w, h) : jpeg(w, h);
        const out = new Uint8Array(Math.max(n, b.length));
        out.set(b);
        return uri(type === "image/png" ? "data:image/png;base64," : "data:image/jpeg;base64,", out);
      },
    };
  };

  it("keeps a logo that passes, draws an SVG at its own size and a big PNG smaller", async () => {
    const ok = uri("data:image/png;base64,", png(400, 200));
    const p = painter();
    expect(await fitLogo(ok, p)).toBe(ok);
    expect(p.calls).toEqual([]);
    await fitLogo(svgUri('<svg xmlns="http://www.w3.org/2000/svg" width="300px" height="100"></svg>'), p);
    expect(p.calls).toEqual(["image/png 300x100"]); // never enlarged
    p.calls.length = 0;
    await fitLogo(uri("data:image/png;base64,", png(5000, 2500)), p);
    expect(p.calls).toEqual(["image/png 1024x512"]);
  });

  it("steps down through 768, 512 (then a JPEG) and 360 until one is small enough", async () => {
    const p = painter((w, _h, type) => (w <= 360 || (w === 512 && type === "image/jpeg") ? 100 : 204_801));
    const svg = svgUri("<svg viewBox='0 0 2000 1000'/>");
    expect(await fitLogo(svg, p)).toMatch(/^data:image\/jpeg;base64,/);
    expect(p.calls).toEqual(["image/png 1024x512", "image/png 768x384", "image/png 512x256", "image/jpeg 512x256 q0.9"]);
    const never = painter(() => 204_801);
    await expect(fitLogo(svg, never)).rejects.toThrow(logoFitTexts.tooBig);
    expect(never.calls).toHaveLength(5);
  }, 30_000);

  it.each<[string, string, string]>([
    ["an SVG without a size", svgUri("<svg xmlns='http://www.w3.org/2000/svg'><rect/></svg>"), logoFitTexts.svgNoSize],
    ["an SVG sized in percent", svgUri("<svg width='100%' height='50%'/>"), logoFitTexts.svgNoSize],
    ["damaged SVG base64", "data:image/svg+xml;base64,@@@", logoFitTexts.unreadable],
    ["a GIF", uri("data:image/gif;base64,", new Uint8Array([71, 73, 70, 56])), "The logo must be a PNG or JPEG. Choose a PNG, JPEG or SVG file."],
    ["a PNG with no size", uri("data:image/png;base64,", png(0, 10)), "The logo can't be read as an image. Choose a PNG, JPEG or SVG file."],
  ])("refuses %s", async (_what, input, message) => {
    await expect(fitLogo(input, painter())).rejects.toThrow(message);
  });

  it("draws a logo too big or too wide smaller and refuses an unreadable one, whatever the sentences say", async () => {
    const texts = logoTexts as Record<keyof typeof logoTexts, string>;
    const kept = { ...texts };
    try {
      // Every problem worded alike: only what the problem is may decide.
      for (const k of Object.keys(texts) as (keyof typeof logoTexts)[]) texts[k] = "The logo won't do.";
      const p = painter();
      await fitLogo(uri("data:image/png;base64,", png(5000, 2500)), p);
      expect(p.calls).toEqual(["image/png 1024x512"]);
      await expect(fitLogo(uri("data:image/png;base64,", png(0, 10)), p)).rejects.toThrow("The logo won't do. Choose a PNG, JPEG or SVG file.");
      await expect(fitLogo(uri("data:image/gif;base64,", new Uint8Array([71, 73, 70, 56])), p)).rejects.toThrow("The logo won't do.");
      expect(p.calls).toHaveLength(1);
    } finally {
      Object.assign(texts, kept);
    }
  });

  it("says so when the drawing fails", async () => {
    const broken = { measure: async () => ({ width: 10, height: 10 }), draw: async () => { throw new Error("no canvas"); } };
    await expect(fitLogo(svgUri("<svg width='10' height='10'/>"), broken)).rejects.toThrow(logoFitTexts.noPng);
  });

  it("reads an SVG's size from width, height and view box", () => {
    expect(svgSize('<svg width="200" viewBox="0 0 100 50">')).toEqual({ width: 200, height: 100 });
    expect(svgSize("<svg height='30px' viewBox='0,0,90,30'>")).toEqual({ width: 90, height: 30 });
    expect(svgSize("<?xml version='1.0'?><svg>")).toBeNull();
  });
});
