// The credits template, the credit and place tags a still gets, and the credits file that every
// window shares.
import type { TagPair } from "../../client/answers/metadata";
import type { PlaceGroup } from "./sensitive";

export interface Credits {
  creator: string;
  copyright: string;
  credit: string;
  usageTerms: string;
  email: string;
  website: string;
  /** This job only: kept in the job file, never in "credits.json". */
  job: string;
}

export const CREDIT_FIELDS = ["creator", "copyright", "credit", "usageTerms", "email", "website", "job"] as const;
export type CreditField = (typeof CREDIT_FIELDS)[number];
/** The fields "credits.json" and the client presets keep. */
export const SHARED_CREDIT_FIELDS = CREDIT_FIELDS.filter((f) => f !== "job") as Exclude<CreditField, "job">[];

export const CREDIT_FORM: Record<CreditField, { label: string; placeholder: string; tags: string[] }> = {
  creator: { label: "Photographer", placeholder: "Full name", tags: ["XMP-dc:Creator", "EXIF:Artist"] },
  copyright: {
    label: "Copyright notice", placeholder: "e.g. © {year} Full Name. All rights reserved.",
    tags: ["XMP-dc:Rights", "EXIF:Copyright"],
  },
  credit: { label: "Credit line", placeholder: "e.g. Name / Agency", tags: ["XMP-photoshop:Credit"] },
  usageTerms: {
    label: "Usage terms", placeholder: "e.g. Licensed use only. Contact for permissions.",
    tags: ["XMP-xmpRights:UsageTerms"],
  },
  email: { label: "Email", placeholder: "", tags: ["XMP-iptcCore:CreatorWorkEmail"] },
  website: { label: "Website", placeholder: "https://", tags: ["XMP-iptcCore:CreatorWorkURL"] },
  job: { label: "Job or client reference", placeholder: "This job only", tags: ["XMP-photoshop:TransmissionReference"] },
};

export const defaultCredits = (): Credits =>
  ({ creator: "", copyright: "", credit: "", usageTerms: "", email: "", website: "", job: "" });

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** The shared fields of a stored credits object laid over the defaults; the job reference stays empty. */
export function parseCredits(json: unknown): Credits {
  const out = defaultCredits();
  if (!isObj(json)) return out;
  for (const f of SHARED_CREDIT_FIELDS) if (typeof json[f] === "string") out[f] = json[f] as string;
  return out;
}

/**
 * The text "credits.json" gets when this window changed `changed`: the file as it is on disk now
 * with only those fields replaced, so a field another window saved meanwhile survives.
 */
export function creditsFileText(onDisk: string | null, mine: Credits, changed: Iterable<CreditField>): string {
  let base: Record<string, unknown> = {};
  try {
    const parsed: unknown = onDisk ? JSON.parse(onDisk) : null;
    if (isObj(parsed)) base = parsed;
  } catch {
    // An unreadable file is replaced by the fields this window has.
  }
  const out: Record<string, unknown> = {};
  const changedSet = new Set(changed);
  for (const f of SHARED_CREDIT_FIELDS) {
    out[f] = changedSet.has(f) || typeof base[f] !== "string" ? mine[f] : base[f];
  }
  return JSON.stringify(out, null, 2);
}

/** What a credit value's placeholders become for one file. */
export interface CreditFacts {
  /** The capture time as the camera wrote it, or null. */
  captured: string | null;
  photographer: string;
}

export function fillCredit(value: string, facts: CreditFacts, now: Date = new Date()): string {
  const year = facts.captured && /^\d{4}/.test(facts.captured) ? facts.captured.slice(0, 4) : String(now.getFullYear());
  return value.replaceAll("{year}", year).replaceAll("{photographer}", facts.photographer).trim();
}

/** The credit tags of one file, each only when its value isn't blank; a copyright also marks the file. */
export function creditTags(credits: Credits, facts: CreditFacts, now: Date = new Date()): TagPair[] {
  const out: TagPair[] = [];
  for (const f of CREDIT_FIELDS) {
    const raw = f === "creator" ? facts.photographer : credits[f];
    const value = fillCredit(raw, facts, now);
    if (!value) continue;
    for (const tag of CREDIT_FORM[f].tags) out.push([tag, value]);
    if (f === "copyright") out.push(["XMP-xmpRights:Marked", "True"]);
  }
  return out;
}

/** The place tags of a file's group, each only when not blank; the location also as a keyword, once. */
export function placeTags(group: PlaceGroup | undefined, locationKeyword: boolean): TagPair[] {
  if (!group) return [];
  const out: TagPair[] = [];
  const add = (tag: string, v: string | undefined) => {
    const t = (v ?? "").trim();
    if (t) out.push([tag, t]);
  };
  add("XMP-photoshop:Country", group.country);
  add("XMP-iptcCore:CountryCode", group.countryCode);
  add("XMP-photoshop:State", group.state);
  add("XMP-photoshop:City", group.city);
  add("XMP-iptcCore:Location", group.location);
  const loc = (group.location ?? "").trim();
  if (locationKeyword && loc) {
    // Taken out first, then added: a second save never gives the keyword twice.
    out.push(["XMP-dc:Subject-", loc], ["XMP-dc:Subject+", loc]);
  }
  return out;
}

/** The place names service's contact: the credits' email, else their website. */
export const contactOf = (c: Credits) => c.email.trim() || c.website.trim();
