// The relay client against a loopback relay and a phone written apart from it (tests/support/
// crew_peer.py): both must agree on every id, key and blob, and no item a stranger or a broken
// phone sends may cost the crew their feed.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { gzipSync } from "node:zlib";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startRelay, type FakeRelay } from "../../../e2e/fakes/relay.mjs";
import { makeIdentity, type ProductionIdentity } from "../signing";
import type { AppFiles } from "../shootSync";
import { RelayApi, RelayError } from "./api";
import { boxPrivateKey, sealPosition } from "./blobs";
import { bytesToBase64, concat, utf8 } from "./bytes";
import { assembleDay, compareRevisions, emptyStore, loadCursor, relayRead, type CrewItem, type ReadInput } from "./feed";
import { decodeK, hkdf, itemIdOf, slotOf } from "./keys";
import { joinFromInvite, makeDayPlan, makeNotice, openSecret, relayEnd, relayPositions, relaySend, relaySwitchOn, type RelayHost } from "./operations";
import { parseSecret, type RelaySecret } from "./secret";
import { CREW_SALT } from "./settings";

const PEER = resolve(__dirname, "../../../../tests/support/crew_peer.py");
const peer = (ops: object[]): any[] => JSON.parse(execFileSync("python3", [PEER], { input: JSON.stringify(ops), encoding: "utf8" }));

function memoryHost(fetchImpl?: typeof fetch): RelayHost & { app: Map<string, string>; secrets: Map<string, string> } {
  const app = new Map<string, string>();
  const secrets = new Map<string, string>();
  const files: AppFiles = { load: async (n) => app.get(n) ?? null, save: async (n, t) => void app.set(n, t) };
  return {
    app, secrets, files, fetch: fetchImpl,
    save: async (id, s) => void secrets.set(id, s), load: async (id) => secrets.get(id) ?? null, forget: async (id) => void secrets.delete(id),
  };
}

const GPX = (n: number) => `<gpx><trk><trkseg><trkpt lat="1" lon="${n}"/></trkseg></trk></gpx>`;
const crew = [{ id: "m1", name: "Ada" }, { id: "m2", name: "Bo" }];

let relay: FakeRelay;
let dir: string;
let identity: ProductionIdentity;
let host: ReturnType<typeof memoryHost>;
let secret: RelaySecret;
const stored: { member: string; day: string; gpx: string }[] = [];

const pem = (name: string) => join(dir, `${name}.pem`);
function readInput(extra: Partial<ReadInput> = {}): ReadInput {
  return {
    shootId: "S1", api: new RelayApi(secret.url), files: host.files, crew, baseKeys: [identity.publicKey],
    storeDay: async (member, _name, day, gpx) => {
      if (stored.some((s) => s.member === member && s.day === day && s.gpx === gpx)) return false;
      stored.push({ member, day, gpx });
      return true;
    },
    values: undefined as never, ...extra,
  };
}
async function read(extra: Partial<ReadInput> = {}) {
  return relayRead({ ...readInput(extra), values: await openSecret(secret) });
}
async function put(items: { id: string; data: string }[]) {
  const v = await openSecret(secret);
  await new RelayApi(secret.url).putItems({ relayId: v.relayId, token: v.writeToken }, items);
}
const item = (kind: string, id: string, from: string, body: unknown, at = "2026-12-17T10:00:00Z"): CrewItem => ({ v: 1, kind, id, from, at, body });
const sealByPeer = (it: CrewItem, signPem?: string) => peer([{ op: "seal", K: secret.K, item: it, ...(signPem ? { signPem } : {}) }])[0];

beforeAll(async () => {
  relay = await startRelay();
  dir = mkdtempSync(join(tmpdir(), "crew-peer-"));
  identity = await makeIdentity("Pat", "production-manager");
  host = memoryHost();
  secret = (await relaySwitchOn("S1", identity, relay.url, host)).secret;
});
afterAll(async () => {
  await relay.close();
  rmSync(dir, { recursive: true, force: true });
});

describe("relay formats shared with the phone", () => {
  it("derives the peer's relay id, tokens, hashes, item ids and slots, and makes the shoot with them", async () => {
    const v = await openSecret(secret);
    const [d, id, slot] = peer([{ op: "derive", K: secret.K }, { op: "itemId", K: secret.K, kind: "checkIn", id: "c1" }, { op: "slot", K: secret.K, member: "m1" }]);
    expect([v.relayId, v.readToken, v.writeToken]).toEqual([d.relayId, d.readToken, d.writeToken]);
    expect(await itemIdOf(v, "checkIn", "c1")).toBe(id);
    expect(await slotOf(v, "m1")).toBe(slot);
    const create = JSON.parse(relay.requests.find((r) => r.method === "POST" && r.path === "/v1/shoots")!.body);
    expect([create.relayId, create.readHash, create.writeHash]).toEqual([d.relayId, d.readHash, d.writeHash]);
    expect(parseSecret(host.secrets.get("S1")!)).toMatchObject({ relayId: v.relayId, owner: secret.owner });
  });

  it("reads the peer's profile, check-in and a day sent in pieces out of order, and the peer opens the page's signed items", async () => {
    const prof = peer([{ op: "profile", K: secret.K, member: "m1", name: "Ada", role: "camera", signPem: pem("m1"), boxPem: pem("m1box") }])[0];
    const check = sealByPeer(item("checkIn", "c1", "m1", { kind: "help", lat: 1.234567, lon: 2.5, note: "Ankle" }), pem("m1"));
    const day = (part: number) => sealByPeer(item("day", `m1/2026-12-16-${part}`, "m1", { day: "2026-12-16", gpx: GPX(part), rev: "3", parts: 3, part }), pem("m1"));
    await put([prof, check, day(1), day(3)]);
    let r = await read();
    expect(r.notes).toEqual([]);
    expect(r.store.profiles.m1).toMatchObject({ name: "Ada", signKey: prof.signKey, boxKey: prof.boxKey });
    expect(r.store.feed.find((e) => e.kind === "checkIn")).toMatchObject({ from: "m1", body: { kind: "help" } });
    expect(r.store.feed.find((e) => e.kind === "checkIn")!.unsigned).toBeUndefined();
    expect(r.days).toEqual([]);
    await put([day(2)]);
    r = await read();
    expect(r.days).toEqual(["Ada 2026-12-16"]);
    expect(stored.filter((s) => s.day === "2026-12-16").map((s) => s.gpx)).toEqual([GPX(1) + GPX(2) + GPX(3)]);
    expect(r.store.parts).toEqual({});

    // The page's Base profile and a notice, both opened and checked by the phone.
    const v = await openSecret(secret);
    const notice = makeNotice("  Lunch at the hut  ");
    const alerted = await relaySend("S1", secret, [notice], identity, r.store, host);
    expect(alerted).toBe(2);
    const rows = [...relay.shoots.get(v.relayId)!.items.entries()];
    const noticeId = await itemIdOf(v, "notice", notice.id);
    const baseId = await itemIdOf(v, "profile", "base");
    const [n, b] = peer([
      { op: "open", K: secret.K, id: noticeId, data: rows.find(([id]) => id === noticeId)![1].data, verifyKey: identity.publicKey },
      { op: "open", K: secret.K, id: baseId, data: rows.find(([id]) => id === baseId)![1].data, verifyKey: identity.publicKey },
    ]);
    expect(n.sigOk).toBe(true);
    expect(n.item.body).toMatchObject({ text: "Lunch at the hut", by: "Base" });
    expect(b.sigOk).toBe(true);
    expect(b.item.body).toMatchObject({ name: "Base", role: "base", signKey: identity.publicKey, boxKey: secret.boxPub });

    // A position the phone wraps for Base, opened here; the page never keeps it.
    const pos = peer([{ op: "position", K: secret.K, member: "m1", boxPem: pem("m1box"), recipients: { base: secret.boxPub },
      fix: { lat: 51.5, lon: -0.12, acc: 8, at: "2026-12-17T10:00:00Z" } }])[0];
    await fetch(`${relay.url}/v1/pos/${pos.slot}`, { method: "PUT", headers: { Authorization: `Bearer ${v.writeToken}`, "X-Relay": v.relayId }, body: JSON.stringify({ data: pos.data }) });
    const map = await relayPositions(secret, r.store, crew, host);
    expect(map.positions).toEqual([{ memberId: "m1", name: "Ada", role: "camera", fix: { lat: 51.5, lon: -0.12, acc: 8, at: "2026-12-17T10:00:00Z" } }]);
    expect(map.notSharing).toEqual(["Bo"]);
    expect([...host.app.keys()].some((k) => k.includes("pos"))).toBe(false);
    // And the other way: a position sealed here for the member opens on the phone.
    const slot = await slotOf(v, "base");
    const blob = await sealPosition(v, slot, "base", { lat: -1, lon: 36, acc: 3, at: "2026-12-17T10:05:00Z" },
      await boxPrivateKey(secret.boxD, secret.boxPub), { m1: prof.boxKey });
    expect(peer([{ op: "openPosition", K: secret.K, slot, data: blob, recipient: "m1", boxPem: pem("m1box"), senderBoxKey: secret.boxPub }])[0])
      .toEqual({ lat: -1, lon: 36, acc: 3, at: "2026-12-17T10:05:00Z" });
  });

  it("orders day revisions as numbers, so rev 10 replaces rev 9", async () => {
    const day = (rev: string, n: number) => sealByPeer(item("day", "2026-12-15", "m1", { gpx: GPX(n), rev }));
    await put([day("9", 9)]);
    await read();
    await put([day("10", 10)]);
    const r = await read();
    expect(r.days).toEqual(["Ada 2026-12-15"]);
    expect(stored.filter((s) => s.day === "2026-12-15").map((s) => s.gpx)).toEqual([GPX(9), GPX(10)]);
    expect(r.store.dayRevs["m1:2026-12-15"]).toBe("10");
    await put([day("9", 99)]);
    expect((await read()).days).toEqual([]);
  });

  it("words a day the program refuses, a day from outside the crew, and crew map positions it can't show", async () => {
    await put([sealByPeer(item("day", "m1/2026-12-14", "m1", { gpx: GPX(14), rev: "1" })), sealByPeer(item("day", "m7/2026-12-14", "m7", { gpx: GPX(7), rev: "1" }))]);
    const r = await read({ storeDay: async () => { throw new Error("2026-12-14 came from this member's phone, so the copy from Crew online wasn't kept."); } });
    expect(r.notes).toEqual([
      "Ada 2026-12-14: 2026-12-14 came from this member's phone, so the copy from Crew online wasn't kept.",
      "A day from m7 was left out: they aren't in the pack's crew list.",
    ]);
    const v = await openSecret(secret);
    const fix = { lat: 1, lon: 2, acc: 5, at: "2026-12-17T10:00:00Z" };
    const [mine, bo] = peer([
      { op: "position", K: secret.K, member: "m1", boxPem: pem("m1box"), recipients: { m2: secret.boxPub }, fix },
      { op: "position", K: secret.K, member: "m2", boxPem: pem("m2box"), recipients: { base: secret.boxPub }, fix },
    ]);
    const putPos = (p: { slot: string; data: string }) => fetch(`${relay.url}/v1/pos/${p.slot}`, { method: "PUT",
      headers: { Authorization: `Bearer ${v.writeToken}`, "X-Relay": v.relayId }, body: JSON.stringify({ data: p.data }) });
    await putPos(mine);
    await putPos(bo);
    const map = await relayPositions(secret, r.store, crew, host);
    expect(map.positions).toEqual([]);
    expect(map.notes.sort()).toEqual(["Ada isn't sharing their position with you.", "Bo is sharing, but their profile hasn't arrived yet. Read now, then try again."]);
    expect(map.notSharing).toEqual([]);
  });

  it("counts a tampered item and a gzip bomb and reads on past them", async () => {
    const v = await openSecret(secret);
    const good = sealByPeer(item("place", "p1", "m1", { name: "Hut" }));
    const tampered = sealByPeer(item("place", "p2", "m1", { name: "Cliff" }));
    const raw = Buffer.from(tampered.data, "base64");
    raw[raw.length - 20] ^= 1;
    // A well-formed item of 20 MiB in a few dozen KiB, sealed properly: only its size gives it away.
    const bombId = await itemIdOf(v, "place", "bomb");
    const enc = await crypto.subtle.importKey("raw", await hkdf(decodeK(secret.K), CREW_SALT, "enc", 32), "AES-GCM", false, ["encrypt"]);
    const nonce = new Uint8Array(12);
    const ct = new Uint8Array(await crypto.subtle.encrypt({ name: "AES-GCM", iv: nonce, additionalData: utf8(`${v.relayId}:${bombId}`) },
      enc, new Uint8Array(gzipSync(Buffer.concat([Buffer.from('{"v":1,"kind":"place","id":"bomb","from":"m1","at":"2026-12-17T10:00:00Z","body":{"name":"'),
        Buffer.alloc(20 * 1024 * 1024, 0x61), Buffer.from('"}}')])))));
    relay.putRaw(v.relayId, tampered.id, raw.toString("base64"));
    relay.putRaw(v.relayId, bombId, bytesToBase64(concat(utf8("MKC1"), nonce, ct)));
    await put([good]);
    const r = await read();
    expect(r.unopened).toBe(2);
    expect(r.notes).toContain("2 item(s) on the relay couldn't be opened with this shoot's key.");
    expect(r.store.feed.some((e) => e.kind === "place" && e.id === "p1")).toBe(true);
    expect(r.store.feed.some((e) => e.id === "bomb")).toBe(false);
  });

  it("refuses forged Base profiles, outsiders, bad box-key signatures, changed keys and forged item signatures", async () => {
    const forged = peer([{ op: "profile", K: secret.K, member: "base", name: "Base", role: "base", signPem: pem("forger"), boxPem: pem("forgerbox") }])[0];
    const outsider = peer([{ op: "profile", K: secret.K, member: "m9", name: "Zed", role: "grip", signPem: pem("m9"), boxPem: pem("m9box") }])[0];
    const badBox = peer([{ op: "profile", K: secret.K, member: "m2", name: "Bo", role: "sound", signPem: pem("m2"), boxPem: pem("m2box"), prefix: "other:" }])[0];
    const changed = peer([{ op: "profile", K: secret.K, member: "m1", name: "Ada", role: "camera", signPem: pem("m1new"), boxPem: pem("m1box") }])[0];
    const fakeHelp = sealByPeer(item("checkIn", "c-forged", "m1", { kind: "help" }), pem("m1new"));
    const unsigned = sealByPeer(item("checkIn", "c-plain", "m1", { kind: "safe" }));
    await put([forged, outsider, badBox, changed, fakeHelp, unsigned]);
    const r = await read();
    expect(r.notes).toEqual(expect.arrayContaining([
      "A Base profile signed by someone who isn't an editor of this production was left out; this computer's Base profile was sent again.",
      "Zed isn't in the pack's crew list, so their profile was left out.",
      "Bo's profile isn't signed properly, so it was left out.",
      "Ada's profile is signed with a different key from before. If they changed phone, ask them to rejoin and remove the old key.",
      "1 item(s) on the relay carry a signature that doesn't match their sender's key, so they were left out.",
    ]));
    expect(r.republishBase).toBe(true);
    expect(r.store.profiles.base.signKey).toBe(identity.publicKey);
    expect(r.store.profiles.m9).toBeUndefined();
    expect(r.store.pinned.m1).not.toBe(changed.signKey);
    expect(r.store.feed.some((e) => e.id === "c-forged")).toBe(false);
    expect(r.store.feed.find((e) => e.id === "c-plain")!.unsigned).toBe(true);
  });

  it("resumes a cut-off read from its saved cursor without showing an entry twice, and drops deleted items", async () => {
    const v = await openSecret(secret);
    const items = Array.from({ length: 12 }, (_, i) => sealByPeer(item("sighting", `s${i}`, "m2", { species: `Owl ${i}` }, `2026-12-17T11:${String(i).padStart(2, "0")}:00Z`)));
    await put(items);
    relay.switches.pageSize = 2;
    relay.switches.failNth = relay.requests.length + 4;
    await expect(read()).rejects.toThrow("Couldn't read the crew items: Relay fault injected.");
    const mid = await loadCursor("S1", host.files);
    expect(mid.cursor).toBeGreaterThan(0);
    relay.switches.failNth = 0;
    relay.deleteItem(v.relayId, items[0].id);
    const r = await read();
    relay.switches.pageSize = 50;
    const owls = r.store.feed.filter((e) => e.kind === "sighting").map((e) => e.id);
    expect(new Set(owls).size).toBe(owls.length);
    expect(owls.sort()).toEqual(Array.from({ length: 11 }, (_, i) => `s${i + 1}`).sort());
    expect(JSON.parse(host.app.get("shoot-sync.json")!).S1.relay.cursor).toBe(relay.shoots.get(v.relayId)!.seq);
  });
});

describe("relay requests and their failures", () => {
  it("words each failure and treats 409, 404 on end and 429 on notify as the text says", async () => {
    const api = new RelayApi(relay.url);
    await api.createShoot("x".repeat(22), "a", "b", "c");
    await expect(api.createShoot("x".repeat(22), "a", "b", "c")).rejects.toThrow("The relay already has a shoot with this id. Try again.");
    const auth = { relayId: "x".repeat(22), token: "wrong" };
    await expect(api.getItems(auth, 0)).rejects.toThrow("The relay refused this computer's crew key.");
    await expect(api.getItems({ relayId: "y".repeat(22), token: "t" }, 0)).rejects.toThrow("This crew shoot has ended or expired.");
    relay.switches.tooManyFrom = relay.requests.length + 1;
    await expect(api.getPositions(auth)).rejects.toThrow("Too many requests to the relay. Try again in a minute.");
    expect(await api.notify(auth, true)).toBe(0);
    relay.switches.tooManyFrom = 0;
    relay.switches.failNth = relay.requests.length + 1;
    relay.switches.status = 500;
    await expect(api.putPosition(auth, "s", "d")).rejects.toThrow("The relay didn't take the position: Relay fault injected.");
    relay.switches.failNth = 0;
    await expect(new RelayApi("http://127.0.0.1:1").getItems(auth, 0)).rejects.toThrow(/^Couldn't reach the crew relay\. Check the internet connection\. \(/);
    expect(new RelayError("x", 0)).toBeInstanceOf(Error);
  });

  it("joins only from this shoot's invite link, and ends the shoot only with the owner token", async () => {
    const other = memoryHost();
    await expect(joinFromInvite("S1", secret.relayId, `https://crew.example/#${"A".repeat(22)}.${"B".repeat(43)}`, relay.url, null, other))
      .rejects.toThrow("That isn't the invite link for this shoot's crew online.");
    expect(other.secrets.size).toBe(0);
    const joined = await joinFromInvite("S1", secret.relayId, `https://crew.example/#${secret.relayId}.${secret.K}`, relay.url, null, other);
    expect(joined.secret.owner).toBeUndefined();
    await expect(relayEnd("S1", joined.secret, other)).rejects.toThrow("Only the computer that switched Crew online on can end it.");
    expect(await relayEnd("S1", secret, host)).toMatch(/^Crew shoot ended/);
    expect(host.secrets.has("S1")).toBe(false);
    expect(JSON.parse(host.app.get("crew-feed-S1.json")!)).toEqual(emptyStore());
    await expect(read()).rejects.toThrow("This crew shoot has ended or expired.");
    await expect(relaySwitchOn("S2", { ...identity, role: "guest" as never }, relay.url, host)).rejects.toThrow(/^Only the production manager/);
  });
});

describe("days and plans", () => {
  it.each([
    ["9", "10", -1], ["10", "9", 1], ["007", "7", 0], ["2026-12-17T09:00:00Z", "2026-12-17T10:00:00+02:00", 1],
    ["a", "b", null], ["9", "2026-12-17T09:00:00Z", null], ["x", "x", 0],
  ])("compares revision %s with %s", (a, b, want) => expect(compareRevisions(a, b)).toBe(want));

  it("collects pieces per member and date, restarting on a new revision and refusing pieces that don't fit", () => {
    const s = emptyStore();
    const piece = (rev: string, part: number, parts = 3) => assembleDay(s, item("day", "d", "m1", { date: "2026-12-01", gpx: `[${rev}.${part}]`, rev, parts, part }));
    expect(piece("1", 1)).toEqual({});
    expect(piece("2", 2)).toEqual({});
    expect(piece("1", 3)).toEqual({}); // older than the collection now under way
    expect(piece("2", 1)).toEqual({});
    expect(piece("2", 3).complete?.gpx).toBe("[2.1][2.2][2.3]");
    expect(piece("3", 4).note).toBe("piece 4 of 3 of 2026-12-01 doesn't fit");
    expect(piece("3", 1, 501).note).toBe("piece 1 of 501 of 2026-12-01 doesn't fit");
    expect(assembleDay(s, item("day", "m1/2026-12-02.gpx", "m1", "<gpx/>")).complete?.date).toBe("2026-12-02");
    expect(assembleDay(s, item("day", "nodate", "m1", { gpx: "<gpx/>" })).note).toBe("a day item without a date or GPX");
  });

  it("words a day plan from the pack's schedule and keeps its id on a resend", () => {
    const plan = makeDayPlan({ date: "2026-12-18", type: "travel", items: [{ time: "07:00", who: "All", what: "Load the van" }, { what: "Breakfast" }, {}],
      overnight: "Hut", notes: "Bring chains" }, "", "PLAN-1");
    expect(plan).toMatchObject({ kind: "dayPlan", id: "PLAN-1", from: "base", body: { id: "PLAN-1", day: "2026-12-18", title: "Travel", timeZone: "UTC",
      stops: [], calls: [], notes: "07:00 All: Load the van\nBreakfast\nOvernight: Hut\n\nBring chains" } });
    expect(makeNotice("x").id).toMatch(/^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$/);
  });
});
