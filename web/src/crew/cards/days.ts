// The companion app's recent days as the card logs need them: downloaded days of the last 31,
// each with its person, and how many recent days are still only in the cloud.
import { commandClient } from "../../client/commands";
import { readDayCustody, readDayTakes, type CardCustody, type FieldTake } from "../../job/dayFile";
import { readDayLogs } from "../../delivery/readers/gpx";
import type { CustodyDay } from "./board";
import type { FieldDay, FieldSummary } from "../../client/answers/phone";

export type { FieldDay, FieldSummary };

export interface CrewDay extends CustodyDay {
  day: string;
  takes: FieldTake[];
  marks: { t: number; text: string }[];
}

type Obj = Record<string, unknown>;
const str = (v: unknown) => (typeof v === "string" ? v : "");

/** `field_info` as the crew screens read it: each phone by its device name only. */
export type CrewFieldInfo = Omit<FieldSummary, "phones"> & { phones: { device: string }[] };

export function fieldInfoOf(raw: unknown): CrewFieldInfo {
  const r = (raw && typeof raw === "object" ? raw : {}) as Obj;
  const days = (Array.isArray(r.days) ? (r.days as Obj[]) : [])
    .filter((d) => d && /^\d{4}-\d{2}-\d{2}$/.test(str(d.day)) && str(d.path))
    .map((d) => ({ day: str(d.day), path: str(d.path), downloaded: d.downloaded !== false, person: str(d.person) || undefined,
      shoot: str(d.shoot) || undefined, phone: str(d.phone) || undefined }));
  const phones = (Array.isArray(r.phones) ? (r.phones as Obj[]) : []).map((p) => ({ device: str(p?.device) }));
  return { folder: str(r.folder) || null, days, phones };
}

/** The last 31 days as UTC dates, compared as texts. */
export function recentDays(info: CrewFieldInfo, now: number): { days: FieldDay[]; notDownloaded: number } {
  const first = new Date(now - 30 * 86_400_000).toISOString().slice(0, 10);
  const today = new Date(now).toISOString().slice(0, 10);
  const recent = info.days.filter((d) => d.day >= first && d.day <= today);
  return { days: recent.filter((d) => d.downloaded), notDownloaded: recent.filter((d) => !d.downloaded).length };
}

export const personOf = (d: FieldDay) => d.person || d.phone || "Field on this computer";

export interface CrewDays {
  days: CrewDay[];
  notDownloaded: number;
}

/** Reads the recent days; a day that can't be read adds nothing, and no field folder gives none. */
export async function loadCrewDays(now = Date.now(), read: (path: string) => Promise<string> = (p) => commandClient.readTextFile(p),
  info: () => Promise<unknown> = () => commandClient.fieldInfo()): Promise<CrewDays> {
  let fi: CrewFieldInfo;
  try {
    fi = fieldInfoOf(await info());
  } catch {
    return { days: [], notDownloaded: 0 };
  }
  const { days, notDownloaded } = recentDays(fi, now);
  const out: CrewDay[] = [];
  for (const d of days) {
    let text: string;
    try {
      text = await read(d.path);
    } catch {
      continue;
    }
    const custody: CardCustody[] = readDayCustody(text);
    const marks = readDayLogs(text).filter((l) => l.kind === "card").map((l) => ({ t: l.t, text: l.text }));
    out.push({ day: d.day, person: personOf(d), custody, takes: readDayTakes(text).filter((t) => t.dept === "camera"), marks });
  }
  return { days: out, notDownloaded };
}
