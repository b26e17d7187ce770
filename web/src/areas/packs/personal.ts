// Personal packs: one person's flights, transfers, hotels and tickets, signed like a shoot's pack
// and sent to that person only.
import { packFileText } from "./openPack";
import { randomBase36 } from "./production";
import type { Roster } from "./roster";
import type { Obj, PersonalEntry } from "./shoot";
import { base64ToBytes, sha256Hex, type ProductionIdentity, type SignedObject } from "./signing";
import { publishTexts } from "./publish";

export const PERSONAL_INTRO =
  "A personal pack holds one person's flights, transfers, hotels and visa details, and their own tickets. Send it to that person only: Field never passes personal packs on through the crew shoot.";

export const TRAVEL_KINDS = ["flight", "transfer", "hotel", "car", "visa", "other"] as const;

const slug = (name: string) => name.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-+|-+$/g, "") || "person";

export const personalId = (shootId: string, person: string) => `${shootId}-p-${slug(person)}-${randomBase36(4)}`;

export const personalFileName = (production: string, title: string, person: string, version: number) =>
  `${production} – ${title} – ${person} v${version}.mkpack`;

export interface PersonalInput {
  identity: ProductionIdentity;
  roster: Roster;
  signedRoster: SignedObject;
  shoot: Obj;
  person: PersonalEntry;
  note: string;
  files: Record<string, string>;
  sentBefore: readonly string[];
  now?: Date;
}

/** The person's next version and its signed file text; throws the sentence that stops it. */
export async function buildPersonalPack(input: PersonalInput): Promise<{ pack: Obj; text: string }> {
  const { identity, roster, person, shoot } = input;
  if (![roster.owner, ...roster.editors].some((e) => e.key === identity.publicKey)) throw new Error(publishTexts.notEditor);
  const last = person.history[person.history.length - 1];
  const version = (typeof last?.version === "number" ? last.version : 0) + 1;
  for (const d of person.documents) {
    const title = String(d.title ?? "");
    const hash = String(d.file ?? "");
    if (hash in input.files) {
      const bytes = base64ToBytes(input.files[hash]!);
      if (!bytes || (await sha256Hex(bytes)) !== hash) throw new Error(publishTexts.wrongHash(title));
    } else if (!input.sentBefore.includes(hash)) {
      throw new Error(publishTexts.missingFile(title));
    }
  }
  const travel = [...person.travel].sort((a, b) => `${a.date} ${a.time}`.localeCompare(`${b.date} ${b.time}`));
  const pack: Obj = {
    id: person.id, kind: "personal", production: structuredClone(shoot.production), title: `${String(shoot.title ?? "")}: ${person.person}`,
    for: person.person, version, issued: (input.now ?? new Date()).toISOString(), note: input.note,
    shoot: structuredClone(shoot.shoot), replyTo: structuredClone(shoot.replyTo), travel, documents: structuredClone(person.documents),
  };
  return { pack, text: await packFileText(identity, input.signedRoster, pack, input.files) };
}
