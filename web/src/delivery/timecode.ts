// Timecode arithmetic every edit export shares: the shot log, the ALE files and both XML
// documents must agree to the frame, or an editor's relink lands on the wrong take.

/** The whole-number base of a rate: 24 for 23.976, 30 for 29.97, 60 for 59.94. */
export const timecodeBase = (fpsNum: number, fpsDen: number): number => (fpsDen ? Math.round(fpsNum / fpsDen) : 0);

export const canDropFrame = (base: number): boolean => base > 0 && base % 30 === 0;

const DROP_MARK = /[;.,]/;

/** A drop-frame text is marked by its last separator; only a 30-multiple base can drop. */
export const isDropFrame = (timecode: string | null | undefined, base: number): boolean =>
  !!timecode && DROP_MARK.test(timecode) && canDropFrame(base);

/** "25", "29.97", "23.976": three decimals at most, no trailing zeros. */
export function frameRateText(fpsNum: number, fpsDen: number): string {
  const r = fpsNum / fpsDen;
  if (Number.isInteger(r)) return String(r);
  return r.toFixed(3).replace(/0+$/, "").replace(/\.$/, "");
}

/** The value of the digit at `i`, or -1 for any other character. */
const digitAt = (t: string, i: number) => {
  const d = t.charCodeAt(i) - 48;
  return d >= 0 && d <= 9 ? d : -1;
};

/** ":", ";", "." or ",". */
const isSeparator = (c: number) => c === 58 || c === 59 || c === 46 || c === 44;

/**
 * Frames from a timecode text ("H:MM:SS:FF" or "HH:MM:SS:FF", any of ":;.," between); null
 * when it does not parse or the base is 0 or less. Read by position, as every edit export
 * reads every clip's start: a regular expression's match left five strings a clip to collect.
 */
export function parseTimecode(text: string, base: number, dropFrame: boolean): number | null {
  const t = text.trim();
  const n = t.length;
  if ((n !== 10 && n !== 11) || !(base > 0)) return null;
  const o = n - 10; // 1 with a two-digit hour
  const h1 = digitAt(t, 0);
  const h2 = o ? digitAt(t, 1) : 0;
  const m1 = digitAt(t, 2 + o);
  const m2 = digitAt(t, 3 + o);
  const s1 = digitAt(t, 5 + o);
  const s2 = digitAt(t, 6 + o);
  const f1 = digitAt(t, 8 + o);
  const f2 = digitAt(t, 9 + o);
  if ((h1 | h2 | m1 | m2 | s1 | s2 | f1 | f2) < 0) return null;
  if (!isSeparator(t.charCodeAt(1 + o)) || !isSeparator(t.charCodeAt(4 + o)) || !isSeparator(t.charCodeAt(7 + o))) return null;
  const h = o ? h1 * 10 + h2 : h1;
  const mm = m1 * 10 + m2;
  const ss = s1 * 10 + s2;
  const ff = f1 * 10 + f2;
  let frames = (h * 3600 + mm * 60 + ss) * base + ff;
  if (dropFrame && canDropFrame(base)) {
    const d = Math.round(base / 15);
    const minutes = h * 60 + mm;
    frames -= d * (minutes - Math.floor(minutes / 10));
  }
  return frames;
}

const TWO_DIGITS = Array.from({ length: 100 }, (_, n) => (n < 10 ? "0" : "") + n);
// The table spares a new string for each of the four fields of every timecode written.
const two = (n: number) => TWO_DIGITS[n] ?? (n < 10 ? "0" : "") + n;

/** "HH:MM:SS:FF", or with ";" before the frames for drop-frame; the hour wraps at 24. */
export function formatTimecode(frames: number, base: number, dropFrame: boolean): string {
  let n = Math.max(0, Math.round(frames));
  if (!(base > 0)) base = 25;
  const drop = dropFrame && canDropFrame(base);
  if (drop) {
    const d = Math.round(base / 15);
    const T = base * 600 - d * 9;
    const M = base * 60 - d;
    const q = Math.floor(n / T);
    const r = n % T;
    n += d * 9 * q;
    if (r > d) n += d * Math.floor((r - d) / M);
  }
  const ff = n % base;
  const s = Math.floor(n / base);
  return `${two(Math.floor(s / 3600) % 24)}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}${drop ? ";" : ":"}${two(ff)}`;
}

/** What the frame helpers read of a clip. */
export interface RatedClip {
  timecode: string | null;
  fpsNum: number;
  fpsDen: number;
}

export const baseOf = (c: RatedClip) => timecodeBase(c.fpsNum, c.fpsDen);
export const dropOf = (c: RatedClip) => isDropFrame(c.timecode, baseOf(c));

/** The clip's first frame as a count; 0 without a timecode or when its text does not parse. */
export function startFrame(c: RatedClip): number {
  if (!c.timecode) return 0;
  return parseTimecode(c.timecode, baseOf(c), dropOf(c)) ?? 0;
}
