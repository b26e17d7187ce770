import { describe, expect, it } from "vitest";
import { checkLogo } from "./logo";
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
