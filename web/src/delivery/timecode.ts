// Timecode arithmetic every edit export shares: the shot log, the ALE files and both XML
// documents must agree to the frame, or an editor's relink lands on the wrong take.

/** The whole-number base of a rate: 24 for 23.976, 30 for 29.97, 60 for 59.94. */
export const timecodeBase = (fpsNum: number, fpsDen: number): number => (fpsDen ? Math.round(fpsNum / fpsDen) : 0);

export const canDropFrame = (base: number): boolean => base > 0 && base % 30 === 0;

/** A drop-frame text is marked by its last separator; only a 30-multiple base can drop. */
export const isDropFrame = (timecode: string | null | undefined, base: number): boolean =>
  !!timecode && /[;.,]/.test(timecode) && canDropFrame(base);

/** "25", "29.97", "23.976": three decimals at most, no trailing zeros. */
export function frameRateText(fpsNum: number, fpsDen: number): string {
  const r = fpsNum / fpsDen;
  if (Number.isInteger(r)) return String(r);
  return r.toFixed(3).replace(/0+$/, "").replace(/\.$/, "");
}

const TC = /^(\d{1,2})[:;.,](\d{2})[:;.,](\d{2})[:;.,](\d{2})$/;

/** Frames from a timecode text; null when it does not parse or the base is 0 or less. */
export function parseTimecode(text: string, base: number, dropFrame: boolean): number | null {
  const m = TC.exec(text.trim());
  if (!m || !(base > 0)) return null;
  const h = Number(m[1]);
  const mm = Number(m[2]);
  const ss = Number(m[3]);
  const ff = Number(m[4]);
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
