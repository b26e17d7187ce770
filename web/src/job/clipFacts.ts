// The technical line of a clip or a sound file, shown on the review cards and in the shoot report.
import type { MediaRecord } from "./lists";
import { clipLength as lengthText } from "../delivery/report/files";

/** A clip's length as "M:SS", or "H:MM:SS" from an hour on; "" when unknown. */
export function clipLength(seconds: unknown): string {
  if (typeof seconds !== "number" || !Number.isFinite(seconds) || seconds <= 0) return "";
  return lengthText(seconds);
}

/** Timecode, sound or picture size and rates, raw format, reel, scene and take: what the file says of itself. */
export function clipFacts(f: MediaRecord): string {
  const c = f as Record<string, unknown>;
  const parts: string[] = [];
  if (typeof c.timecode === "string" && c.timecode) parts.push(`TC ${c.timecode}`);
  if (c.audioOnly) {
    let s = "Sound";
    if (typeof c.audioChannels === "number" && c.audioChannels > 0) s += `, ${c.audioChannels} ch`;
    if (typeof c.audioRate === "number" && c.audioRate > 0) s += ` ${Math.round(c.audioRate / 100) / 10} kHz`;
    parts.push(s);
  } else {
    if (typeof c.width === "number" && typeof c.height === "number" && c.width > 0) parts.push(`${c.width}×${c.height}`);
    if (typeof c.fpsNum === "number" && typeof c.fpsDen === "number" && c.fpsDen > 0 && c.fpsNum > 0) {
      parts.push(`${Number((c.fpsNum / c.fpsDen).toFixed(3))} fps`);
    }
    if (typeof c.recordFps === "number" && c.recordFps > 0) parts.push(`shot at ${c.recordFps} fps`);
    if (typeof c.rawFormat === "string" && c.rawFormat) parts.push(c.rawFormat);
  }
  if (typeof c.reel === "string" && c.reel) parts.push(`Reel ${c.reel}`);
  if (typeof c.scene === "string" && c.scene) parts.push(`Sc ${c.scene}` + (typeof c.take === "string" && c.take ? ` Tk ${c.take}` : ""));
  return parts.join(" · ");
}
