// What changed between two versions of a pack, in words the crew read before a new version
// replaces the one on their phones.
import { normaliseSecurity } from "./security";

const SECTIONS: readonly [string, string][] = [
  ["title", "Title"], ["shoot", "Shoot"], ["notices", "Notices"], ["emergency", "Emergency"], ["comms", "Check-ins"],
  ["places", "Places"], ["days", "Days"], ["contacts", "Contacts"], ["hospitals", "Hospitals"], ["airstrips", "Airstrips"],
  ["permits", "Permits"], ["briefings", "Briefings"], ["risk", "Risk assessment"], ["shots", "Shot list"], ["kit", "Kit"],
  ["naming", "Naming"], ["cameras", "Cameras"], ["expenses", "Expenses"], ["releaseText", "Release wording"],
  ["travel", "Travel"], ["replyTo", "Office contact"], ["documents", "Documents"], ["members", "Crew"],
  ["sync", "Shoot folder"], ["clientPlaces", "Client places"], ["security", "Security"], ["branding", "Company branding"],
  ["relay", "Crew online"],
];

const FIELD_LABELS: Record<string, string> = {
  localNumbers: "local numbers", callTree: "call tree", checkIn: "check-in time", satPhone: "sat phone",
  afterMinutes: "time", validFrom: "valid from", validTo: "valid to", leadDays: "lead time",
  lastDeparture: "last departure", dayOnly: "day only", timeZone: "time zone", from: "start", to: "end",
  lat: "position", lon: "position", company: "company name",
};

export const noChangesText = (version: number) => `Nothing has changed since version ${version}.`;

export function fieldLabel(key: string): string {
  return FIELD_LABELS[key] ?? key.replace(/([a-z0-9])([A-Z])/g, "$1 $2").toLowerCase();
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
function showDate(date: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  return m ? `${Number(m[3])} ${MONTHS[Number(m[2]) - 1] ?? m[2]} ${m[1]}` : date;
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => v !== null && typeof v === "object" && !Array.isArray(v);
const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

function elementName(e: unknown): string {
  if (!isObj(e)) return String(e);
  for (const k of ["name", "title", "date", "action", "who", "id"]) {
    const v = e[k];
    if (typeof v === "string" && v !== "") return k === "date" ? showDate(v) : v;
    if (typeof v === "number") return String(v);
  }
  return "";
}

function matchKey(e: unknown, index: number): string {
  if (isObj(e)) {
    for (const k of ["id", "date", "name", "title"]) {
      const v = e[k];
      if (typeof v === "string" && v !== "") return `${k}:${v}`;
    }
  }
  return `#${index}`;
}

function listChanges(label: string, before: unknown[], after: unknown[]): string[] {
  const old = new Map(before.map((e, i) => [matchKey(e, i), e]));
  const now = new Map(after.map((e, i) => [matchKey(e, i), e]));
  const out: string[] = [];
  const added = [...now].filter(([k]) => !old.has(k)).map(([, e]) => elementName(e));
  const removed = [...old].filter(([k]) => !now.has(k)).map(([, e]) => elementName(e));
  if (added.length) out.push(`${label}: ${added.join(", ")} added`);
  if (removed.length) out.push(`${label}: ${removed.join(", ")} removed`);
  for (const [k, e] of now) {
    const o = old.get(k);
    if (o === undefined || same(o, e)) continue;
    const fields = isObj(o) && isObj(e)
      ? [...new Set([...Object.keys(o), ...Object.keys(e)].filter((f) => !same(o[f], e[f])).map(fieldLabel))]
      : [];
    out.push(fields.length === 1 ? `${label}: ${elementName(e)}’s ${fields[0]} changed` : `${label}: ${elementName(e)} changed`);
  }
  return out;
}

function objectChanges(label: string, before: Obj, after: Obj): string[] {
  const out: string[] = [];
  for (const f of [...new Set([...Object.keys(before), ...Object.keys(after)])]) {
    const a = before[f];
    const b = after[f];
    if (same(a, b)) continue;
    if (Array.isArray(a) && Array.isArray(b)) out.push(...listChanges(`${label} › ${fieldLabel(f)}`, a, b));
    else out.push(`${label}: ${fieldLabel(f)} changed`);
  }
  return out;
}

/** A section as it is compared: level defaults applied, a relay's key and documents' own
 * change notes left out, since neither is something the crew should be told changed. */
function comparable(key: string, value: unknown): unknown {
  // No security settings mean an open shoot, so adding the open defaults changes nothing.
  if (key === "security") return normaliseSecurity(value);
  if (value === undefined) return undefined;
  if (key === "relay" && isObj(value)) return { url: value.url, relayId: value.relayId };
  if (key === "documents" && Array.isArray(value)) {
    return value.map((d) => {
      if (!isObj(d)) return d;
      const { changedSinceSigned: _, ...rest } = d;
      return rest;
    });
  }
  return value;
}

/** The changes from `before` (null for the first version) to `after`, without duplicates. */
export function packChanges(before: Obj | null, after: Obj, sections: readonly string[] = SECTIONS.map(([k]) => k)): string[] {
  const out: string[] = [];
  for (const [key, label] of SECTIONS) {
    if (!sections.includes(key)) continue;
    const a = comparable(key, before?.[key]);
    const b = comparable(key, after[key]);
    if (same(a, b)) continue;
    if (a === undefined) out.push(`${label} added`);
    else if (b === undefined) out.push(`${label} removed`);
    else if (Array.isArray(a) && Array.isArray(b)) out.push(...listChanges(label, a, b));
    else if (isObj(a) && isObj(b)) out.push(...objectChanges(label, a, b));
    else out.push(`${label} changed`);
  }
  return [...new Set(out)];
}
