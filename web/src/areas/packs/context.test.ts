// The current shoot's stored pack is used only when the production the summary names signed it:
// a pack whose roster names another key its owner is refused, however well it signs itself.
import { beforeAll, describe, expect, it } from "vitest";
import { detachedTransport, useTransport } from "../../client/transport";
import { currentNamingContext, currentShootSummary, packBase64, SHOOT_CURRENT_FILE } from "./context";
import { openPackTexts, packFileText } from "./openPack";
import { setUpProduction } from "./production";
import { packFingerprint } from "./signing";

type Made = Awaited<ReturnType<typeof setUpProduction>>;
let real: Made;
let forger: Made;
const pack = (production: Made) => ({
  id: "shoot-1", kind: "shoot", production: { id: production.roster.production.id, name: "Wild Coast" }, title: "Dunes", version: 1,
  shoot: { name: "Dunes", number: "3", timeZone: "Africa/Nairobi" }, sync: { shootId: "sh-2026-dunes-ab12" },
  naming: { template: "{camera}_{counter:3}" },
});

beforeAll(async () => {
  real = await setUpProduction("Wild Coast", "Querbalt", "Ana");
  forger = await setUpProduction("Wild Coast", "Querbalt", "Mallory");
});

async function withStored(summary: Record<string, unknown>, text: string) {
  useTransport({
    ...detachedTransport(),
    invoke: async (command, args) => {
      const a = args as { name?: string; shootId?: string };
      if (command === "load_app_file" && a.name === SHOOT_CURRENT_FILE) return JSON.stringify(summary);
      if (command === "shoot_pack_load" && a.shootId === "sh-2026-dunes-ab12") return packBase64(text);
      return null;
    },
  });
  return currentNamingContext();
}

describe("the current shoot's stored pack", () => {
  it("gives its convention when the production's own key signed it", async () => {
    const text = await packFileText(real.identity, real.doc.roster, pack(real));
    const summary = currentShootSummary(pack(real), real.roster, await packFingerprint(real.identity.publicKey), "Wild Coast – Dunes v1");
    const c = await withStored(summary as never, text);
    expect(c.problem).toBeNull();
    expect(c).toMatchObject({ governs: true, from: "the production pack (Dunes)", shoot: { id: "sh-2026-dunes-ab12", number: 3 } });
    expect(c.convention.template).toBe("{camera}_{counter:3}");
  });

  it("refuses a pack whose roster names another owner, by key and, for an older summary, by fingerprint", async () => {
    const forged = await packFileText(forger.identity, forger.doc.roster, { ...pack(forger) });
    const summary = currentShootSummary(pack(real), real.roster, await packFingerprint(real.identity.publicKey), "Wild Coast – Dunes v1");
    const byKey = await withStored(summary as never, forged);
    expect(byKey.problem).toBe(openPackTexts.differentOwner);
    expect(byKey).toMatchObject({ governs: false, from: "Mavikord's default (no production pack)" });
    const { ownerKey: _dropped, ...older } = summary;
    const byFingerprint = await withStored(older, forged);
    expect(byFingerprint.problem).toBe(openPackTexts.differentOwner);
    expect(byFingerprint.governs).toBe(false);
    // A summary that names no key at all trusts nothing, not even the production's own pack.
    const { ownerFingerprint: _gone, ...bare } = older;
    const unpinned = await withStored(bare, await packFileText(real.identity, real.doc.roster, pack(real)));
    expect(unpinned.problem).toBe(openPackTexts.differentOwner);
    expect(unpinned.governs).toBe(false);
  });
});
