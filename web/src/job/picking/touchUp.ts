// Touch-up settings as the job keeps them: a setting at 0 and one left out mean the same, and a
// file whose settings are all 0 has none, so a job never holds empty touch-ups that read as "touched up".

export interface Crop {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface TouchUp {
  exposure?: number;
  highlights?: number;
  shadows?: number;
  contrast?: number;
  vibrance?: number;
  saturation?: number;
  temp?: number;
  tint?: number;
  sharpen?: number;
  noise?: number;
  straighten?: number;
  crop?: Crop;
}

export type Setting = Exclude<keyof TouchUp, "crop">;

/** Each slider's range and step; temperature and tint start at the file's as-shot values. */
export const SLIDERS: Record<Setting, { min: number; max: number; step: number }> = {
  exposure: { min: -3, max: 3, step: 0.05 },
  highlights: { min: -1, max: 0, step: 0.01 },
  shadows: { min: -1, max: 1, step: 0.01 },
  contrast: { min: -1, max: 1, step: 0.01 },
  vibrance: { min: -1, max: 1, step: 0.01 },
  saturation: { min: -1, max: 1, step: 0.01 },
  temp: { min: 2000, max: 12000, step: 50 },
  tint: { min: -150, max: 150, step: 1 },
  sharpen: { min: 0, max: 1, step: 0.01 },
  noise: { min: 0, max: 1, step: 0.01 },
  straighten: { min: -15, max: 15, step: 0.1 },
};

const SETTINGS = Object.keys(SLIDERS) as Setting[];

const isCrop = (c: unknown): c is Crop =>
  !!c && typeof c === "object" && (["x", "y", "w", "h"] as const).every((k) => Number.isFinite((c as Record<string, unknown>)[k]));

/** The settings with every 0 and every unreadable value dropped; null when nothing is left. */
export function normalised(t: unknown): TouchUp | null {
  if (!t || typeof t !== "object") return null;
  const src = t as Record<string, unknown>;
  const out: TouchUp = {};
  for (const k of SETTINGS) {
    const v = src[k];
    if (typeof v === "number" && Number.isFinite(v) && v !== 0) out[k] = v;
  }
  if (isCrop(src.crop)) out.crop = { x: src.crop.x, y: src.crop.y, w: src.crop.w, h: src.crop.h };
  return Object.keys(out).length ? out : null;
}

/** Puts a file's settings into the job's `edits`, normalised; a file left with none is removed. */
export function putTouchUp(edits: Record<string, unknown>, path: string, t: unknown): void {
  const n = normalised(t);
  if (n) edits[path] = n;
  else delete edits[path];
}

/** Pasting in Browse & map: every copied setting but the crop, the target keeping its own crop. */
export function pastedOnto(copied: TouchUp, target: TouchUp | null): TouchUp | null {
  const { crop: _dropped, ...rest } = copied;
  void _dropped;
  return normalised(target?.crop ? { ...rest, crop: target.crop } : rest);
}

/** The editor's "Paste": everything copied, crop included. */
export const pastedWhole = (copied: TouchUp): TouchUp | null => normalised(copied);

/** The label beside a slider: "+0.50 EV", "1.5°", kelvins and plain values. */
export function settingText(k: Setting, v: number): string {
  if (k === "exposure") return `${v > 0 ? "+" : ""}${v.toFixed(2)} EV`;
  if (k === "straighten") return `${v.toFixed(1)}°`;
  if (k === "temp") return `${Math.round(v)} K`;
  if (k === "tint") return `${Math.round(v)}`;
  return v.toFixed(2);
}
