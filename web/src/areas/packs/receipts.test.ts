import { describe, expect, it } from "vitest";
import { findReceipts, mergeReceipts } from "./receipts";
import { setUpProduction, timedId } from "./production";
import { verifyPayload } from "./signing";

const mkr = (o: unknown) => `MKR1.${Buffer.from(JSON.stringify(o)).toString("base64url")}`;

describe("receipts", () => {
  it("finds receipts in a chat export and skips the malformed ones", () => {
    const chat = [
      `[09:12] Kai: Got it ${mkr({ p: "shoot-1", v: 2, n: "Kai", t: "2026-03-01 09:12" })}`,
      `[09:13] Kai: again ${mkr({ p: "shoot-1", v: 2, n: "KAI", t: "2026-03-01 09:13" })}`,
      `[09:14] Lea: ${mkr({ p: "shoot-1", v: "2", n: "Lea" })}`,
      "[09:15] Sam: MKR1.short",
      `[09:16] Sam: ${mkr({ p: "shoot-1", v: 3, n: "Sam" })}`,
    ].join("\n");
    expect(findReceipts(chat)).toEqual([
      { pack: "shoot-1", version: 2, name: "Kai", time: "2026-03-01 09:12" },
      { pack: "shoot-1", version: 3, name: "Sam", time: "" },
    ]);
  });

  it("merges by pack, version and name, keeping the earlier time, newest version first", () => {
    const stored = [{ pack: "p", version: 1, name: "Kai", time: "2026-03-01 10:00" }];
    const merged = mergeReceipts(stored, [
      { pack: "p", version: 1, name: "kai", time: "2026-03-01 09:00" },
      { pack: "p", version: 2, name: "Lea", time: "2026-03-02 08:00" },
      { pack: "p", version: 2, name: "Ben", time: "2026-03-02 08:00" },
    ]);
    expect(merged.map((r) => `${r.version} ${r.name} ${r.time}`)).toEqual([
      "2 Ben 2026-03-02 08:00", "2 Lea 2026-03-02 08:00", "1 Kai 2026-03-01 09:00"]);
  });
});

describe("setUpProduction", () => {
  it("makes an owner, a signed first roster and the defaults", async () => {
    const { identity, doc, roster } = await setUpProduction(" Wild Coast ", "Querbalt", "Ana", new Date("2026-03-01T10:00:00Z"));
    expect(doc.production).toMatchObject({ name: "Wild Coast", company: "Querbalt" });
    expect(doc.production.id).toMatch(/^prod-[0-9a-z]+-[0-9a-z]{6}$/);
    expect(roster).toMatchObject({ version: 1, owner: { key: identity.publicKey, role: "production-manager", added: "2026-03-01" }, editors: [] });
    expect(await verifyPayload(identity.publicKey, doc.roster.payload, doc.roster.sig)).toBe(true);
    expect(doc.defaults.comms.ladder.map((l) => l.afterMinutes)).toEqual([60, 90, 150]);
    expect(JSON.stringify(doc)).not.toContain(String(identity.privateJwk.d));
    await expect(setUpProduction("X", "", " ")).rejects.toThrow("Set up needs a production and a name.");
    expect(timedId("shoot", 36 ** 3)).toMatch(/^shoot-1000-[0-9a-z]{6}$/);
  });
});
