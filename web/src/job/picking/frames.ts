// The picker's rules without a browser: bursts, the sharpness score at the focus point, the focus
// point turned with the picture, the exposure line, the histogram and its clipping warnings, and
// the zoom steps. The screen only draws what these answer.
import type { PickerShot } from "../../client/answers/photos";
import { cameraSeconds } from "../location/time";

/** One frame of the pick list with what bursts are judged by. */
export interface BurstFrame {
  path: string;
  model: string;
  serial: string;
  /** The capture time text, read as UTC seconds when the facts have no time. */
  captured: string | null;
  facts?: Pick<PickerShot, "time" | "seq"> | null;
}

/** Whether `b` continues `a`'s burst. */
export function continuesBurst(a: BurstFrame, b: BurstFrame): boolean {
  if (a.model !== b.model || a.serial !== b.serial) return false;
  const ta = a.facts?.time ?? null;
  const tb = b.facts?.time ?? null;
  const ca = ta ?? cameraSeconds(a.captured);
  const cb = tb ?? cameraSeconds(b.captured);
  const dt = ca !== null && cb !== null ? cb - ca : null;
  const sa = a.facts?.seq ?? null;
  const sb = b.facts?.seq ?? null;
  if (sa !== null && sb !== null) return sb === sa + 1 && (dt === null || (dt >= 0 && dt < 5));
  if (dt === null) return false;
  // Capture texts hold whole seconds, so two frames 0.9 s apart can read a second apart.
  return dt >= 0 && dt <= (ta !== null && tb !== null ? 0.7 : 1);
}

/** Runs of two or more frames, as index lists into `frames`, in order. */
export function bursts(frames: readonly BurstFrame[]): number[][] {
  const out: number[][] = [];
  let run: number[] = [];
  for (let i = 0; i < frames.length; i++) {
    if (run.length && continuesBurst(frames[i - 1], frames[i])) run.push(i);
    else {
      if (run.length > 1) out.push(run);
      run = [i];
    }
  }
  if (run.length > 1) out.push(run);
  return out;
}

/**
 * Sharpness: the variance of the 4-neighbour Laplacian of the luminance over a square of
 * min(512, width, height) pixels centred on the focus point (the centre without one), kept inside
 * the picture. `rgba` is the picture's pixels, four bytes each.
 */
export function sharpness(rgba: Uint8ClampedArray | Uint8Array, width: number, height: number, focus: [number, number] | null): number {
  const side = Math.min(512, width, height);
  if (side < 3) return 0;
  const [fx, fy] = focus ?? [0.5, 0.5];
  const x0 = Math.min(Math.max(0, Math.round(fx * width - side / 2)), width - side);
  const y0 = Math.min(Math.max(0, Math.round(fy * height - side / 2)), height - side);
  const lum = new Float64Array(side * side);
  for (let y = 0; y < side; y++) {
    let o = ((y0 + y) * width + x0) * 4;
    for (let x = 0; x < side; x++, o += 4) lum[y * side + x] = 0.299 * rgba[o] + 0.587 * rgba[o + 1] + 0.114 * rgba[o + 2];
  }
  let sum = 0;
  let sq = 0;
  let n = 0;
  for (let y = 1; y < side - 1; y++) {
    for (let x = 1; x < side - 1; x++) {
      const i = y * side + x;
      const l = lum[i - 1] + lum[i + 1] + lum[i - side] + lum[i + side] - 4 * lum[i];
      sum += l;
      sq += l * l;
      n++;
    }
  }
  const mean = sum / n;
  return sq / n - mean * mean;
}

/** A burst frame's caption from the scores known so far (null: not scored yet). */
export function burstCaption(i: number, scores: readonly (number | null)[]): string {
  const n = scores.length;
  const known = scores.filter((s): s is number => s !== null);
  let text = `burst ${i + 1} of ${n}`;
  const mine = scores[i];
  if (mine === null || !known.length) return text;
  const best = Math.max(...known);
  if (mine === best) text += known.length === n ? " · sharpest in burst" : " · sharpest so far";
  else text += ` · detail at focus ${best > 0 ? Math.round((mine / best) * 100) : 0}% of the sharpest`;
  return text;
}

/** The frame a burst keeps under "Sharpest of each burst": the best scored, the first when none is. */
export function sharpestOf(run: readonly number[], score: (i: number) => number | null): number {
  let best = run[0];
  let bestScore = -Infinity;
  for (const i of run) {
    const s = score(i);
    if (s !== null && s > bestScore) {
      best = i;
      bestScore = s;
    }
  }
  return best;
}

/** The focus point turned with the picture for zooming: orientations 3, 6 and 8. */
export function turnedFocus(x: number, y: number, orientation: number): [number, number] {
  if (orientation === 3) return [1 - x, 1 - y];
  if (orientation === 6) return [1 - y, x];
  if (orientation === 8) return [y, 1 - x];
  return [x, y];
}

/**
 * How a picture stored as the sensor saw it is turned upright for its Orientation tag (1-8): the
 * CSS transform about its centre, and whether its sides swap. Embedded JPEGs cut from a raw carry
 * no tag of their own, so the raw's tag turns them here.
 */
export function uprightTurn(orientation: number): { transform: string; swap: boolean } {
  switch (orientation) {
    case 2: return { transform: "scaleX(-1)", swap: false };
    case 3: return { transform: "rotate(180deg)", swap: false };
    case 4: return { transform: "scaleY(-1)", swap: false };
    case 5: return { transform: "rotate(-90deg) scaleX(-1)", swap: true };
    case 6: return { transform: "rotate(90deg)", swap: true };
    case 7: return { transform: "rotate(90deg) scaleX(-1)", swap: true };
    case 8: return { transform: "rotate(-90deg)", swap: true };
    default: return { transform: "", swap: false };
  }
}

/**
 * The style that shows a stored picture of `rawW` × `rawH` pixels upright at `scale`, its upright
 * top-left corner at (`left`, `top`) of its box: the element keeps the stored size and is turned
 * about its centre, so zooming and panning work in upright coordinates as for any picture.
 */
export function uprightStyle(orientation: number, rawW: number, rawH: number, left: number, top: number, scale: number) {
  const { transform, swap } = uprightTurn(orientation);
  const w = rawW * scale;
  const h = rawH * scale;
  const [uw, uh] = swap ? [h, w] : [w, h];
  return {
    position: "absolute", left: "0", top: "0", width: `${w}px`, height: `${h}px`, maxWidth: "none", maxHeight: "none",
    transformOrigin: "0 0", imageOrientation: "none",
    transform: `translate(${left + uw / 2}px, ${top + uh / 2}px) ${transform} translate(${-w / 2}px, ${-h / 2}px)`,
  };
}

/** The focus rectangle as drawn: at least 2 % wide and 3 % high, kept round its centre. */
export function focusBox(f: [number, number, number, number]): [number, number, number, number] {
  const [x, y, w, h] = f;
  const W = Math.max(w, 0.02);
  const H = Math.max(h, 0.03);
  return [x + w / 2 - W / 2, y + h / 2 - H / 2, W, H];
}

const trim = (n: number, d: number) => String(Number(n.toFixed(d)));

/** "1/250 s · f/2.8 · ISO 400 · 200 mm · +0.7 EV · lens · AF-C · 08:00:01.250". */
export function exposureLine(f: Partial<PickerShot>): string {
  const parts: string[] = [];
  if (f.shutter && f.shutter > 0) parts.push(f.shutter >= 0.3 ? `${f.shutter.toFixed(1)} s` : `1/${Math.round(1 / f.shutter)} s`);
  if (f.aperture) parts.push(`f/${trim(f.aperture, 1)}`);
  if (f.iso) parts.push(`ISO ${Math.round(f.iso)}`);
  if (f.focal) parts.push(`${Math.round(f.focal)} mm`);
  if (typeof f.ev === "number") parts.push(`${f.ev > 0 ? "+" : ""}${trim(f.ev, 1)} EV`);
  if (f.lens) parts.push(f.lens);
  if (f.af) parts.push(f.af);
  if (typeof f.time === "number" && Number.isFinite(f.time)) {
    const ms = Math.round(f.time * 1000);
    const d = new Date(ms);
    const two = (n: number) => String(n).padStart(2, "0");
    parts.push(`${two(d.getUTCHours())}:${two(d.getUTCMinutes())}:${two(d.getUTCSeconds())}.${String(d.getUTCMilliseconds()).padStart(3, "0")}`);
  }
  return parts.join(" · ");
}

export interface Histogram {
  r: number[];
  g: number[];
  b: number[];
  l: number[];
  /** Each level's bar, 0 to 1, per channel: √count / √(highest count of levels 1 to 254), capped at 1. */
  bars: { r: number[]; g: number[]; b: number[]; l: number[] };
  warnings: string[];
}

/** The histogram of RGBA pixels with its clipping warnings. */
export function histogram(rgba: Uint8ClampedArray | Uint8Array): Histogram {
  const r = new Array<number>(256).fill(0);
  const g = new Array<number>(256).fill(0);
  const b = new Array<number>(256).fill(0);
  const l = new Array<number>(256).fill(0);
  let dark = 0;
  let bright = 0;
  const n = Math.floor(rgba.length / 4);
  for (let o = 0; o < n * 4; o += 4) {
    const R = rgba[o];
    const G = rgba[o + 1];
    const B = rgba[o + 2];
    r[R]++;
    g[G]++;
    b[B]++;
    const L = Math.round(0.2126 * R + 0.7152 * G + 0.0722 * B);
    l[L]++;
    if (L <= 2) dark++;
    if (R >= 254 || G >= 254 || B >= 254) bright++;
  }
  const bar = (c: number[]) => {
    let top = 0;
    for (let i = 1; i <= 254; i++) top = Math.max(top, c[i]);
    const t = Math.sqrt(top);
    return c.map((v) => (t ? Math.min(1, Math.sqrt(v) / t) : v ? 1 : 0));
  };
  const warnings: string[] = [];
  const pc = (k: number) => ((k / n) * 100).toFixed(1);
  if (n && dark / n > 0.005) warnings.push(`shadows clipped ${pc(dark)}%`);
  if (n && bright / n > 0.005) warnings.push(`highlights clipped ${pc(bright)}%`);
  return { r, g, b, l, bars: { r: bar(r), g: bar(g), b: bar(b), l: bar(l) }, warnings };
}

// --- zoom ---

export type Zoom = "fit" | number;

/** "+": from fit to 50 %, then × 1.5 up to 4×. */
export function zoomIn(z: Zoom): Zoom {
  if (z === "fit") return 0.5;
  return Math.min(4, z * 1.5);
}

/** "−": ÷ 1.5, back to fit below 25 %. */
export function zoomOut(z: Zoom): Zoom {
  if (z === "fit") return "fit";
  const next = z / 1.5;
  return next < 0.25 ? "fit" : next;
}

/** Ctrl+wheel or a pinch: × e^(−Δ/120), at most 4×, fit again within 2 % of the fit scale. */
export function zoomWheel(z: Zoom, delta: number, fitScale: number): Zoom {
  const from = z === "fit" ? fitScale : z;
  const next = Math.min(4, from * Math.exp(-delta / 120));
  return Math.abs(next - fitScale) <= fitScale * 0.02 || next < fitScale ? "fit" : next;
}
