import { beforeAll, describe, expect, it } from "vitest";
import { openStoredPack } from "./openPack";
import { buildPublishedPack, type PublishInput } from "./publish";
import { setUpProduction } from "./production";
import { bytesToBase64, sha256Hex } from "./signing";

let base: Omit<PublishInput, "draft" | "history">;
const doc = new TextEncoder().encode("%PDF risk");
let hash: string;
const draft = (over: Record<string, unknown> = {}) => ({
  id: "shoot-1", kind: "shoot", production: { id: base.roster.production.id, name: "Wild Coast" }, title: "Dunes",
  days: [{ date: "2026-03-02", type: "shoot" }],
  documents: [{ id: "d1", title: "Risk", file: hash, status: "signed", covers: ["days"] }],
  ...over,
});

beforeAll(async () => {
  const { identity, doc: production, roster } = await setUpProduction("Wild Coast", "Querbalt", "Ana");
  hash = await sha256Hex(doc);
  base = { identity, roster, signedRoster: production.roster, note: "", files: { [hash]: bytesToBase64(doc) }, sentBefore: [] };
});

describe("buildPublishedPack", () => {
  it("publishes version 1, then a version 2 with no changes, both opening on the desktop", async () => {
    const v1 = await buildPublishedPack({ ...base, draft: draft(), history: [] });
    expect(v1.pack).toMatchObject({ version: 1, issuedBy: { name: "Ana", role: "production-manager", key: base.identity.id } });
    expect((v1.pack.documents as { signedInVersion: number }[])[0]!.signedInVersion).toBe(1);
    expect(await openStoredPack(v1.text, base.roster)).toMatchObject({ ok: true });
    const v2 = await buildPublishedPack({ ...base, draft: v1.pack, history: [v1.pack], files: {}, sentBefore: [hash] });
    expect(v2.pack).toMatchObject({ version: 2, changes: [] });
  });

  it("tells a signed document what changed in what it covers since it was signed", async () => {
    const v1 = await buildPublishedPack({ ...base, draft: draft(), history: [] });
    const edited = structuredClone(v1.pack) as ReturnType<typeof draft>;
    edited.days.push({ date: "2026-03-03", type: "shoot" });
    edited.title = "Dunes II";
    const v2 = await buildPublishedPack({ ...base, draft: edited, history: [v1.pack] });
    expect((v2.pack.documents as { changedSinceSigned: string[] }[])[0]!.changedSinceSigned).toEqual(["Days: 3 Mar 2026 added"]);
    expect(v2.pack.changes).toEqual(["Title changed", "Days: 3 Mar 2026 added"]);
  });

  it.each<[string, (i: PublishInput) => PublishInput, string]>([
    ["someone not in the roster", (i) => ({ ...i, identity: { ...i.identity, publicKey: "AAAA" } }),
      "You are not an editor of this production. Ask the production manager to add you."],
    ["a version that isn't newer", (i) => ({ ...i, history: [{ version: 3 }], version: 3 }), "Version 3 isn’t newer than 3"],
    ["a missing file", (i) => ({ ...i, files: {} }), "The file for “Risk” is missing"],
    ["a file that doesn't match", (i) => ({ ...i, files: { [hash]: bytesToBase64(new Uint8Array([1])) } }),
      "The file for “Risk” doesn’t match its hash"],
    ["a bad logo", (i) => ({ ...i, draft: { ...i.draft, branding: { company: "Q", logo: "data:image/gif;base64,R0lG" } } }),
      "Company branding: The logo must be a PNG or JPEG. Choose the logo again."],
  ])("refuses %s", async (_, change, message) => {
    await expect(buildPublishedPack(change({ ...base, draft: draft(), history: [] }))).rejects.toThrow(message);
  });
});
