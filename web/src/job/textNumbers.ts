// Numbers for texts made without a new string, and what a path's name and extension are: the
// job's lists tell paths, names and twins apart by them (lists.ts, copies.ts).

export const FNV = 2166136261 | 0;

/**
 * A 32-bit number for `s` from `start` to `end` lower-cased, made without a new string. Equal
 * texts after lower-casing always get equal numbers; equal numbers are checked again.
 */
export function lowerHash(s: string, start: number, end: number): number {
  let h = FNV;
  for (let i = start; i < end; i++) {
    let c = s.charCodeAt(i);
    if (c > 127) {
      h = FNV;
      const lower = s.slice(start, end).toLowerCase();
      for (let k = 0; k < lower.length; k++) h = Math.imul(h ^ lower.charCodeAt(k), 16777619);
      return h;
    }
    if (c >= 65 && c <= 90) c += 32;
    h = Math.imul(h ^ c, 16777619);
  }
  return h;
}

/** Where the extension's dot is, or -1 when the file name has none. */
export function extDot(path: string): number {
  for (let i = path.length - 1; i >= 0; i--) {
    const c = path.charCodeAt(i);
    if (c === 46) return i;
    if (c === 47 || c === 92) return -1;
  }
  return -1;
}

/** Where the file name starts: after the last "/" or "\\". */
function nameStart(path: string, dot: number): number {
  for (let i = (dot < 0 ? path.length : dot) - 1; i >= 0; i--) {
    const c = path.charCodeAt(i);
    if (c === 47 || c === 92) return i + 1;
  }
  return 0;
}

/** Up to four ASCII letters after `dot` as one number, lower-cased; -1 for longer or other extensions. */
function extCode(path: string, dot: number): number {
  const n = path.length - dot - 1;
  if (n < 1 || n > 4) return -1;
  let code = 0;
  for (let i = dot + 1; i < path.length; i++) {
    const c = path.charCodeAt(i) | 32;
    if (c < 97 || c > 122) return -1;
    code = code * 256 + c;
  }
  return code;
}

const JPEG_CODES = new Set(["jpg", "jpeg"].map((e) => extCode(`.${e}`, 0)));
/** The extensions of the files that are not raws, however a camera wrote them. */
const NOT_RAW_CODES = new Set(["jpg", "jpeg", "heic", "heif", "hif", "tif", "tiff"].map((e) => extCode(`.${e}`, 0)));

/** Whether two paths are alike in any case up to `aEnd` and `bEnd`. */
export function sameInAnyCase(a: string, aEnd: number, b: string, bEnd: number): boolean {
  if (aEnd === bEnd) {
    let i = 0;
    for (; i < aEnd; i++) {
      let x = a.charCodeAt(i);
      let y = b.charCodeAt(i);
      if (x === y) continue;
      if (x > 127 || y > 127) break;
      if (x >= 65 && x <= 90) x += 32;
      if (y >= 65 && y <= 90) y += 32;
      if (x !== y) return false;
    }
    if (i === aEnd) return true;
  }
  return a.slice(0, aEnd).toLowerCase() === b.slice(0, bEnd).toLowerCase();
}

/** A 32-bit number for a whole text, after `h`. */
export function textHash(s: string, h: number): number {
  for (let i = 0; i < s.length; i++) h = Math.imul(h ^ s.charCodeAt(i), 16777619);
  return h;
}

/** What a path's extension (its dot at `dot`) makes of a file beside a raw: 1 a JPEG, 2 another file that is no raw, 0 one that may be a raw. */
export function extKind(path: string, dot: number): number {
  if (dot < 0) return 0;
  const code = extCode(path, dot);
  return JPEG_CODES.has(code) ? 1 : NOT_RAW_CODES.has(code) ? 2 : 0;
}

/** The number of a path's stem: its name without the extension, lower-cased. */
export function stemNumber(path: string, dot: number): number {
  return lowerHash(path, nameStart(path, dot), dot < 0 ? path.length : dot);
}
