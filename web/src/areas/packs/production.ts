// Setting up a production: the owner's identity, the first signed roster and the defaults every
// new shoot copies. The identity goes to the credential store, never into the production file.
import { commandClient } from "../../client/commands";
import { firstRoster, productionFileText, signRoster, type Roster } from "./roster";
import { makeIdentity, type ProductionIdentity, type SignedObject } from "./signing";

const BASE36 = "0123456789abcdefghijklmnopqrstuvwxyz";

export function randomBase36(n: number): string {
  const bytes = crypto.getRandomValues(new Uint8Array(n));
  return [...bytes].map((b) => BASE36[b % 36]).join("");
}

/** "<prefix>-<milliseconds in base 36>-<6 random base-36 characters>" */
export function timedId(prefix: string, now = Date.now()): string {
  return `${prefix}-${now.toString(36)}-${randomBase36(6)}`;
}

export interface ProductionDefaults {
  notices: unknown[];
  comms: { checkIn: string; ladder: { afterMinutes: number; action: string }[] };
  emergency: { country: string; localNumbers: unknown[]; questions: string[]; steps: unknown[]; callTree: unknown[] };
}

export function productionDefaults(): ProductionDefaults {
  return {
    notices: [],
    comms: { checkIn: "19:00", ladder: [
      { afterMinutes: 60, action: "Call their mobile" },
      { afterMinutes: 90, action: "Call the sat phone" },
      { afterMinutes: 150, action: "Call the lodge, then the fixer" },
    ] },
    emergency: { country: "", localNumbers: [], questions: [], steps: [], callTree: [] },
  };
}

export interface ProductionDoc {
  production: Roster["production"];
  roster: SignedObject;
  defaults: ProductionDefaults;
  shoots: unknown[];
}

/** A new production owned by `yourName`: its identity (to keep with `pack_key_save`) and its
 * document; throws "Set up needs a production and a name." when either is blank. */
export async function setUpProduction(name: string, company: string, yourName: string, now = new Date()):
    Promise<{ identity: ProductionIdentity; doc: ProductionDoc; roster: Roster }> {
  if (name.trim() === "" || yourName.trim() === "") throw new Error("Set up needs a production and a name.");
  const identity = await makeIdentity(yourName.trim(), "production-manager");
  const production = { id: timedId("prod", now.getTime()), name: name.trim(), company: company.trim() };
  const roster = firstRoster(identity, production, now);
  return { identity, roster, doc: { production, roster: await signRoster(identity, roster), defaults: productionDefaults(), shoots: [] } };
}

/** Keeps the identity in this computer's credential store under the production's id. */
export async function keepIdentity(productionId: string, identity: ProductionIdentity): Promise<void> {
  await commandClient.packKeySave(productionId, JSON.stringify(identity));
}

/** This computer's identity for the production, or null when it has none. */
export async function loadIdentity(productionId: string): Promise<ProductionIdentity | null> {
  const text = await commandClient.packKeyLoad(productionId);
  if (text === null) return null;
  try {
    return JSON.parse(text) as ProductionIdentity;
  } catch {
    return null;
  }
}

export { productionFileText };
