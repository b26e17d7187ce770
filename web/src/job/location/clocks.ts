// Camera clocks: each camera group's setting, the zones offered, the clock page's QR text and
// the check that tells a user whether a clock photo's offset looks like a clock or a zone.
import type { MediaRecord } from "../records";
import { cameraSeconds, offsetText, zoneSeconds, zoneText } from "./time";
import { cameraOffset, type ClockSetting } from "./track";

export type { ClockSetting };

export const newClockSetting = (): ClockSetting => ({
  mode: "photo", clockPhoto: null, garminDate: "", garminTime: "", garminZone: "+03:00", cameraZone: "+03:00", clipSeconds: "0",
});

/** A stored setting as the page uses it: whatever is missing or of the wrong kind takes its default. */
export function clockSettingOf(stored: unknown): ClockSetting {
  const d = newClockSetting();
  if (!stored || typeof stored !== "object") return d;
  const s = stored as Record<string, unknown>;
  const text = (k: keyof ClockSetting) => (typeof s[k] === "string" ? (s[k] as string) : (d[k] as string));
  return {
    mode: s.mode === "zone" ? "zone" : "photo",
    clockPhoto: s.clockPhoto && typeof s.clockPhoto === "object" ? (s.clockPhoto as ClockSetting["clockPhoto"]) : null,
    garminDate: text("garminDate"), garminTime: text("garminTime"), garminZone: text("garminZone"),
    cameraZone: text("cameraZone"), clipSeconds: typeof s.clipSeconds === "number" ? String(s.clipSeconds) : text("clipSeconds"),
  };
}

/**
 * Settings for camera groups that have none yet: a part of a split camera starts from its
 * camera's setting without the clock photo and typed time; a group some of whose files carry
 * their own offset (OffsetTimeOriginal) starts in zone mode with it, the most common where they
 * differ, since files without one (a camera's clips beside its stills) say nothing against it. A
 * setting still exactly the plain default, made before the group's files with an offset were
 * read (the clips of a card often land before its stills), takes that offset too; any other
 * existing setting is never touched or removed. Answers null when nothing changes.
 */
export function withNewClockSettings(
  clocks: Record<string, unknown>,
  groups: { key: string; files: { tzOffset?: string | null }[] }[],
): Record<string, unknown> | null {
  let out: Record<string, unknown> | null = null;
  for (const g of groups) {
    const existing = (out ?? clocks)[g.key];
    const carried = existing === undefined || isPlainDefault(existing) ? carriedZone(g.files) : null;
    if (existing !== undefined && carried === null) continue;
    out ??= { ...clocks };
    const at = g.key.lastIndexOf(" @");
    const parent = at > 0 ? out[g.key.slice(0, at)] : undefined;
    let setting: ClockSetting;
    if (parent !== undefined && existing === undefined) setting = { ...clockSettingOf(parent), clockPhoto: null, garminTime: "" };
    else {
      setting = newClockSetting();
      if (carried) {
        setting.mode = "zone";
        setting.cameraZone = carried;
      }
    }
    out[g.key] = setting;
  }
  return out;
}

/** The offset most of the files that carry one carry (the first seen of equals), or null. */
function carriedZone(files: { tzOffset?: string | null }[]): string | null {
  const counts = new Map<string, number>();
  for (const f of files) if (f.tzOffset) counts.set(f.tzOffset, (counts.get(f.tzOffset) ?? 0) + 1);
  let best: string | null = null;
  for (const [zone, n] of counts) if (best === null || n > counts.get(best)!) best = zone;
  return best;
}

const isPlainDefault = (stored: unknown) => JSON.stringify(stored) === JSON.stringify(newClockSetting());

export const ZONE_CHOICES: readonly [string, string][] = [
  ["-12:00", "Baker Island"], ["-11:00", "American Samoa"], ["-10:00", "Hawaii"], ["-09:30", "Marquesas"],
  ["-09:00", "Alaska (winter)"], ["-08:00", "Los Angeles (winter)"], ["-07:00", "Denver (winter), Los Angeles (summer)"],
  ["-06:00", "Chicago (winter), Mexico City, Galápagos"], ["-05:00", "New York (winter), Lima, Bogotá"],
  ["-04:00", "New York (summer), La Paz, Manaus"], ["-03:30", "Newfoundland"], ["-03:00", "São Paulo, Buenos Aires"],
  ["-02:00", "South Georgia"], ["-01:00", "Azores, Cape Verde"], ["+00:00", "UTC, London (winter), Accra, Dakar"],
  ["+01:00", "London (summer), Paris (winter), Lagos, Kinshasa"],
  ["+02:00", "Paris (summer), Johannesburg, Lusaka, Harare, Kigali, Cairo (winter)"],
  ["+03:00", "Kampala, Dar es Salaam, Addis Ababa, Doha, Moscow"], ["+03:30", "Tehran"],
  ["+04:00", "Dubai, Mauritius, Seychelles"], ["+04:30", "Kabul"], ["+05:00", "Maldives, Karachi"],
  ["+05:30", "India, Sri Lanka"], ["+05:45", "Nepal"], ["+06:00", "Bhutan, Dhaka"], ["+06:30", "Myanmar"],
  ["+07:00", "Bangkok, Jakarta"], ["+08:00", "Singapore, Perth, Beijing, Sabah"], ["+08:45", "Eucla"],
  ["+09:00", "Tokyo, Seoul, Papua"], ["+09:30", "Darwin, Adelaide (winter)"],
  ["+10:00", "Brisbane, Sydney (winter), Papua New Guinea"], ["+10:30", "Adelaide (summer), Lord Howe (winter)"],
  ["+11:00", "Sydney (summer), Solomon Islands"], ["+12:00", "Fiji, Auckland (winter)"], ["+12:45", "Chatham Islands"],
  ["+13:00", "Auckland (summer), Tonga"], ["+13:45", "Chatham Islands (summer)"], ["+14:00", "Kiribati (Line Islands)"],
];

/** The zone selector's options: the table, and a stored value not in it shown as it is ("Choose" when empty). */
export function zoneOptions(current: string): { value: string; label: string }[] {
  const out = ZONE_CHOICES.map(([z, places]) => ({ value: z, label: `UTC${z} · ${places}` }));
  if (!ZONE_CHOICES.some(([z]) => z === current)) out.unshift({ value: current, label: current || "Choose" });
  return out;
}

export interface ClockReading {
  zone: string;
  date: string;
  time: string;
}

/**
 * The clock page's QR text: "MKT1:", 12 to 14 digits of UTC milliseconds, a sign and the zone
 * "HH:MM" or "HHMM". Answers the zone "+HH:MM" and the local date and time of that moment
 * rounded to whole seconds, or null for any other text.
 */
export function readClockText(text: string): ClockReading | null {
  const m = /^MKT1:(\d{12,14})([+-])(\d{2}):?(\d{2})$/.exec(text.trim());
  if (!m) return null;
  const h = Number(m[3]);
  const mi = Number(m[4]);
  if (mi > 59 || h * 60 + mi > 14 * 60) return null;
  const zone = (m[2] === "-" ? -1 : 1) * (h * 3600 + mi * 60);
  const local = new Date((Math.round(Number(m[1]) / 1000) + zone) * 1000).toISOString();
  return { zone: zoneText(zone), date: local.slice(0, 10), time: local.slice(11, 19) };
}

/** The single readable zone shared by every file of a camera, else null. */
export function sharedZone(files: { tzOffset?: string | null }[]): number | null {
  const zones = new Set(files.map((f) => f.tzOffset ?? ""));
  if (zones.size !== 1) return null;
  return zoneSeconds([...zones][0]);
}

/**
 * The clock check of a photo-mode camera with an offset: drift = −offset − zone, the zone
 * being the one all its files state, else the GPS screen's.
 */
export function clockCheckText(offset: number, setting: ClockSetting, files: { tzOffset?: string | null }[]): string | null {
  const zone = sharedZone(files) ?? zoneSeconds(setting.garminZone);
  if (zone === null) return null;
  const drift = -offset - zone;
  const z = zoneText(zone);
  const a = Math.abs(drift);
  if (a > 1800) {
    const nearest = Math.round((zone + drift) / 900) * 900;
    return `This camera's clock is ${offsetText(a).slice(1)} ${drift > 0 ? "ahead of" : "behind"} local time (UTC${z}). That's more than a clock drifts, so the camera was probably set to UTC${zoneText(nearest)}, or the date, time or photo above is wrong. The offset still works if the details are right; check one or two files on the map.`;
  }
  if (a < 1) return `Camera set to UTC${z}, clock exactly right.`;
  return `Camera set to UTC${z}, clock ${offsetText(drift)} ${drift > 0 ? "fast" : "slow"}.`;
}

/** Each camera group's offset (seconds to UTC) or null, by group key. */
export function offsetsOf(clocks: Record<string, unknown>, keys: string[]): Map<string, number | null> {
  return new Map(keys.map((k) => [k, clocks[k] === undefined ? null : cameraOffset(clockSettingOf(clocks[k]))]));
}

/** The clock photo as the setting keeps it: enough of its record to work the offset out again. */
export const clockPhotoOf = (f: MediaRecord) => ({
  path: f.path, fileName: f.fileName, captured: f.captured, kind: f.kind, make: f.make, model: f.model, serial: f.serial,
});

/** A chosen clock photo's camera time must be readable. */
export const hasCaptureTime = (f: { captured: string | null }) => cameraSeconds(f.captured) !== null;
