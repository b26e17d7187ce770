// Where the Offload screen learns the current production's naming convention and offload rules.
// The briefing packs are opened and verified by the packs area: the pack of the current shoot
// counts only when it holds against the production owner's key, so a pack that fails its checks
// names nothing and every card is named by the Offload settings (and the default convention).
import { loadCurrentPack, loadCurrentShoot } from "../packs/context";

/** What the Offload screen takes from the verified pack of the current shoot. */
export interface ProductionPack {
  /** The shoot's id; "" gives "local". */
  shootId: string;
  /** The shoot's name as the pack gives it; "" when it has none. */
  shootName: string;
  /** `shoot.number` as stored (read as an integer here). */
  shootNumber?: unknown;
  /** `shoot.timeZone`, an IANA zone, when the pack gives one. */
  timeZone?: string;
  /** The pack's `naming` section, or undefined when it has none. */
  naming?: unknown;
  /** The pack's `offload` section, or undefined when it has none. */
  offload?: unknown;
  /** The production's company branding for the reports. */
  branding?: { company: string; logo: string | null };
}

/** The verified pack of the current shoot, or null when there is none (or it can't be read). */
export async function currentProduction(): Promise<ProductionPack | null> {
  const current = await loadCurrentShoot();
  if (!current) return null;
  const { pack } = await loadCurrentPack(current);
  if (!pack) return null;
  const shoot = (pack.shoot ?? {}) as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  const production: ProductionPack = {
    shootId: current.shootId,
    shootName: text(shoot.name),
    shootNumber: shoot.number,
    naming: pack.naming,
    offload: pack.offload,
  };
  if (text(shoot.timeZone)) production.timeZone = text(shoot.timeZone);
  if (current.branding) production.branding = { company: current.branding.company, logo: current.branding.logo ?? null };
  return production;
}
