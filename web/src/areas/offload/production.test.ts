// The Offload screen names rolls by the current shoot's pack only when the production's own key
// signed it; a forged pack names nothing, so the settings govern.
import { beforeAll, describe, expect, it } from "vitest";
import { detachedTransport, useTransport } from "../../client/transport";
import { currentShootSummary, packBase64, SHOOT_CURRENT_FILE } from "../packs/context";
import { packFileText } from "../packs/openPack";
import { setUpProduction } from "../packs/production";
import { packFingerprint } from "../packs/signing";
import { currentProduction } from "./production";

type Made = Awaited<ReturnType<typeof setUpProduction>>;
let real: Made;
let forger: Made;
const pack = (p: Made) => ({
  id: "shoot-1", kind: "shoot", production: { id: p.roster.production.id, name: "Wild Coast" }, title: "Dunes", version: 1,
  shoot: { name: "Dunes", number: "3", timeZone: "Africa/Nairobi" }, sync: { shootId: "sh-2026-dunes-ab12" },
  naming: { template: "{camera}_{counter:3}" }, offload: { copies: 3, algorithm: "md5" },
});

beforeAll(async () => {
  real = await setUpProduction("Wild Coast", "Querbalt", "Ana");
  forger = await setUpProduction("Wild Coast", "Querbalt", "Mallory");
});

function stored(summary: unknown, text: string | null) {
  useTransport({
    ...detachedTransport(),
    invoke: async (command, args) => {
      const a = args as { name?: string; shootId?: string };
      if (command === "load_app_file" && a.name === SHOOT_CURRENT_FILE) return summary === null ? null : JSON.stringify(summary);
      if (command === "shoot_pack_load" && a.shootId === "sh-2026-dunes-ab12") return text === null ? null : packBase64(text);
      return null;
    },
  });
}

describe("the production the Offload screen names rolls by", () => {
  it("is the current shoot's pack when its production signed it", async () => {
    const summary = currentShootSummary(pack(real), real.roster, await packFingerprint(real.identity.publicKey), "Dunes v1");
    stored(summary, await packFileText(real.identity, real.doc.roster, pack(real)));
    expect(await currentProduction()).toMatchObject({
      shootId: "sh-2026-dunes-ab12", shootName: "Dunes", shootNumber: "3", timeZone: "Africa/Nairobi",
      naming: { template: "{camera}_{counter:3}" }, offload: { copies: 3, algorithm: "md5" },
    });
  });

  it("is none without a current shoot, without its stored pack, or with a pack another key signed", async () => {
    stored(null, null);
    expect(await currentProduction()).toBeNull();
    const summary = currentShootSummary(pack(real), real.roster, await packFingerprint(real.identity.publicKey), "Dunes v1");
    stored(summary, null);
    expect(await currentProduction()).toBeNull();
    stored(summary, await packFileText(forger.identity, forger.doc.roster, pack(forger)));
    expect(await currentProduction()).toBeNull();
  });
});
