// Reading the clock page's QR code out of a photo of a phone: the whole picture first, then its
// centre enlarged, each no larger than 1600 pixels on its long side, dark and light codes alike.
import jsQR from "jsqr";
import type { PreviewBatchItem, PreviewResult } from "../../client/answers/photos";
import { readClockText, type ClockReading } from "./clocks";

export interface Picture {
  data: Uint8ClampedArray;
  width: number;
  height: number;
}

const LONG_SIDE = 1600;

/**
 * The part of `pic` from (x0, y0) to (x1, y1) (fractions of each side), resized by `factor`
 * and then shrunk, if need be, to at most 1600 pixels on its long side. Each target pixel
 * averages the source pixels it covers, so shrinking a fine code keeps its edges readable.
 */
export function resample(pic: Picture, x0: number, y0: number, x1: number, y1: number, factor: number): Picture {
  const sx0 = Math.floor(pic.width * x0);
  const sy0 = Math.floor(pic.height * y0);
  const sw = Math.max(1, Math.floor(pic.width * x1) - sx0);
  const sh = Math.max(1, Math.floor(pic.height * y1) - sy0);
  let scale = factor;
  if (Math.max(sw, sh) * scale > LONG_SIDE) scale = LONG_SIDE / Math.max(sw, sh);
  const w = Math.max(1, Math.round(sw * scale));
  const h = Math.max(1, Math.round(sh * scale));
  const out = new Uint8ClampedArray(w * h * 4);
  for (let y = 0; y < h; y++) {
    const ya = sy0 + Math.floor((y * sh) / h);
    const yb = Math.max(ya + 1, sy0 + Math.floor(((y + 1) * sh) / h));
    for (let x = 0; x < w; x++) {
      const xa = sx0 + Math.floor((x * sw) / w);
      const xb = Math.max(xa + 1, sx0 + Math.floor(((x + 1) * sw) / w));
      let r = 0, g = 0, b = 0, n = 0;
      for (let yy = ya; yy < yb; yy++) {
        let i = (yy * pic.width + xa) * 4;
        for (let xx = xa; xx < xb; xx++, i += 4) {
          r += pic.data[i];
          g += pic.data[i + 1];
          b += pic.data[i + 2];
          n++;
        }
      }
      const o = (y * w + x) * 4;
      out[o] = r / n;
      out[o + 1] = g / n;
      out[o + 2] = b / n;
      out[o + 3] = 255;
    }
  }
  return { data: out, width: w, height: h };
}

/** The clock reading of the first QR code found that is the clock page's; null when none is. */
export function findClockCode(pic: Picture): ClockReading | null {
  const tries = [() => resample(pic, 0, 0, 1, 1, 1), () => resample(pic, 0.2, 0.2, 0.8, 0.8, 2)];
  for (const make of tries) {
    const p = make();
    const code = jsQR(p.data, p.width, p.height, { inversionAttempts: "attemptBoth" });
    const reading = code ? readClockText(code.data) : null;
    if (reading) return reading;
  }
  return null;
}

/** Decodes a base64 JPEG (a `thumbnails` answer) into pixels, in the page. */
export async function pictureOfJpeg(base64: string): Promise<Picture> {
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/jpeg" }));
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const ctx = canvas.getContext("2d")!;
  ctx.drawImage(bitmap, 0, 0);
  const img = ctx.getImageData(0, 0, bitmap.width, bitmap.height);
  bitmap.close();
  return { data: img.data, width: img.width, height: img.height };
}

export interface ClockPictureDeps {
  /** The job's preview JPEG of a still, when one was made. */
  previewOf(path: string): string | undefined;
  /** The job's previews folder ("" when none is chosen) and the previews' long side. */
  outDir: string;
  maxPx: number;
  extractPreviews(raws: string[], outDir: string, maxPx: number): Promise<PreviewBatchItem[]>;
  thumbnails(paths: string[], px: number): Promise<(string | null)[]>;
  /** Keeps a preview made here, so the background work doesn't make it again. */
  keep(result: PreviewResult): void;
}

/**
 * The 2000-pixel JPEG (base64) a still's clock code is looked for in. A raw's own pixels are
 * beyond the picture command, so the still's preview is used, made first when there is none;
 * without a previews folder, or when no preview can be made, the file itself is tried.
 */
export async function clockPicture(path: string, deps: ClockPictureDeps): Promise<string | null> {
  let preview = deps.previewOf(path);
  if (!preview && deps.outDir) {
    try {
      const [row] = await deps.extractPreviews([path], deps.outDir, deps.maxPx);
      if (row?.result?.preview) {
        preview = row.result.preview;
        deps.keep(row.result);
      }
    } catch {
      // No preview: the file itself is tried below.
    }
  }
  const [jpeg] = await deps.thumbnails([preview || path], 2000);
  return jpeg ?? null;
}
