import { describe, expect, it } from "vitest";
import {
  burstCaption, bursts, exposureLine, focusBox, histogram, sharpestOf, sharpness, turnedFocus, uprightStyle, zoomIn, zoomOut, zoomWheel, type BurstFrame,
} from "./frames";

const frame = (i: number, f: Partial<BurstFrame> & { time?: number | null; seq?: number | null } = {}): BurstFrame => ({
  path: `/s/${i}.ARW`, model: "A1", serial: f.serial ?? "111", captured: f.captured ?? null,
  facts: f.time === undefined && f.seq === undefined ? null : { time: f.time ?? null, seq: f.seq ?? null },
});

describe("bursts", () => {
  it("sub-second times, sequence numbers, capture texts, another serial and unknown times", () => {
    const runs = (frames: BurstFrame[]) => bursts(frames);
    expect(runs([frame(0, { time: 100 }), frame(1, { time: 100.5 })])).toEqual([[0, 1]]);
    expect(runs([frame(0, { time: 100 }), frame(1, { time: 100.9 })])).toEqual([]);
    // 0.9 s apart counts when a time comes from the capture text (whole seconds)
    expect(runs([frame(0, { time: 1791014400 }), frame(1, { captured: "2026:10:03 08:00:01" })])).toEqual([[0, 1]]);
    expect(runs([frame(0, { seq: 4, time: 10 }), frame(1, { seq: 5, time: 14.9 })])).toEqual([[0, 1]]);
    expect(runs([frame(0, { seq: 4, time: 10 }), frame(1, { seq: 5, time: 15 })])).toEqual([]);
    expect(runs([frame(0, { seq: 4 }), frame(1, { seq: 6 })])).toEqual([]);
    expect(runs([frame(0, { seq: 4 }), frame(1, { seq: 5 })])).toEqual([[0, 1]]);
    expect(runs([frame(0, { time: 100 }), frame(1, { time: 100.2, serial: "222" })])).toEqual([]);
    expect(runs([frame(0), frame(1)])).toEqual([]);
    expect(runs([frame(0, { time: 1 }), frame(1, { time: 1.3 }), frame(2, { time: 1.6 }), frame(3, { time: 9 }), frame(4, { time: 9.1 })]))
      .toEqual([[0, 1, 2], [3, 4]]);
  });

  it("captions and the sharpest frame", () => {
    expect(burstCaption(0, [10, 5, null])).toBe("burst 1 of 3 · sharpest so far");
    expect(burstCaption(1, [10, 5, 2])).toBe("burst 2 of 3 · detail at focus 50% of the sharpest");
    expect(burstCaption(0, [10, 5, 2])).toBe("burst 1 of 3 · sharpest in burst");
    expect(burstCaption(2, [10, 5, null])).toBe("burst 3 of 3");
    expect(sharpestOf([3, 4, 5], (i) => [0, 0, 0, 1, 7, 2][i])).toBe(4);
    expect(sharpestOf([3, 4], () => null)).toBe(3);
  });
});

describe("sharpness", () => {
  // A hard-edged pattern loses Laplacian variance as it is blurred; the score must follow.
  const pattern = (w: number, h: number, blur: number) => {
    const px = new Uint8ClampedArray(w * h * 4);
    const v = (x: number, y: number) => (((x >> 2) + (y >> 2)) % 2 ? 255 : 0);
    for (let y = 0; y < h; y++)
      for (let x = 0; x < w; x++) {
        let sum = 0;
        let n = 0;
        for (let dy = -blur; dy <= blur; dy++)
          for (let dx = -blur; dx <= blur; dx++) {
            sum += v(Math.min(w - 1, Math.max(0, x + dx)), Math.min(h - 1, Math.max(0, y + dy)));
            n++;
          }
        const o = (y * w + x) * 4;
        px[o] = px[o + 1] = px[o + 2] = Math.round(sum / n);
        px[o + 3] = 255;
      }
    return px;
  };

  it("falls as the picture blurs, and matches the plain variance of the Laplacian", () => {
    const [a, b, c] = [0, 1, 2].map((k) => sharpness(pattern(40, 30, k), 40, 30, null));
    expect(a).toBeGreaterThan(b);
    expect(b).toBeGreaterThan(c);
    // 3×3 grey square: one Laplacian value, variance 0
    const flat = new Uint8ClampedArray(9 * 4).fill(128);
    expect(sharpness(flat, 3, 3, null)).toBe(0);
  });

  it("scores the square at the focus point, kept inside the picture", () => {
    // left half sharp, right half flat: a focus point on the right scores lower
    const w = 1200;
    const h = 600;
    const px = new Uint8ClampedArray(w * h * 4);
    for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) {
      const o = (y * w + x) * 4;
      px[o] = px[o + 1] = px[o + 2] = x < 600 ? ((x + y) % 2 ? 255 : 0) : 90;
    }
    expect(sharpness(px, w, h, [0.1, 0.5])).toBeGreaterThan(sharpness(px, w, h, [0.99, 0.5]) * 10);
    expect(sharpness(px, w, h, [0.99, 0.5])).toBe(0);
  });
});

describe("the picker's small rules", () => {
  it("turns the focus point with the picture", () => {
    expect(turnedFocus(0.2, 0.3, 1)).toEqual([0.2, 0.3]);
    expect(turnedFocus(0.2, 0.3, 3).map((v) => +v.toFixed(6))).toEqual([0.8, 0.7]);
    expect(turnedFocus(0.2, 0.3, 6).map((v) => +v.toFixed(6))).toEqual([0.7, 0.2]);
    expect(turnedFocus(0.2, 0.3, 8).map((v) => +v.toFixed(6))).toEqual([0.3, 0.8]);
    expect(focusBox([0.5, 0.5, 0, 0]).map((v) => +v.toFixed(4))).toEqual([0.49, 0.485, 0.02, 0.03]);
  });

  it("shows a stored picture upright for each Orientation, as the tag defines it", () => {
    // Where a stored pixel (x, y) of a W × H picture lands upright, per tag value.
    const W = 4;
    const H = 2;
    const upright: Record<number, (x: number, y: number) => [number, number]> = {
      1: (x, y) => [x, y], 2: (x, y) => [W - x, y], 3: (x, y) => [W - x, H - y], 4: (x, y) => [x, H - y],
      5: (x, y) => [y, x], 6: (x, y) => [H - y, x], 7: (x, y) => [H - y, W - x], 8: (x, y) => [y, W - x],
    };
    // The CSS transform (origin 0 0) applied to a point, last function first.
    const apply = (css: string, p: [number, number]): [number, number] => {
      const fns = [...css.matchAll(/(\w+)\(([^)]*)\)/g)].reverse();
      return fns.reduce<[number, number]>(([x, y], [, fn, arg]) => {
        const a = arg.split(",").map((v) => parseFloat(v));
        if (fn === "translate") return [x + a[0], y + a[1]];
        if (fn === "scaleX") return [x * a[0], y];
        if (fn === "scaleY") return [x, y * a[0]];
        const r = (a[0] * Math.PI) / 180;
        return [x * Math.cos(r) - y * Math.sin(r), x * Math.sin(r) + y * Math.cos(r)];
      }, p);
    };
    for (let o = 1; o <= 8; o++) {
      const st = uprightStyle(o, W, H, 10, 20, 1);
      expect([st.width, st.height]).toEqual(["4px", "2px"]);
      for (const p of [[0, 0], [W, 0], [1, H]] as [number, number][]) {
        const [ex, ey] = upright[o](p[0], p[1]);
        expect(apply(st.transform, p).map((v) => Math.round(v * 1e6) / 1e6), `orientation ${o} at ${p}`).toEqual([10 + ex, 20 + ey]);
      }
    }
    // The focus turn agrees with the picture's for the turns cameras write.
    for (const o of [3, 6, 8]) {
      const [ux, uy] = upright[o](0.2 * W, 0.3 * H);
      const swap = o !== 3;
      expect(turnedFocus(0.2, 0.3, o).map((v) => +v.toFixed(6))).toEqual([+(ux / (swap ? H : W)).toFixed(6), +(uy / (swap ? W : H)).toFixed(6)]);
    }
  });

  it("writes the exposure line", () => {
    const t = Date.UTC(2026, 9, 3, 8, 0, 1, 250) / 1000;
    expect(exposureLine({ shutter: 1 / 250, aperture: 2.8, iso: 400, focal: 200, ev: 0.7, lens: "FE 70-200mm", af: "AF-C", time: t }))
      .toBe("1/250 s · f/2.8 · ISO 400 · 200 mm · +0.7 EV · FE 70-200mm · AF-C · 08:00:01.250");
    expect(exposureLine({ shutter: 0.3, ev: -1 })).toBe("0.3 s · -1 EV");
    expect(exposureLine({ shutter: 2.5, ev: 0 })).toBe("2.5 s · 0 EV");
    expect(exposureLine({ shutter: 1 / 3 })).toBe("0.3 s");
  });

  it("histogram edges: more than 0.5 % warns, 0.5 % doesn't", () => {
    const px = (dark: number, bright: number, total: number) => {
      const a = new Uint8ClampedArray(total * 4).fill(128);
      for (let i = 0; i < dark; i++) a.fill(2, i * 4, i * 4 + 3);
      for (let i = dark; i < dark + bright; i++) a[i * 4 + 1] = 254;
      return a;
    };
    expect(histogram(px(5, 5, 1000)).warnings).toEqual([]);
    expect(histogram(px(6, 6, 1000)).warnings).toEqual(["shadows clipped 0.6%", "highlights clipped 0.6%"]);
    const h = histogram(px(6, 0, 1000));
    expect(h.l[2]).toBe(6);
    expect(h.bars.l[128]).toBe(1);
    expect(h.bars.l[2]).toBeCloseTo(Math.sqrt(6) / Math.sqrt(994));
  });

  it("zoom steps", () => {
    const seq: (number | "fit")[] = ["fit"];
    for (let i = 0; i < 6; i++) seq.push(zoomIn(seq[seq.length - 1]));
    expect(seq.map((z) => (z === "fit" ? z : +z.toFixed(4)))).toEqual(["fit", 0.5, 0.75, 1.125, 1.6875, 2.5313, 3.7969]);
    expect(zoomIn(3.9)).toBe(4);
    expect(zoomOut(0.5)).toBe(0.5 / 1.5);
    expect(zoomOut(0.3)).toBe("fit");
    expect(zoomWheel("fit", -120, 0.2)).toBeCloseTo(0.2 * Math.E);
    expect(zoomWheel(0.203, 0, 0.2)).toBe("fit");
    expect(zoomWheel(3.9, -240, 0.2)).toBe(4);
  });
});
