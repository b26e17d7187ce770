// The company logo a pack may carry: a small PNG or JPEG data URI the phones can draw as it is.
import { base64ToBytes } from "./signing";

export const logoTexts = {
  tooLarge: "The logo is over 200 KB.",
  notPngOrJpeg: "The logo must be a PNG or JPEG.",
  unreadable: "The logo can't be read as an image.",
  tooWide: "The logo is over 4096 pixels on a side.",
} as const;

const PREFIXES = ["data:image/png;base64,", "data:image/jpeg;base64,", "data:image/jpg;base64,"];
const MAX_BYTES = 204_800;
const MAX_TEXT = Math.ceil(MAX_BYTES / 3) * 4;
const MAX_SIDE = 4096;
const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

const be16 = (b: Uint8Array, at: number) => (b[at]! << 8) | b[at + 1]!;
const be32 = (b: Uint8Array, at: number) => ((b[at]! << 24) >>> 0) + (b[at + 1]! << 16) + (b[at + 2]! << 8) + b[at + 3]!;

function pngSize(b: Uint8Array): [number, number] | null {
  // The IHDR chunk comes first: length, "IHDR", width, height.
  if (b.length < 24 || String.fromCharCode(...b.subarray(12, 16)) !== "IHDR") return null;
  return [be32(b, 16), be32(b, 20)];
}

function jpegSize(b: Uint8Array): [number, number] | null {
  let p = 2;
  while (p + 3 < b.length) {
    if (b[p] !== 0xff) return null;
    const marker = b[p + 1]!;
    if (marker === 0xff) { p += 1; continue; }
    if (marker === 0xd8 || marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) { p += 2; continue; }
    const length = be16(b, p + 2);
    const isFrame = marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
    if (isFrame) return p + 8 < b.length ? [be16(b, p + 7), be16(b, p + 5)] : null;
    if (length < 2) return null;
    p += 2 + length;
  }
  return null;
}

/** What is wrong with a logo, by name; its sentence is logoTexts[problem]. */
export type LogoProblem = keyof typeof logoTexts;

/** Null when the phones can show the logo as it is, else what keeps them from it. */
export function logoProblem(dataUri: string): LogoProblem | null {
  const prefix = PREFIXES.find((p) => dataUri.slice(0, p.length).toLowerCase() === p);
  if (!prefix) return "notPngOrJpeg";
  const text = dataUri.slice(prefix.length);
  if (text.length > MAX_TEXT) return "tooLarge";
  const bytes = base64ToBytes(text);
  if (!bytes) return "unreadable";
  if (bytes.length > MAX_BYTES) return "tooLarge";
  let size: [number, number] | null;
  if (PNG_SIGNATURE.every((v, i) => bytes[i] === v)) size = pngSize(bytes);
  else if (bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) size = jpegSize(bytes);
  else return "notPngOrJpeg";
  if (!size || size[0] === 0 || size[1] === 0) return "unreadable";
  if (size[0] > MAX_SIDE || size[1] > MAX_SIDE) return "tooWide";
  return null;
}

/** Null when the phones can show the logo as it is, else the sentence saying why not. */
export function checkLogo(dataUri: string): string | null {
  const problem = logoProblem(dataUri);
  return problem === null ? null : logoTexts[problem];
}

export const logoFitTexts = {
  unreadable: "That logo can't be read as an image. Choose a PNG, JPEG or SVG file.",
  svgNoSize: "This SVG has no size of its own. Save it as a PNG and choose that.",
  noPng: "Couldn't turn this logo into a PNG. Save it as a PNG and choose that.",
  tooBig: "Couldn't make that logo small enough (200 KB). Choose a simpler PNG or JPEG.",
  choose: (message: string) => `${message} Choose a PNG, JPEG or SVG file.`,
} as const;

/** Draws an image: its natural size, and a copy at a size as a data URI. */
export interface LogoPainter {
  measure(source: string): Promise<{ width: number; height: number }>;
  draw(source: string, width: number, height: number, type: "image/png" | "image/jpeg", quality?: number): Promise<string>;
}

const SVG_PREFIX = /^data:image\/svg\+xml(;[^,]*)?,/i;

function svgText(dataUri: string): string | null {
  const m = SVG_PREFIX.exec(dataUri);
  if (!m) return null;
  const body = dataUri.slice(m[0].length);
  if (/;base64$/i.test(m[1] ?? "")) {
    const bytes = base64ToBytes(body);
    return bytes ? new TextDecoder().decode(bytes) : null;
  }
  try {
    return decodeURIComponent(body);
  } catch {
    return null;
  }
}

// A length of the root element in pixels: plain numbers and "px" only, since a percentage or an
// em says nothing about the drawing's own size.
function svgLength(value: string | undefined): number | null {
  const m = /^\s*([0-9]*\.?[0-9]+)\s*(px)?\s*$/i.exec(value ?? "");
  return m ? Number(m[1]) : null;
}

/** The size an SVG gives itself: its width and height, else its view box; null when neither. */
export function svgSize(text: string): { width: number; height: number } | null {
  const root = /<svg\b([^>]*)>/i.exec(text);
  if (!root) return null;
  const attrs: Record<string, string> = {};
  for (const a of root[1]!.matchAll(/([A-Za-z:-]+)\s*=\s*("([^"]*)"|'([^']*)')/g)) attrs[a[1]!.toLowerCase()] = a[3] ?? a[4] ?? "";
  const box = (attrs.viewbox ?? "").trim().split(/[\s,]+/).map(Number);
  const boxSize = box.length === 4 && box[2]! > 0 && box[3]! > 0 ? { width: box[2]!, height: box[3]! } : null;
  const w = svgLength(attrs.width);
  const h = svgLength(attrs.height);
  if (w && h) return { width: w, height: h };
  if (boxSize && w) return { width: w, height: (w * boxSize.height) / boxSize.width };
  if (boxSize && h) return { width: (h * boxSize.width) / boxSize.height, height: h };
  return boxSize;
}

/** The sizes a logo is drawn at, largest first: longest side 1024, 768, 512, 360, never enlarged. */
export function logoSizes(width: number, height: number): { width: number; height: number; longest: number }[] {
  const longest = Math.max(width, height);
  const out: { width: number; height: number; longest: number }[] = [];
  for (const side of [1024, 768, 512, 360]) {
    const scale = Math.min(1, side / longest);
    const size = { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)), longest: side };
    if (!out.some((o) => o.width === size.width && o.height === size.height)) out.push(size);
  }
  return out;
}

/**
 * The logo as the phones can show it: a PNG or JPEG that passes the check stays as it is; an SVG,
 * or a PNG or JPEG too big, is drawn smaller until one passes. Throws the sentence otherwise.
 */
export async function fitLogo(dataUri: string, painter: LogoPainter = canvasPainter): Promise<string> {
  const svg = svgText(dataUri);
  if (svg === null) {
    if (SVG_PREFIX.test(dataUri)) throw new Error(logoFitTexts.unreadable);
    const problem = logoProblem(dataUri);
    if (problem === null) return dataUri;
    if (problem !== "tooLarge" && problem !== "tooWide") throw new Error(logoFitTexts.choose(logoTexts[problem]));
  }
  let size: { width: number; height: number } | null;
  if (svg !== null) {
    size = svgSize(svg);
    if (!size) throw new Error(logoFitTexts.svgNoSize);
  } else {
    try {
      size = await painter.measure(dataUri);
    } catch {
      throw new Error(logoFitTexts.unreadable);
    }
    if (!size.width || !size.height) throw new Error(logoFitTexts.unreadable);
  }
  for (const s of logoSizes(size.width, size.height)) {
    const tries: ["image/png" | "image/jpeg", number | undefined][] = [["image/png", undefined]];
    if (s.longest === 512) tries.push(["image/jpeg", 0.9]);
    for (const [type, quality] of tries) {
      let drawn: string;
      try {
        drawn = await painter.draw(dataUri, s.width, s.height, type, quality);
      } catch {
        throw new Error(logoFitTexts.noPng);
      }
      if (checkLogo(drawn) === null) return drawn;
    }
  }
  throw new Error(logoFitTexts.tooBig);
}

function loadImage(source: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error(logoFitTexts.unreadable));
    img.src = source;
  });
}

/** The page's own drawing: an image element into a canvas. JPEGs get a white background. */
export const canvasPainter: LogoPainter = {
  async measure(source) {
    const img = await loadImage(source);
    return { width: img.naturalWidth, height: img.naturalHeight };
  },
  async draw(source, width, height, type, quality) {
    const img = await loadImage(source);
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext("2d");
    if (!ctx) throw new Error(logoFitTexts.noPng);
    if (type === "image/jpeg") {
      ctx.fillStyle = "#ffffff";
      ctx.fillRect(0, 0, width, height);
    }
    ctx.drawImage(img, 0, 0, width, height);
    return canvas.toDataURL(type, quality);
  },
};

/** The branding other screens and reports use: the company trimmed, the logo only when it passes. */
export function usableBranding(branding: unknown): { company: string; logo?: string } | null {
  const b = (branding ?? {}) as { company?: unknown; logo?: unknown };
  const company = typeof b.company === "string" ? b.company.trim() : "";
  const logo = typeof b.logo === "string" && b.logo !== "" && checkLogo(b.logo) === null ? b.logo : undefined;
  if (company === "" && !logo) return null;
  return logo ? { company, logo } : { company };
}
