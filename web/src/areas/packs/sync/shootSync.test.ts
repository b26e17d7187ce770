import { describe, expect, it } from "vitest";
import { makeIdentity, verifyPayload } from "../signing";
import { connectedText, receiptText, receivedJson, shootFolderIn, shootFolderName } from "./shootSync";

describe("the shoot folder", () => {
  it.each([
    ["G:\\My Drive", "Amboseli 3", "\\", "G:\\My Drive\\Amboseli 3"],
    ["G:\\My Drive\\Amboseli 3 crew", "Amboseli 3", "\\", "G:\\My Drive\\Amboseli 3 crew"],
    ["/home/a/Drive/", "Kenya: day/night", "/", "/home/a/Drive/Kenya- day-night"],
    ["/home/a/Drive", "..", "/", "/home/a/Drive/Shoot"],
    ["/home/a/Drive", ".", "/", "/home/a/Drive/Shoot"],
    ["/home/a/Drive", "Wrap. . ", "/", "/home/a/Drive/Wrap"],
    ["/home/a/Drive", "a\u0000b\tc", "/", "/home/a/Drive/a-b-c"],
  ])("%s for %j is %s", (chosen, name, sep, want) => expect(shootFolderIn(chosen, name, sep)).toBe(want));

  it("never gives a separator, a dot name or an empty name", () => {
    for (const name of ["..", "...", " ", "/", "\\..\\", "x/../y"]) {
      const c = shootFolderName(name);
      expect(c).not.toMatch(/[\\/]/);
      expect(c === "" || /^\.+$/.test(c)).toBe(false);
    }
  });
});

describe("members and receipts", () => {
  it.each([
    [{ copied: 3, unchanged: 2, refused: ["x"], days: ["d1", "d2"] }, "Ada: 3 new, 2 unchanged, 1 refused · 2 day(s)"],
    [{ copied: 0, unchanged: 0, refused: [], days: [], note: "Folder empty" }, "Ada: Folder empty"],
    [{ copied: 0, unchanged: 0, refused: [], days: [] }, "Ada: nothing new"],
  ])("words %o", (r, text) => expect(receiptText({ name: "Ada", memberId: "m1", ...r })).toBe(text));

  it("says removed for a member whose only device was removed, and waiting while a phone waits", () => {
    const d = { deviceId: "d", deviceKey: "k", device: "Pixel", platform: "android", app: "1", firstSeen: "", lastSeen: "", blocked: true, fingerprint: "0000 0000 0000 0000" };
    expect(connectedText({ memberId: "m1", name: "Ada", devices: [d], days: [], lastSync: null, lastDay: null, received: 0 })).toBe("removed");
    expect(connectedText({ memberId: "m1", name: "Ada", devices: [d, { ...d, device: "iPhone", blocked: false }], days: [], lastSync: null, lastDay: null, received: 0 })).toBe("iPhone");
    // A phone waiting to be accepted is no connected one.
    const waiting = { ...d, device: "Galaxy", blocked: false, pending: true };
    expect(connectedText({ memberId: "m1", name: "Ada", devices: [d, waiting], days: [], lastSync: null, lastDay: null, received: 0 })).toBe("waiting");
    expect(connectedText(undefined)).toBe("not yet");
  });

  it("signs received.json over its text with the signature as the last key", async () => {
    const id = await makeIdentity("Pat", "coordinator");
    const held = [{ path: "Days/2026-12-01.gpx", sha256: "ab".repeat(32), receivedAt: "2026-12-01T10:00:00Z" }, { path: "Photos/a.jpg", sha256: "cd".repeat(32), receivedAt: "" }];
    const text = await receivedJson("S1", id, { memberId: "m2", deviceId: "d7", deviceKey: "K7" }, held, new Date("2026-12-02T00:00:00Z"));
    const v = JSON.parse(text);
    // The fields phones read, then whom it answers and the bytes held.
    expect(v).toMatchObject({ v: 2, shootId: "S1", key: id.id, memberId: "m2", deviceId: "d7", deviceKey: "K7", paths: [
      { path: "Days/2026-12-01.gpx", receivedAt: "2026-12-01T10:00:00Z", sha256: "ab".repeat(32) },
      { path: "Photos/a.jpg", receivedAt: "2026-12-02T00:00:00.000Z", sha256: "cd".repeat(32) }] });
    const unsigned = text.slice(0, text.lastIndexOf(',"sig":')) + "}";
    expect(await verifyPayload(id.publicKey, unsigned, v.sig)).toBe(true);
  });
});
