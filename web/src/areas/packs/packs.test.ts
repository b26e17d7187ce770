import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openPack, openStoredPack, packFileText, type PackFile } from "./openPack";
import { addEditor, editRequest, firstRoster, readProductionFile, removeEditor, signRoster, type Roster } from "./roster";
import {
  base64ToBytes, bytesToBase64, keyId, makeIdentity, packFingerprint, sha256Hex, signPayload, verifyPayload,
  type ProductionIdentity,
} from "./signing";

const production = { id: "prod-abc-123456", name: "Wild Coast", company: "Querbalt" };
const now = new Date("2026-03-01T10:00:00Z");
let owner: ProductionIdentity;
let coordinator: ProductionIdentity;
let roster1: Roster;
let roster2: Roster; // with the coordinator
let signed1: Awaited<ReturnType<typeof signRoster>>;
let signed2: Awaited<ReturnType<typeof signRoster>>;
const pack = (over: Record<string, unknown> = {}) =>
  ({ id: "shoot-1", kind: "shoot", production: { id: production.id, name: production.name }, title: "Dunes", version: 2, ...over });

beforeAll(async () => {
  owner = await makeIdentity("Ana", "production-manager");
  coordinator = await makeIdentity("Ben", "coordinator");
  roster1 = firstRoster(owner, production, now);
  signed1 = await signRoster(owner, roster1);
  ({ roster: roster2, signed: signed2 } = await addEditor(owner, roster1, JSON.stringify(editRequest(coordinator, production.id)), now));
});

describe("identity", () => {
  it("names the key by its hash and gives an 8-character fingerprint", async () => {
    expect(owner.id).toBe((await sha256Hex(base64ToBytes(owner.publicKey)!)).slice(0, 16));
    expect(base64ToBytes(owner.publicKey)).toHaveLength(65);
    expect(await packFingerprint(owner.publicKey)).toMatch(/^[0-9A-HJKMNP-TV-Z]{4} [0-9A-HJKMNP-TV-Z]{4}$/);
    // Five bits a character, most significant first, worked out by hand on a fixed key.
    const fixed = bytesToBase64(new Uint8Array(65).fill(4));
    const h = new Uint8Array(await crypto.subtle.digest("SHA-256", base64ToBytes(fixed)!));
    const bits = [...h.subarray(0, 5)].map((b) => b.toString(2).padStart(8, "0")).join("");
    const alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    const want = Array.from({ length: 8 }, (_, i) => alphabet[parseInt(bits.slice(i * 5, i * 5 + 5), 2)]).join("");
    expect(await packFingerprint(fixed)).toBe(`${want.slice(0, 4)} ${want.slice(4)}`);
  });

  it("verifies its own signatures and refuses anything else without throwing", async () => {
    const s = await signPayload(owner, "{\"a\":1}");
    expect(s.key).toBe(owner.id);
    expect(base64ToBytes(s.sig)).toHaveLength(64);
    expect(await verifyPayload(owner.publicKey, "{\"a\":1}", s.sig)).toBe(true);
    expect(await verifyPayload(owner.publicKey, "{\"a\":2}", s.sig)).toBe(false);
    expect(await verifyPayload(coordinator.publicKey, "{\"a\":1}", s.sig)).toBe(false);
    expect(await verifyPayload(owner.publicKey, "{\"a\":1}", bytesToBase64(new Uint8Array(70)))).toBe(false);
    expect(await verifyPayload("not a key", "{\"a\":1}", s.sig)).toBe(false);
  });
});

describe("roster", () => {
  it("is signed only by its owner and lists only editing roles", async () => {
    await expect(signRoster(coordinator, roster1)).rejects.toThrow("The roster's owner must be the key signing it");
    const bad = { ...roster1, editors: [{ key: "k", name: "Cat", role: "director", added: "2026-03-01" }] };
    await expect(signRoster(owner, bad)).rejects.toThrow('Only a production manager or a coordinator can edit packs (Cat is "director")');
  });

  it("adds an editor from a request, one version on, and refuses requests it shouldn't take", async () => {
    expect(roster2.version).toBe(2);
    expect(roster2.editors).toEqual([{ key: coordinator.publicKey, name: "Ben", role: "coordinator", added: "2026-03-01" }]);
    const req = editRequest(coordinator, production.id);
    await expect(addEditor(owner, roster1, "{}")).rejects.toThrow("This isn't an edit request.");
    await expect(addEditor(owner, roster1, JSON.stringify({ ...req, production: "prod-other" }))).rejects.toThrow("That request is for a different production.");
    await expect(addEditor(owner, roster1, JSON.stringify({ ...req, role: "director" }))).rejects.toThrow("Only a production manager or a coordinator can edit packs.");
    await expect(addEditor(coordinator, roster1, JSON.stringify(req))).rejects.toThrow("Only the production manager who set up this production can add editors.");
    const again = await addEditor(owner, roster2, JSON.stringify(req), now);
    expect(again.roster.editors).toHaveLength(1);
    expect(() => readProductionFile('{"format":"mavikord-production/2"}')).toThrow("This isn't a Mavikord production file.");
  });
});

describe("openPack", () => {
  const doc = new TextEncoder().encode("%PDF risk assessment");
  let docHash: string;
  let good: string;
  beforeAll(async () => {
    docHash = await sha256Hex(doc);
    good = await packFileText(coordinator, signed2, pack({
      documents: [{ title: "Risk", file: docHash, label: "v3", changedSinceSigned: ["Days: 3 Mar 2026 added"] },
        { title: "Permit", file: "ab".repeat(32) }],
    }), { [docHash]: bytesToBase64(doc) });
  });
  const edit = (text: string, change: (f: PackFile) => void) => {
    const f = JSON.parse(text) as PackFile;
    change(f);
    return JSON.stringify(f);
  };

  it("opens a good pack with its signer, files, missing files and warnings", async () => {
    const r = await openPack(good, { pinnedOwner: owner.publicKey, rosterVersion: 2, installedVersion: 2 });
    expect(r.ok).toBe(true);
    if (!r.ok) return;
    expect(r.signer.name).toBe("Ben");
    expect(r.files[docHash]).toEqual(doc);
    expect(r.missingFiles).toEqual(["ab".repeat(32)]);
    expect(r.warnings).toEqual(["Changed in Mavikord since “Risk” (v3) was signed: Days: 3 Mar 2026 added"]);
    expect(r).toMatchObject({ firstTime: false, sameVersion: true, fingerprint: await packFingerprint(owner.publicKey) });
  });

  it.each<[string, (good: string) => Promise<string> | string, Parameters<typeof openPack>[1], string, string]>([
    ["not JSON", () => "{nope", {}, "unreadable", "This isn’t a Mavikord pack (it can’t be read)."],
    ["a JSON list", () => "[]", {}, "unreadable", "This isn’t a Mavikord pack (it can’t be read)."],
    ["a newer format", (g) => edit(g, (f) => { (f as { format: string }).format = "mavikord-pack/2"; }), {}, "newerFormat",
      "This pack was made by a newer Mavikord. Update Field and open it again."],
    ["an unreadable roster", (g) => edit(g, (f) => { f.roster.payload = "{"; }), {}, "unreadable", "The pack’s list of editors can’t be read."],
    ["one character of the roster changed", (g) => edit(g, (f) => { f.roster.payload = f.roster.payload.replace('"version":2', '"version":3'); }),
      {}, "rosterSignature", "The pack’s list of editors isn’t signed by the production. Don’t use it."],
    ["another owner's key", (g) => g, { pinnedOwner: "AAAA" }, "differentOwner",
      "This pack is signed by a different production key from the one this phone knows. Check with the production manager before using it."],
    ["an old roster", async () => packFileText(owner, signed1, pack()), { rosterVersion: 2 }, "olderRoster",
      "This pack carries an older list of editors than this phone has. Ask the office for the latest pack."],
    ["an unknown signer", (g) => edit(g, (f) => { f.key = "0123456789abcdef"; }), {}, "notEditor",
      "This pack isn’t signed by the production manager or coordinator. Don’t use it."],
    ["one character of the pack changed", (g) => edit(g, (f) => { f.payload = f.payload.replace("Dunes", "Dunez"); }), {}, "packSignature",
      "This pack has been changed since it was signed. Don’t use it; ask the office to send it again."],
    ["contents signed but not JSON", async () => {
      const f = JSON.parse(await packFileText(coordinator, signed2, pack())) as PackFile;
      const s = await signPayload(coordinator, "not a pack");
      return JSON.stringify({ ...f, payload: s.payload, sig: s.sig });
    }, {}, "unreadable", "The pack’s contents can’t be read."],
    ["an editor entry that isn't one", async () =>
      packFileText(owner, await signPayload(owner, JSON.stringify({ ...roster2, editors: [null] })), pack()),
    {}, "unreadable", "The pack’s list of editors can’t be read."],
    ["a pack of another production", async () => packFileText(owner, signed2, pack({ production: { id: "prod-x" } })), {}, "productionMismatch",
      "The pack and its list of editors are for different productions."],
    ["an older version", (g) => g, { installedVersion: 5 }, "olderVersion", "This is version 2; this phone already has version 5."],
    ["a file that isn't base64", (g) => edit(g, (f) => { f.files = { [Object.keys(f.files)[0]!]: "%%%" }; }), {}, "damagedFile",
      "An attached document is damaged."],
    ["a changed file", (g) => edit(g, (f) => { f.files = { [Object.keys(f.files)[0]!]: bytesToBase64(new Uint8Array([1, 2])) }; }), {}, "damagedFile",
      "An attached document is damaged or has been changed."],
  ])("%s", async (_, make, options, code, reason) => {
    expect(await openPack(await make(good), options)).toEqual({ ok: false, code, reason });
  });

  it("warns of local emergency numbers that aren't the country's", async () => {
    const text = await packFileText(owner, signed2, pack({ emergency: { country: "KE", localNumbers: [
      { name: "Police", number: "+254 999" }, { name: "Ambulance", number: "0722 111 222" }, { name: "Lodge", number: "0722 333" }, null] } }));
    const r = await openPack(text);
    expect(r.ok && r.warnings).toEqual(["Ambulance 0722 111 222: Not in Field’s list for KE (checked 2026-10-26). Check it before the shoot."]);
  });

  it("refuses a pack signed by a removed editor, whichever roster it carries", async () => {
    const { roster: roster3, signed: signed3 } = await removeEditor(owner, roster2, coordinator.publicKey, now);
    const withNewRoster = await packFileText(coordinator, signed3, pack());
    expect(await openStoredPack(withNewRoster, roster3)).toMatchObject({ ok: false, code: "notEditor" });
    const withOldRoster = await packFileText(coordinator, signed2, pack());
    expect(await openStoredPack(withOldRoster, roster3)).toMatchObject({ ok: false, code: "olderRoster" });
  });

  it("doesn't trust a roster that signs itself when the production's key is known", async () => {
    const intruder = await makeIdentity("Eve", "production-manager");
    const fake = firstRoster(intruder, production, now);
    const text = await packFileText(intruder, await signRoster(intruder, fake), pack());
    expect((await openPack(text)).ok).toBe(true); // a first look can only say whose key it is
    expect(await openStoredPack(text, roster2)).toMatchObject({ ok: false, code: "differentOwner" });
  });
});

// OpenSSL speaks DER signatures and SPKI keys; the packs carry raw r‖s and raw points.
function derInteger(bytes: Uint8Array): number[] {
  let i = 0;
  while (i < bytes.length - 1 && bytes[i] === 0) i++;
  const v = [...bytes.subarray(i)];
  if (v[0]! & 0x80) v.unshift(0);
  return [0x02, v.length, ...v];
}
function rawToDer(raw: Uint8Array): Uint8Array {
  const body = [...derInteger(raw.subarray(0, 32)), ...derInteger(raw.subarray(32))];
  return new Uint8Array([0x30, body.length, ...body]);
}
function derToRaw(der: Uint8Array): Uint8Array {
  const out = new Uint8Array(64);
  let p = 2;
  for (const at of [0, 32]) {
    const len = der[p + 1]!;
    const v = der.subarray(p + 2, p + 2 + len);
    const trimmed = v.length > 32 ? v.subarray(v.length - 32) : v;
    out.set(trimmed, at + 32 - trimmed.length);
    p += 2 + len;
  }
  return out;
}

const hasOpenssl = (() => {
  try {
    execFileSync("openssl", ["version"]);
    return true;
  } catch {
    return false;
  }
})();

describe.skipIf(!hasOpenssl)("OpenSSL agrees", () => {
  const dir = mkdtempSync(join(tmpdir(), "mkpack-"));
  afterAll(() => rmSync(dir, { recursive: true, force: true }));
  const openssl = (...args: string[]) => execFileSync("openssl", args, { cwd: dir, stdio: ["ignore", "pipe", "pipe"] });

  it("verifies a pack the page signed", async () => {
    const text = await packFileText(coordinator, signed2, pack());
    const file = JSON.parse(text) as PackFile;
    const key = await crypto.subtle.importKey("raw", base64ToBytes(coordinator.publicKey)!, { name: "ECDSA", namedCurve: "P-256" }, true, ["verify"]);
    writeFileSync(join(dir, "pub.der"), new Uint8Array(await crypto.subtle.exportKey("spki", key)));
    writeFileSync(join(dir, "payload"), file.payload);
    writeFileSync(join(dir, "sig.der"), rawToDer(base64ToBytes(file.sig)!));
    expect(openssl("dgst", "-sha256", "-keyform", "DER", "-verify", "pub.der", "-signature", "sig.der", "payload").toString()).toContain("Verified OK");
    writeFileSync(join(dir, "payload"), file.payload.replace("Dunes", "Dunez"));
    expect(() => openssl("dgst", "-sha256", "-keyform", "DER", "-verify", "pub.der", "-signature", "sig.der", "payload")).toThrow();
  });

  it("opens a pack whose roster and contents OpenSSL signed", async () => {
    openssl("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", "key.pem");
    openssl("pkey", "-in", "key.pem", "-pubout", "-outform", "DER", "-out", "ossl-pub.der");
    const spki = new Uint8Array(readFileSync(join(dir, "ossl-pub.der")));
    const publicKey = bytesToBase64(spki.subarray(spki.length - 65));
    const sign = (payload: string) => {
      writeFileSync(join(dir, "in"), payload);
      openssl("dgst", "-sha256", "-sign", "key.pem", "-out", "out.der", "in");
      return bytesToBase64(derToRaw(new Uint8Array(readFileSync(join(dir, "out.der")))));
    };
    const id = await keyId(publicKey);
    const roster: Roster = { production, version: 1, issued: now.toISOString(),
      owner: { key: publicKey, name: "Ossl", role: "production-manager", added: "2026-03-01" }, editors: [] };
    const rosterPayload = JSON.stringify(roster);
    const payload = JSON.stringify(pack());
    const file: PackFile = { format: "mavikord-pack/1", roster: { payload: rosterPayload, key: id, sig: sign(rosterPayload) },
      payload, key: id, sig: sign(payload), files: {} };
    const r = await openPack(JSON.stringify(file), { pinnedOwner: publicKey });
    expect(r).toMatchObject({ ok: true, signer: { name: "Ossl" } });
  }, 30_000);  // three openssl runs, slow on a loaded machine
});
