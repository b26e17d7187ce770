// The shoot this computer works on, as other screens read it: the summary written when a pack
// is published ("shoot-current.json"), its stored pack checked against the production's own key,
// and the naming convention and copy rules that pack sets for the Offload screen.
import { commandClient } from "../../client/commands";
import { defaultConvention, normaliseConvention, type NamingConvention, type ShootContext } from "../../naming";
import { usableBranding } from "./logo";
import { openPack, openPackTexts } from "./openPack";
import type { Roster } from "./roster";
import { normaliseSecurity, type Security } from "./security";
import { base64ToBytes, bytesToBase64 } from "./signing";

type Obj = Record<string, unknown>;

export const SHOOT_CURRENT_FILE = "shoot-current.json";
/** The page event sent once a pack is published; its payload is the new `CurrentShoot`. */
export const SHOOT_PUBLISHED = "shoot-published";

export interface CurrentShoot {
  shootId: string;
  name: string;
  production: string;
  productionId: string;
  from: string;
  to: string;
  folderProvider: string;
  folder: string;
  members: { id: string; name: string; role: string; email: string }[];
  security: Security;
  ownerFingerprint: string;
  keyVersion: number;
  packName: string;
  version: number;
  issued: string;
  clientPlaces: unknown;
  branding: { company: string; logo?: string } | null;
  relay: { url: string; relayId: string } | null;
  days: unknown[];
  timeZone: string;
  /** The owner's public key, so the stored pack is checked against it and not against itself. */
  ownerKey?: string;
}

const str = (v: unknown) => (typeof v === "string" ? v : "");
const list = (v: unknown): Obj[] => (Array.isArray(v) ? (v as Obj[]) : []);

/** The summary of a just-published shoot pack. */
export function currentShootSummary(pack: Obj, roster: Roster, fingerprint: string, packName: string): CurrentShoot {
  const shoot = (pack.shoot ?? {}) as Obj;
  const sync = (pack.sync ?? {}) as Obj;
  const relay = pack.relay as Obj | undefined;
  const security = normaliseSecurity(pack.security);
  return {
    shootId: str(sync.shootId), name: str(shoot.name) || str(pack.title), production: roster.production.name,
    productionId: roster.production.id, from: str(shoot.from), to: str(shoot.to), folderProvider: str(sync.folderProvider),
    folder: str(sync.folder),
    members: list(pack.members).map((m) => ({ id: str(m.id), name: str(m.name), role: str(m.role), email: str(m.email) })),
    security, ownerFingerprint: fingerprint, keyVersion: security.keyVersion, packName,
    version: typeof pack.version === "number" ? pack.version : 0, issued: str(pack.issued), clientPlaces: pack.clientPlaces ?? null,
    branding: usableBranding(pack.branding),
    relay: relay && (str(relay.url) || str(relay.relayId)) ? { url: str(relay.url), relayId: str(relay.relayId) } : null,
    days: list(pack.days), timeZone: str(shoot.timeZone), ownerKey: roster.owner.key,
  };
}

export function packBase64(text: string): string {
  return bytesToBase64(new TextEncoder().encode(text));
}

/** The current shoot, or null when no pack was published on this computer (or it can't be read). */
export async function loadCurrentShoot(): Promise<CurrentShoot | null> {
  try {
    const text = await commandClient.loadAppFile(SHOOT_CURRENT_FILE);
    if (!text) return null;
    const v = JSON.parse(text) as CurrentShoot;
    return v && typeof v === "object" && typeof v.shootId === "string" && v.shootId !== "" ? v : null;
  } catch {
    return null;
  }
}

/**
 * The current shoot's stored pack, opened and verified. The pack must be signed by an editor of
 * the production whose owner key (or, for a summary without it, whose fingerprint) the summary
 * names; a pack that fails is never used and `problem` says why.
 */
export async function loadCurrentPack(current: CurrentShoot): Promise<{ pack: Obj | null; problem: string | null; roster?: Roster }> {
  let text: string;
  try {
    const b64 = await commandClient.shootPackLoad(current.shootId);
    if (b64 === null) return { pack: null, problem: null };
    const bytes = base64ToBytes(b64);
    if (!bytes) return { pack: null, problem: "The stored pack of this shoot can't be read." };
    text = new TextDecoder().decode(bytes);
  } catch (e) {
    return { pack: null, problem: String(e) };
  }
  // A roster vouches for nobody by signing itself: without the production's key or fingerprint
  // from this computer's own summary there is nothing to check it against.
  if (!current.ownerKey && !current.ownerFingerprint) return { pack: null, problem: openPackTexts.differentOwner };
  const opened = await openPack(text, current.ownerKey ? { pinnedOwner: current.ownerKey } : {});
  if (!opened.ok) return { pack: null, problem: opened.reason };
  if (!current.ownerKey && current.ownerFingerprint && opened.fingerprint !== current.ownerFingerprint) {
    return { pack: null, problem: openPackTexts.differentOwner };
  }
  return { pack: opened.pack, problem: null, roster: opened.roster };
}

export interface OffloadRules {
  tool: string;
  copies: number;
  fullVerify: boolean;
  algorithm: "xxh64" | "xxh128" | "md5" | "sha1";
}

export interface NamingContext {
  convention: NamingConvention;
  shoot: ShootContext;
  /** Where the convention comes from, in the Offload screen's words. */
  from: string;
  /** The pack sets the folder pattern and rules for every card. */
  governs: boolean;
  rules: OffloadRules | null;
  /** The production's name, when a verified pack is current. */
  production: string | null;
  branding: { company: string; logo?: string } | null;
}

export function computerTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
  } catch {
    return "UTC";
  }
}

export function normaliseOffloadRules(raw: unknown): OffloadRules {
  const r = (raw ?? {}) as Obj;
  const copies = typeof r.copies === "number" && Number.isInteger(r.copies) && r.copies >= 1 && r.copies <= 4 ? r.copies : 2;
  const algorithm = (["xxh64", "xxh128", "md5", "sha1"] as const).find((a) => a === str(r.algorithm).toLowerCase()) ?? "xxh64";
  return { tool: str(r.tool), copies, fullVerify: r.fullVerify !== false, algorithm };
}

/** The naming context of a verified pack of the current shoot, or Mavikord's default without one. */
export function namingContext(pack: Obj | null, shootId?: string): NamingContext {
  if (!pack) {
    return {
      convention: defaultConvention(), shoot: { id: "local", timeZone: computerTimeZone() },
      from: "Mavikord's default (no production pack)", governs: false, rules: null, production: null, branding: null,
    };
  }
  const shoot = (pack.shoot ?? {}) as Obj;
  const naming = pack.naming as Obj | undefined;
  const number = Number.parseInt(str(shoot.number), 10);
  const episode = str(naming?.episode).trim();
  const name = str(shoot.name);
  const context: ShootContext = {
    id: str((pack.sync as Obj | undefined)?.shootId) || shootId || "local",
    timeZone: str(shoot.timeZone) || computerTimeZone(),
    ...(Number.isFinite(number) ? { number } : {}),
    ...(episode ? { episode } : {}),
  };
  return {
    convention: naming ? normaliseConvention(naming) : defaultConvention(), shoot: context,
    from: naming ? (name ? `the production pack (${name})` : "the production pack") : "Mavikord's default (the production pack has no naming convention)",
    governs: !!naming || !!pack.offload,
    rules: normaliseOffloadRules(pack.offload),
    production: str((pack.production as Obj | undefined)?.name) || null,
    branding: usableBranding(pack.branding),
  };
}

/** Everything in one call: the current shoot, its verified pack and the naming context. */
export async function currentNamingContext(): Promise<NamingContext & { current: CurrentShoot | null; problem: string | null }> {
  const current = await loadCurrentShoot();
  if (!current) return { ...namingContext(null), current: null, problem: null };
  const { pack, problem } = await loadCurrentPack(current);
  return { ...namingContext(pack, current.shootId), current, problem };
}

/** Calls `then` with each newly published shoot; the answer stops listening. */
export function onShootPublished(then: (current: CurrentShoot) => void): () => void {
  const handler = (e: Event) => then((e as CustomEvent<CurrentShoot>).detail);
  window.addEventListener(SHOOT_PUBLISHED, handler);
  return () => window.removeEventListener(SHOOT_PUBLISHED, handler);
}

