// A production's shoots: a new shoot's draft, the checks before publishing and the summary of
// what goes out. Pure functions over the production file's JSON.
import { checkLocalNumbers, type LocalNumber } from "./emergency";
import { randomBase36, timedId, type ProductionDefaults } from "./production";

export type Obj = Record<string, unknown>;

export interface ShootEntry {
  draft: Obj;
  history: Obj[];
  files: Record<string, { name: string; path: string }>;
  personal: PersonalEntry[];
  receipts: { pack: string; version: number; name: string; time: string }[];
}

export interface PersonalEntry {
  id: string;
  person: string;
  travel: { id: string; kind: string; date: string; time: string; title: string; ref: string; note: string }[];
  documents: Obj[];
  files: Record<string, { name: string; path: string }>;
  history: Obj[];
}

export const shootTexts = {
  endsBeforeStart: "The shoot can't end before it starts",
  noDates: "The shoot has no dates.",
  outside: (date: string, from: string, to: string) => `${date} is outside the shoot's dates (${from} to ${to}).`,
  noHospital: "No hospital listed.",
  noContacts: "No contacts listed.",
  permitEnds: (title: string, to: string) => `${title} runs out on ${to}, before the shoot ends.`,
  permitLate: (title: string, n: number) => `${title} needs ${n} days and isn't in yet.`,
  fileMissing: (title: string) => `The file for ${title} isn't on this computer.`,
  signedByNobody: (title: string) => `${title} is marked signed but says nobody signed it.`,
  empty: "The pack is empty so far: nothing but the shoot's name and dates would go to the crew.",
} as const;

export const CREW_ROLES: readonly [string, string][] = [
  ["producer", "Producer"], ["productionManager", "Production manager / coordinator"], ["director", "Director"],
  ["assistantDirector", "Assistant director"], ["cinematographer", "DP / camera operator"],
  ["cameraAssistant", "Camera assistant / DIT"], ["gafferGrip", "Gaffer / grip"], ["dronePilot", "Drone pilot"],
  ["soundRecordist", "Sound recordist"], ["stills", "Stills photographer"], ["locationScout", "Location manager / scout"],
  ["fixerDriver", "Fixer / driver"], ["rangerGuide", "Ranger / guide"], ["researcher", "Researcher / field assistant"],
];

/** A crew role from a job's role text. */
export function guessRole(text: string): string {
  const t = text.toLowerCase();
  if (t.includes("drone")) return "dronePilot";
  if (t.includes("sound")) return "soundRecordist";
  if (t.includes("photo") || t.includes("stills")) return "stills";
  if (t.includes("camera") || t.includes("dp") || t.includes("operator")) return "cinematographer";
  if (t.includes("assist")) return "cameraAssistant";
  return "cinematographer";
}

/** Crew rows for the people of the job's crew that the pack doesn't list yet (by name, any case). */
export function crewFromJob(members: readonly Obj[], jobCrew: readonly { name: string; role: string }[]): Obj[] {
  const known = new Set(members.map((m) => (typeof m.name === "string" ? m.name.trim().toLowerCase() : "")));
  const out: Obj[] = [];
  for (const person of jobCrew) {
    const name = (person.name ?? "").trim();
    if (!name || known.has(name.toLowerCase())) continue;
    known.add(name.toLowerCase());
    out.push({ id: memberId(), name, role: guessRole(person.role ?? ""), email: "" });
  }
  return out;
}

export const rowId = () => randomBase36(8);
export const memberId = () => `m-${[...crypto.getRandomValues(new Uint8Array(4))].map((b) => b.toString(16).padStart(2, "0")).join("")}`;
const hex4 = () => [...crypto.getRandomValues(new Uint8Array(2))].map((b) => b.toString(16).padStart(2, "0")).join("");

/** "sh-<year>-<name slug>-<4 hex>": the id the shoot's phones, folder and keys share. */
export function newShootId(name: string, from: string, now = new Date()): string {
  const year = from.length >= 4 ? from.slice(0, 4) : String(now.getUTCFullYear());
  const slug = name.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-+|-+$/g, "").slice(0, 24) || "shoot";
  return `sh-${year}-${slug}-${hex4()}`;
}

const DATE = /^\d{4}-\d{2}-\d{2}$/;

/** One "shoot" day per date from `from` to `to`, at most 120. */
export function dayList(from: string, to: string): Obj[] {
  if (!DATE.test(from) || !DATE.test(to)) return [];
  const out: Obj[] = [];
  for (let t = Date.parse(`${from}T00:00:00Z`); t <= Date.parse(`${to}T00:00:00Z`) && out.length < 120; t += 86_400_000) {
    out.push({ date: new Date(t).toISOString().slice(0, 10), type: "shoot", title: "", overnight: "", items: [], notes: "" });
  }
  return out;
}

/** A new shoot's entry: the production's defaults copied in, a day per date, open security. */
export function newShoot(production: { id: string; name: string }, defaults: ProductionDefaults,
                         input: { name: string; from: string; to: string; timeZone: string }, now = new Date()): ShootEntry {
  if (input.from && input.to && input.to < input.from) throw new Error(shootTexts.endsBeforeStart);
  const name = input.name.trim();
  return {
    draft: {
      id: timedId("shoot", now.getTime()), kind: "shoot", production: { id: production.id, name: production.name }, title: name,
      shoot: { name, number: "", from: input.from, to: input.to, timeZone: input.timeZone },
      notices: structuredClone(defaults.notices), replyTo: { name: "", phone: "", email: "" },
      emergency: { ...structuredClone(defaults.emergency), provider: { name: "", policy: "", lines: [] } },
      comms: { satPhone: "", notes: "", ...structuredClone(defaults.comms) },
      places: [], days: dayList(input.from, input.to), contacts: [], hospitals: [], airstrips: [], briefings: [], permits: [],
      risk: { hazards: [] }, documents: [], members: [],
      sync: { shootId: newShootId(name, input.from, now), folder: "", folderProvider: "google" },
      security: { level: "open" },
    },
    history: [], files: {}, personal: [], receipts: [],
  };
}

const list = (v: unknown): Obj[] => (Array.isArray(v) ? (v as Obj[]) : []);
const str = (v: unknown): string => (typeof v === "string" ? v : "");

/** "Worth a look first": what a production manager should see before the crew do. */
export function worthALook(draft: Obj, here: { attached: ReadonlySet<string>; sentBefore: ReadonlySet<string> },
                           now = new Date()): string[] {
  const out: string[] = [];
  const shoot = (draft.shoot ?? {}) as Obj;
  const from = str(shoot.from);
  const to = str(shoot.to);
  if (!from || !to) out.push(shootTexts.noDates);
  else for (const d of list(draft.days)) {
    const date = str(d.date);
    if (date && (date < from || date > to)) out.push(shootTexts.outside(date, from, to));
  }
  const emergency = (draft.emergency ?? {}) as Obj;
  for (const f of checkLocalNumbers(list(emergency.localNumbers) as unknown as LocalNumber[], str(emergency.country))) {
    out.push(`${f.name} ${f.number}: ${f.message}`);
  }
  if (list(draft.hospitals).length === 0) out.push(shootTexts.noHospital);
  if (list(draft.contacts).length === 0) out.push(shootTexts.noContacts);
  for (const p of list(draft.permits)) {
    const title = str(p.title);
    if (to && str(p.validTo) && str(p.validTo) < to) out.push(shootTexts.permitEnds(title, str(p.validTo)));
    const lead = Number(p.leadDays);
    if (from && lead > 0 && !str(p.validFrom)) {
      const begins = Date.parse(`${from}T12:00:00Z`) - lead * 86_400_000;
      if (now.getTime() >= begins) out.push(shootTexts.permitLate(title, lead));
    }
  }
  for (const d of list(draft.documents)) {
    const file = str(d.file);
    if (file && !here.attached.has(file) && !here.sentBefore.has(file)) out.push(shootTexts.fileMissing(str(d.title)));
    if (d.status === "signed" && list(d.signedBy).length === 0) out.push(shootTexts.signedByNobody(str(d.title)));
  }
  return out;
}

const n = (count: number, one: string, many = `${one}s`) => `${count} ${count === 1 ? one : many}`;

/** "Goes to every phone that opens the pack: …", or that the pack is still empty. */
export function goesOut(draft: Obj): string {
  const parts: string[] = [];
  const count = (key: string, one: string, many?: string) => {
    const c = list(draft[key]).length;
    if (c > 0) parts.push(n(c, one, many));
  };
  count("members", "crew member");
  count("days", "day");
  count("places", "place");
  count("contacts", "contact");
  const emergency = (draft.emergency ?? {}) as Obj;
  if (["localNumbers", "questions", "steps", "callTree"].some((k) => list(emergency[k]).length > 0) || str(emergency.country)) {
    parts.push("the emergency plan");
  }
  const comms = (draft.comms ?? {}) as Obj;
  if (str(comms.checkIn) || list(comms.ladder).length > 0) parts.push("check-ins");
  count("hospitals", "hospital");
  count("airstrips", "airstrip");
  count("briefings", "briefing");
  count("permits", "permit");
  if (list(((draft.risk ?? {}) as Obj).hazards).length > 0) parts.push("the risk assessment");
  count("documents", "document");
  const client = draft.clientPlaces as { features?: unknown[] } | undefined;
  if (client && Array.isArray(client.features) && client.features.length > 0) parts.push("the client's named places");
  if (draft.naming || draft.offload) parts.push("card naming and copy rules");
  const branding = (draft.branding ?? {}) as Obj;
  if (str(branding.company).trim() || str(branding.logo)) parts.push("your company's name and logo");
  return parts.length === 0 ? shootTexts.empty : `Goes to every phone that opens the pack: ${parts.join(", ")}.`;
}

/** "<production> – <title> v<N>": the published pack's name. */
export const packName = (production: string, title: string, version: number) => `${production} – ${title} v${version}`;
