// Building version N of a shoot's pack: who issues it, what changed, its documents checked
// against their hashes, and the signed ".mkpack" text. Nothing is saved here.
import { packChanges } from "./changes";
import { checkLogo } from "./logo";
import { packFileText } from "./openPack";
import type { Roster } from "./roster";
import { normaliseSecurity } from "./security";
import { base64ToBytes, sha256Hex, type ProductionIdentity, type SignedObject } from "./signing";

type Obj = Record<string, unknown>;

export const publishTexts = {
  notEditor: "You are not an editor of this production. Ask the production manager to add you.",
  notNewer: (n: number, last: number) => `Version ${n} isn’t newer than ${last}`,
  branding: (message: string) => `Company branding: ${message} Choose the logo again.`,
  missingFile: (title: string) => `The file for “${title}” is missing`,
  wrongHash: (title: string) => `The file for “${title}” doesn’t match its hash`,
} as const;

export interface PublishInput {
  identity: ProductionIdentity;
  roster: Roster;
  signedRoster: SignedObject;
  draft: Obj;
  /** Every published version of this shoot, oldest first. */
  history: readonly Obj[];
  note: string;
  /** Files going out with this version: SHA-256 hex → standard base64. */
  files: Record<string, string>;
  /** Files sent in an earlier version and left out of this one. */
  sentBefore: readonly string[];
  version?: number;
  /** The changes as the user saw them before publishing; computed when not given. */
  changes?: string[];
  now?: Date;
}

const versionOf = (p: Obj | undefined) => (typeof p?.version === "number" ? p.version : 0);

/** The published pack and its file text; throws the sentence that stops publishing. */
export async function buildPublishedPack(input: PublishInput): Promise<{ pack: Obj; text: string }> {
  const { identity, roster, draft, history } = input;
  const entry = [roster.owner, ...roster.editors].find((e) => e.key === identity.publicKey);
  if (!entry) throw new Error(publishTexts.notEditor);
  const last = history[history.length - 1];
  const lastVersion = versionOf(last);
  const n = input.version ?? lastVersion + 1;
  if (n <= lastVersion) throw new Error(publishTexts.notNewer(n, lastVersion));

  const pack: Obj = structuredClone(draft);
  pack.version = n;
  pack.issued = (input.now ?? new Date()).toISOString();
  pack.issuedBy = { name: entry.name, role: entry.role, key: identity.id };
  pack.note = input.note;
  pack.security = normaliseSecurity(draft.security);
  const branding = (draft.branding ?? {}) as { company?: string; logo?: string };
  const company = (branding.company ?? "").trim();
  const logo = branding.logo ?? "";
  if (logo !== "") {
    const problem = checkLogo(logo);
    if (problem) throw new Error(publishTexts.branding(problem));
  }
  if (company === "" && logo === "") delete pack.branding;
  else pack.branding = { company, ...(logo !== "" ? { logo } : {}) };

  const documents = Array.isArray(pack.documents) ? (pack.documents as Obj[]) : [];
  for (const d of documents) {
    const title = String(d.title ?? "");
    const hash = String(d.file ?? "");
    if (d.status === "signed" && typeof d.signedInVersion !== "number") d.signedInVersion = n;
    if (hash in input.files) {
      const bytes = base64ToBytes(input.files[hash]!);
      if (!bytes || (await sha256Hex(bytes)) !== hash) throw new Error(publishTexts.wrongHash(title));
    } else if (!input.sentBefore.includes(hash)) {
      throw new Error(publishTexts.missingFile(title));
    }
    if (d.status === "signed" && Array.isArray(d.covers)) {
      const signedIn = history.find((h) => versionOf(h) === d.signedInVersion);
      d.changedSinceSigned = signedIn ? packChanges(signedIn, pack, d.covers as string[]) : [];
    }
  }
  delete pack.changes;
  pack.changes = input.changes ?? packChanges(last ?? null, pack);
  const text = await packFileText(identity, input.signedRoster, pack, input.files);
  return { pack, text };
}
