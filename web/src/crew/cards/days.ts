// The companion app's recent days as the card logs need them: downloaded days of the last 31,
// each with its person, and how many recent days are still only in the cloud.
import { commandClient } from "../../client/commands";
import { readDayCustody, readDayTakes, type CardCustody, type FieldTake } from "../../job/dayFile";
import { readDayLogs } from "../../delivery/readers/gpx";
import { fieldInfoOf as readFieldInfo } from "../../job/folders";
import type { CustodyDay } from "./board";
import type { FieldDay, FieldSummary } from "../../client/answers/phone";

export type { FieldDay, FieldSummary };

export interface CrewDay extends CustodyDay {
  day: string;
  takes: FieldTake[];
  marks: { t: number; text: string }[];
}

/** `field_info` as the crew screens read it, through the page's one reader: each phone by its device name only. */
export type CrewFieldInfo = Omit<FieldSummary, "phones"> & { phones: { device: string }[] };

export function fieldInfoOf(raw: unknown): CrewFieldInfo {
  const f = readFieldInfo(raw);
  const days = f.days.map((d) => ({ day: d.day, path: d.path, downloaded: d.downloaded, person: d.person || undefined,
    shoot: d.shoot || undefined, phone: d.phone || undefined }));
  return { folder: f.folder, days, phones: f.phones.map((device) => ({ device })) };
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
