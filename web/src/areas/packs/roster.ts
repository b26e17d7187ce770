// The signed list of who may publish a production's packs, the production file that carries it,
// and the edit requests a coordinator sends the owner.
import { EDITING_ROLES, signPayload, type ProductionIdentity, type SignedObject } from "./signing";

export interface RosterEntry {
  key: string;
  name: string;
  role: string;
  added: string;
}

export interface Roster {
  production: { id: string; name: string; company: string };
  version: number;
  issued: string;
  owner: RosterEntry;
  editors: RosterEntry[];
}

export interface EditRequest {
  format: "mavikord-edit-request/1";
  production: string;
  key: string;
  name: string;
  role: string;
}

export const rosterTexts = {
  ownerMustSign: "The roster's owner must be the key signing it",
  notEditingRole: (name: string, role: string) =>
    `Only a production manager or a coordinator can edit packs (${name} is "${role}")`,
  notProductionFile: "This isn't a Mavikord production file.",
  notRequest: "This isn't an edit request.",
  otherProduction: "That request is for a different production.",
  requestRole: "Only a production manager or a coordinator can edit packs.",
  onlyOwnerAdds: "Only the production manager who set up this production can add editors.",
  onlyOwnerRemoves: "Only the production manager who set up this production can remove editors.",
} as const;

const today = (now: Date) => now.toISOString().slice(0, 10);

/** Signs the roster as its owner; fails (throws the sentence) when the signer isn't the owner
 * or someone listed can't edit packs. */
export async function signRoster(identity: ProductionIdentity, roster: Roster): Promise<SignedObject> {
  if (roster.owner.key !== identity.publicKey) throw new Error(rosterTexts.ownerMustSign);
  for (const e of [roster.owner, ...roster.editors]) {
    if (!EDITING_ROLES.includes(e.role)) throw new Error(rosterTexts.notEditingRole(e.name, e.role));
  }
  return signPayload(identity, JSON.stringify(roster));
}

export function firstRoster(identity: ProductionIdentity, production: Roster["production"], now = new Date()): Roster {
  return {
    production,
    version: 1,
    issued: now.toISOString(),
    owner: { key: identity.publicKey, name: identity.name, role: "production-manager", added: today(now) },
    editors: [],
  };
}

export function editRequest(identity: ProductionIdentity, productionId: string): EditRequest {
  return { format: "mavikord-edit-request/1", production: productionId, key: identity.publicKey, name: identity.name, role: identity.role };
}

/** The roster with the request's person as an editor (replacing one with the same key), one
 * version on, signed again by the owner. Throws the sentence when it can't be done. */
export async function addEditor(owner: ProductionIdentity, roster: Roster, requestText: string,
                                now = new Date()): Promise<{ roster: Roster; signed: SignedObject }> {
  let request: Partial<EditRequest>;
  try {
    request = JSON.parse(requestText) as Partial<EditRequest>;
  } catch {
    throw new Error(rosterTexts.notRequest);
  }
  if (request?.format !== "mavikord-edit-request/1") throw new Error(rosterTexts.notRequest);
  if (request.production !== roster.production.id) throw new Error(rosterTexts.otherProduction);
  if (!EDITING_ROLES.includes(request.role ?? "")) throw new Error(rosterTexts.requestRole);
  if (owner.publicKey !== roster.owner.key) throw new Error(rosterTexts.onlyOwnerAdds);
  const entry: RosterEntry = { key: request.key ?? "", name: request.name ?? "", role: request.role ?? "", added: today(now) };
  const next: Roster = {
    ...roster,
    version: roster.version + 1,
    issued: now.toISOString(),
    editors: [...roster.editors.filter((e) => e.key !== entry.key), entry],
  };
  return { roster: next, signed: await signRoster(owner, next) };
}

export async function removeEditor(owner: ProductionIdentity, roster: Roster, key: string,
                                   now = new Date()): Promise<{ roster: Roster; signed: SignedObject }> {
  if (owner.publicKey !== roster.owner.key) throw new Error(rosterTexts.onlyOwnerRemoves);
  const next: Roster = { ...roster, version: roster.version + 1, issued: now.toISOString(),
    editors: roster.editors.filter((e) => e.key !== key) };
  return { roster: next, signed: await signRoster(owner, next) };
}

/** The ".mkproduction" document as read; throws the sentence for another format. */
export function readProductionFile(text: string): { production: Roster["production"]; roster: SignedObject } & Record<string, unknown> {
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    throw new Error(rosterTexts.notProductionFile);
  }
  const d = doc as Record<string, unknown> | null;
  if (!d || typeof d !== "object" || d.format !== "mavikord-production/1") throw new Error(rosterTexts.notProductionFile);
  return d as { production: Roster["production"]; roster: SignedObject } & Record<string, unknown>;
}

export function productionFileText(doc: Record<string, unknown>): string {
  return JSON.stringify({ format: "mavikord-production/1", ...doc }, null, 1);
}
