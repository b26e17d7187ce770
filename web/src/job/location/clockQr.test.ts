import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import jpeg from "jpeg-js";
import { findClockCode, resample, type Picture } from "./clockQr";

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
