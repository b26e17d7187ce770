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

/** Null when the phones can show the logo as it is, else the sentence saying why not. */
export function checkLogo(dataUri: string): string | null {
  const prefix = PREFIXES.find((p) => dataUri.slice(0, p.length).toLowerCase() === p);
  if (!prefix) return logoTexts.notPngOrJpeg;
  const text = dataUri.slice(prefix.length);
  if (text.length > MAX_TEXT) return logoTexts.tooLarge;
  const bytes = base64ToBytes(text);
  if (!bytes) return logoTexts.unreadable;
  if (bytes.length > MAX_BYTES) return logoTexts.tooLarge;
  let size: [number, number] | null;
  if (PNG_SIGNATURE.every((v, i) => bytes[i] === v)) size = pngSize(bytes);
  else if (bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) size = jpegSize(bytes);
  else return logoTexts.notPngOrJpeg;
  if (!size || size[0] === 0 || size[1] === 0) return logoTexts.unreadable;
  if (size[0] > MAX_SIDE || size[1] > MAX_SIDE) return logoTexts.tooWide;
  return null;
}
