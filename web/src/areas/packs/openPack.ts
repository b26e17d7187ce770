// Opening a ".mkpack": who signed it, whether the production's own key vouches for the list of
// editors, and whether anything was changed since. A pack that fails is never used.
import { base64ToBytes, EDITING_ROLES, keyId, packFingerprint, sha256Hex, signPayload, verifyPayload,
  type ProductionIdentity, type SignedObject } from "./signing";
import { checkLocalNumbers, type LocalNumber } from "./emergency";
import type { Roster, RosterEntry } from "./roster";

export type OpenPackCode = "unreadable" | "newerFormat" | "rosterSignature" | "differentOwner" | "olderRoster"
  | "notEditor" | "packSignature" | "productionMismatch" | "olderVersion" | "damagedFile";

export const openPackTexts = {
  unreadable: "This isn’t a Mavikord pack (it can’t be read).",
  newerFormat: "This pack was made by a newer Mavikord. Update Field and open it again.",
  rosterUnreadable: "The pack’s list of editors can’t be read.",
  rosterSignature: "The pack’s list of editors isn’t signed by the production. Don’t use it.",
  differentOwner: "This pack is signed by a different production key from the one this phone knows. Check with the production manager before using it.",
  olderRoster: "This pack carries an older list of editors than this phone has. Ask the office for the latest pack.",
  notEditor: "This pack isn’t signed by the production manager or coordinator. Don’t use it.",
  packSignature: "This pack has been changed since it was signed. Don’t use it; ask the office to send it again.",
  payloadUnreadable: "The pack’s contents can’t be read.",
  productionMismatch: "The pack and its list of editors are for different productions.",
  olderVersion: (v: number, installed: number) => `This is version ${v}; this phone already has version ${installed}.`,
  fileUnreadable: "An attached document is damaged.",
  fileChanged: "An attached document is damaged or has been changed.",
} as const;

export interface PackFile {
  format: "mavikord-pack/1";
  roster: SignedObject;
  payload: string;
  key: string;
  sig: string;
  files: Record<string, string>;
}

export interface OpenPackOptions {
  /** The owner key this reader already trusts; the desktop always passes its production's. */
  pinnedOwner?: string;
  rosterVersion?: number;
  installedVersion?: number;
  heldFiles?: readonly string[];
}

export type OpenPackResult =
  | { ok: false; code: OpenPackCode; reason: string }
  | { ok: true; pack: Record<string, unknown>; roster: Roster; signer: RosterEntry; files: Record<string, Uint8Array>;
      missingFiles: string[]; warnings: string[]; firstTime: boolean; fingerprint: string; sameVersion: boolean };

const refuse = (code: OpenPackCode, reason: string): OpenPackResult => ({ ok: false, code, reason });

function parseObject(text: unknown): Record<string, unknown> | null {
  if (typeof text !== "string") return null;
  try {
    const v: unknown = JSON.parse(text);
    return v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/** Builds the pack file: the signed roster, the pack signed by `identity` and its files. */
export async function packFileText(identity: ProductionIdentity, roster: SignedObject, pack: Record<string, unknown>,
                                   files: Record<string, string> = {}): Promise<string> {
  const signed = await signPayload(identity, JSON.stringify(pack));
  const file: PackFile = { format: "mavikord-pack/1", roster, payload: signed.payload, key: signed.key, sig: signed.sig, files };
  return JSON.stringify(file);
}

export async function openPack(text: string, options: OpenPackOptions = {}): Promise<OpenPackResult> {
  const file = parseObject(text);
  if (!file) return refuse("unreadable", openPackTexts.unreadable);
  if (file.format !== "mavikord-pack/1") return refuse("newerFormat", openPackTexts.newerFormat);
  const signedRoster = file.roster as Partial<SignedObject> | undefined;
  const roster = parseObject(signedRoster?.payload) as Roster | null;
  if (!roster || typeof roster.owner?.key !== "string" || !Array.isArray(roster.editors) ||
      !roster.editors.every((e: unknown) => e !== null && typeof e === "object" && typeof (e as RosterEntry).key === "string")) {
    return refuse("unreadable", openPackTexts.rosterUnreadable);
  }
  // A list of editors proves nothing by itself: anyone can make a key and sign a roster naming
  // it the owner. The owner's key is checked against the one this reader pinned.
  const ownerId = await keyId(roster.owner.key);
  if (signedRoster?.key !== ownerId ||
      !(await verifyPayload(roster.owner.key, signedRoster.payload ?? "", String(signedRoster.sig ?? "")))) {
    return refuse("rosterSignature", openPackTexts.rosterSignature);
  }
  if (options.pinnedOwner !== undefined && options.pinnedOwner !== roster.owner.key) {
    return refuse("differentOwner", openPackTexts.differentOwner);
  }
  if (options.rosterVersion !== undefined && !(roster.version >= options.rosterVersion)) {
    return refuse("olderRoster", openPackTexts.olderRoster);
  }
  let signer: RosterEntry | undefined;
  for (const e of [roster.owner, ...roster.editors]) {
    if ((await keyId(e.key)) === file.key) signer = e;
  }
  if (!signer || !EDITING_ROLES.includes(signer.role)) return refuse("notEditor", openPackTexts.notEditor);
  if (!(await verifyPayload(signer.key, String(file.payload ?? ""), String(file.sig ?? "")))) {
    return refuse("packSignature", openPackTexts.packSignature);
  }
  const pack = parseObject(file.payload);
  if (!pack) return refuse("unreadable", openPackTexts.payloadUnreadable);
  const production = pack.production as { id?: unknown } | undefined;
  if (production?.id !== roster.production?.id) return refuse("productionMismatch", openPackTexts.productionMismatch);
  const version = typeof pack.version === "number" ? pack.version : 0;
  if (options.installedVersion !== undefined && version < options.installedVersion) {
    return refuse("olderVersion", openPackTexts.olderVersion(version, options.installedVersion));
  }
  const files: Record<string, Uint8Array> = {};
  const attached = file.files !== null && typeof file.files === "object" ? (file.files as Record<string, unknown>) : {};
  for (const [hash, b64] of Object.entries(attached)) {
    const bytes = typeof b64 === "string" ? base64ToBytes(b64) : null;
    if (!bytes) return refuse("damagedFile", openPackTexts.fileUnreadable);
    if ((await sha256Hex(bytes)) !== hash) return refuse("damagedFile", openPackTexts.fileChanged);
    files[hash] = bytes;
  }
  const held = new Set(options.heldFiles ?? []);
  const documents = Array.isArray(pack.documents) ? (pack.documents as Record<string, unknown>[]) : [];
  const missingFiles = documents
    .map((d) => String(d.file ?? ""))
    .filter((h) => h !== "" && !(h in files) && !held.has(h));
  const emergency = (pack.emergency ?? {}) as { localNumbers?: unknown; country?: unknown };
  const localNumbers = Array.isArray(emergency.localNumbers) ? (emergency.localNumbers as LocalNumber[]) : [];
  const numberWarnings = checkLocalNumbers(localNumbers, typeof emergency.country === "string" ? emergency.country : "")
    .map((f) => `${f.name} ${f.number}: ${f.message}`);
  const documentWarnings = documents.flatMap((d) => {
    const changes = Array.isArray(d.changedSinceSigned) ? (d.changedSinceSigned as string[]) : [];
    if (changes.length === 0) return [];
    const label = typeof d.label === "string" && d.label !== "" ? ` (${d.label})` : "";
    return [`Changed in Mavikord since “${String(d.title ?? "")}”${label} was signed: ${changes.join("; ")}`];
  });
  const warnings = [...numberWarnings, ...documentWarnings];
  return {
    ok: true, pack, roster, signer, files, missingFiles, warnings,
    firstTime: options.pinnedOwner === undefined,
    fingerprint: await packFingerprint(roster.owner.key),
    sameVersion: options.installedVersion !== undefined && version === options.installedVersion,
  };
}

/** The desktop's check of a stored pack: always against the production's own owner key and
 * roster version, never trusting the roster the pack brings along. */
export function openStoredPack(text: string, production: Roster, heldFiles: readonly string[] = []): Promise<OpenPackResult> {
  return openPack(text, { pinnedOwner: production.owner.key, rosterVersion: production.version, heldFiles });
}
