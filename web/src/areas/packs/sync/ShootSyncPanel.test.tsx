// @vitest-environment jsdom
// The Shoot sync panel on answers as the program gives them.
import { render } from "preact";
import { act } from "preact/test-utils";
import { beforeAll, describe, expect, it } from "vitest";
import { installFakeProgram, program } from "../../../job/write/fakeProgram";
import { normaliseSecurity } from "../security";
import type { CurrentShoot } from "../context";
import { panel, panelNote, refreshPanel, ShootSyncPanel } from "./ShootSyncPanel";
import { makeIdentity } from "../signing";
import { shortDate } from "./shootSync";

beforeAll(installFakeProgram);

const shoot = (over: Partial<CurrentShoot> = {}): CurrentShoot => ({
  shootId: "S1", name: "Amboseli 3", production: "Herds", productionId: "P1", from: "2026-12-01", to: "2026-12-09", folderProvider: "google",
  folder: "", members: [{ id: "m1", name: "Ada", role: "camera", email: "ada@x" }, { id: "m2", name: "Bo", role: "sound", email: "" }],
  security: normaliseSecurity({ level: "locked" }), ownerFingerprint: "ABCD EFGH", keyVersion: 1, packName: "Herds – A3 v2", version: 2,
  issued: "", clientPlaces: null, branding: null, relay: null, days: [], timeZone: "Africa/Nairobi", ...over,
});
const flush = () => act(async () => { for (let i = 0; i < 8; i++) await Promise.resolve(); });
const button = (root: Element, text: string) => [...root.querySelectorAll("button")].find((b) => b.textContent === text);

function answersFor(current: CurrentShoot, files: Record<string, string>, key: { v: number }) {
  program.calls.length = 0;
  program.answers = {
    load_app_file: (a) => (a.name === "shoot-current.json" ? JSON.stringify(current) : files[a.name as string] ?? null),
    save_app_file: (a) => void (files[a.name as string] = a.contents as string),
    shoot_members: () => [
      { memberId: "m1", name: "Ada", days: ["2026-12-01"], lastSync: "", received: 3,
        devices: [{ deviceId: "d1", device: "Pixel", platform: "android", app: "1", firstSeen: "", lastSeen: "", blocked: true }] },
      { memberId: "m9", name: "Zed", days: [], lastSync: "", received: 0, devices: [] },
    ],
    shoot_key_status: () => (key.v ? { shootId: "S1", keyVersion: key.v } : null),
    shoot_key_new: () => ({ shootId: "S1", keyVersion: ++key.v, recoveryCode: "ABCD ".repeat(13).trim() }),
    "plugin:dialog|open": () => "/home/me/My Drive",
  };
}

describe("the Shoot sync panel", () => {
  it("shows members, a removed device and someone not in the pack, and keeps the shoot folder inside the chosen one", async () => {
    const files: Record<string, string> = { "shoot-sync.json": JSON.stringify({ S1: { relay: { cursor: 7, seen: {} } }, other: { folderPath: "/x" } }) };
    answersFor(shoot(), files, { v: 1 });
    const root = document.createElement("div");
    await act(async () => render(<ShootSyncPanel />, root));
    await flush();
    expect(root.querySelector("h2")!.textContent).toBe("Shoot sync: Amboseli 3");
    expect(root.textContent).toContain("Herds · Locked · pack v2 · 2 member(s)");
    const rows = [...root.querySelectorAll("table.members tbody tr")].map((r) => [...r.children].map((c) => c.textContent));
    expect(rows[0].slice(1, 3)).toEqual(["removed", "1"]);
    expect(rows[1].slice(1)).toEqual(["not yet", "0", "never"]);
    expect(rows[2][0]).toContain("Zed not in the pack");
    await act(async () => button(root, "Choose…")!.click());
    await flush();
    const saved = JSON.parse(files["shoot-sync.json"]);
    expect(saved.S1).toEqual({ relay: { cursor: 7, seen: {} }, folderPath: "/home/me/My Drive/Amboseli 3" });
    expect(saved.other).toEqual({ folderPath: "/x" });
    await act(async () => render(null, root));
  });

  // A phone deletes what its receipt names: each receipt goes back into the folder it was read
  // from, for the phone it answers, with the bytes held; a forgotten member's is taken back.
  it("writes each receipt into the folder it was read from and takes a forgotten member's back", async () => {
    const identity = await makeIdentity("Pat", "coordinator");
    const files: Record<string, string> = { "shoot-sync.json": JSON.stringify({ S1: { folderPath: "/cloud/Amboseli 3" } }) };
    answersFor(shoot(), files, { v: 1 });
    program.answers.shoot_members = () => [{ memberId: "m9", name: "Zed", days: ["2026-12-01"], lastSync: "", received: 2, devices: [] }];
    program.answers.pack_key_load = () => JSON.stringify(identity);
    program.answers.shoot_folder_cards = () => 0;
    const held = { path: "Photos/IMG_0001.jpg", sha256: "ab".repeat(32), receivedAt: "2026-12-02T07:05:00Z" };
    program.answers.shoot_folder_scan = () => ({ shoot: null, errors: [], members: [
      { shootId: "S1", memberId: "m2", name: "Ada", device: "Pixel", deviceId: "d7", deviceKey: "K7", folder: "Bo", copied: 1,
        unchanged: 0, refused: [], days: [], held: [held.path], heldFiles: [held] },
      { shootId: "S1", memberId: "m1", name: "Ada", device: "Moto", deviceId: "d8", deviceKey: "K8", folder: "Ada", copied: 0,
        unchanged: 0, refused: ["Photos/IMG_0001.jpg: another phone of this member sent a file of this path; it stays as it was"],
        days: [], held: [], heldFiles: [] },
    ] });
    program.answers.shoot_folder_write = () => null;
    program.answers.shoot_member_forget = () => ({ told: 2, folder: "Zed" });
    const root = document.createElement("div");
    await act(async () => render(<ShootSyncPanel />, root));
    await flush();
    // Signing takes the browser's crypto, beyond a few turns of the queue.
    const until = async (done: () => boolean) => {
      for (let i = 0; i < 200 && !done(); i++) await act(async () => { await new Promise((r) => setTimeout(r, 10)); });
    };
    await act(async () => button(root, "Read the folder now")!.click());
    await until(() => program.callsOf("shoot_folder_write").length > 0 && !button(root, "Reading…"));
    const writes = program.callsOf("shoot_folder_write");
    expect(writes.map((w) => w.member)).toEqual(["Bo"]);
    const told = JSON.parse(writes[0].text as string);
    expect(told).toMatchObject({ v: 2, shootId: "S1", key: identity.id, memberId: "m2", deviceId: "d7", deviceKey: "K7",
      paths: [{ path: held.path, receivedAt: held.receivedAt, sha256: held.sha256 }] });

    await act(async () => button(root, "Forget")!.click());
    await until(() => program.callsOf("shoot_folder_write").length > 1 && !!panelNote.value?.text.includes("forgotten"));
    expect(program.confirmed.at(-1)).toContain("may already have been told that 2 file(s) are kept");
    const taken = program.callsOf("shoot_folder_write").slice(1);
    expect(taken.map((w) => w.member)).toEqual(["Zed"]);
    expect(JSON.parse(taken[0].text as string)).toMatchObject({ memberId: "m9", paths: [] });
    expect(panelNote.value?.text).toContain("the shared folder's receipt now names none");
    await act(async () => render(null, root));
  });

  // The member goes by the name the user knows: the pack's over whatever the program's record of
  // them says, and the phone's own label stands apart as what it says of itself.
  it("holds a further phone under its member, as the user knows them, with its first sighting and key until Accept or Block", async () => {
    answersFor(shoot(), {}, { v: 1 });
    const phone = (deviceId: string, device: string, over: Record<string, unknown> = {}) => ({
      deviceId, deviceKey: `KEY-${deviceId}`, device, platform: "android", app: "2.1", firstSeen: "2026-12-02T07:05:00Z",
      lastSeen: "2026-12-02T07:05:00Z", blocked: false, fingerprint: `3f2a 91c0 7d4e b81${deviceId.slice(-1)}`, ...over,
    });
    program.answers.shoot_members = () => [
      { memberId: "m1", name: "Zed", days: [], lastSync: "", received: 0,
        devices: [phone("d1", "Pixel"), phone("d2", "Galaxy", { pending: true }), phone("d3", "Old", { pending: true, blocked: true })] },
      { memberId: "m2", name: "Bo", days: [], lastSync: "", received: 0, devices: [phone("d4", "Moto", { pending: true })] },
      { memberId: "m9", name: "Zed", days: [], lastSync: "", received: 0, devices: [phone("d1", "Pixel"), phone("d5", "Nokia", { pending: true })] },
    ];
    program.answers.shoot_device_accept = () => null;
    program.answers.shoot_device_block = () => null;
    const root = document.createElement("div");
    await act(async () => render(<ShootSyncPanel />, root));
    await flush();
    const rows = [...root.querySelectorAll("table.members tbody tr")].map((r) => [...r.children].map((c) => c.textContent));
    expect(rows).toEqual([
      ["Ada ada@x", "Pixel", "0", "never"],
      ["New phone for Ada — Accept / Block", `The phone calls itself "Galaxy" (android 2.1) · first seen ${shortDate("2026-12-02T07:05:00Z")} · key 3f2a 91c0 7d4e b812`],
      ["Bo", "waiting", "0", "never"],
      ["New phone for Bo — Accept / Block", `The phone calls itself "Moto" (android 2.1) · first seen ${shortDate("2026-12-02T07:05:00Z")} · key 3f2a 91c0 7d4e b814`],
      ["Zed not in the pack Forget", "Pixel", "0", "never"],
      ["New phone for Zed — Accept / Block", `The phone calls itself "Nokia" (android 2.1) · first seen ${shortDate("2026-12-02T07:05:00Z")} · key 3f2a 91c0 7d4e b815`],
    ]);
    const held = () => [...root.querySelectorAll("tr.held-phone")];
    await act(async () => [...held()[0].querySelectorAll("button")].find((b) => b.textContent === "Accept")!.click());
    await flush();
    expect(program.callsOf("shoot_device_accept")).toEqual([{ shootId: "S1", memberId: "m1", deviceId: "d2" }]);
    expect(panelNote.value).toEqual({ text: "Galaxy accepted for Ada: its files are taken in from the next read or sync.", warn: false });
    await act(async () => [...held()[1].querySelectorAll("button")].find((b) => b.textContent === "Block")!.click());
    await flush();
    expect(program.callsOf("shoot_device_block")).toEqual([{ shootId: "S1", memberId: "m2", deviceId: "d4", blocked: true }]);
    expect(panelNote.value).toEqual({ text: "Moto blocked for Bo: its files stay out.", warn: false });
    await act(async () => render(null, root));
  });

  it("shows a new recovery code once, drops it when another key version is reported, and offers restoring only without a key", async () => {
    const key = { v: 0 };
    answersFor(shoot(), {}, key);
    panel.value = { shoot: null, sync: {}, members: [], key: null };
    const root = document.createElement("div");
    await act(async () => render(<ShootSyncPanel />, root));
    await flush();
    expect(button(root, "Restore the key")).toBeDefined();
    await act(async () => button(root, "Make the shoot key")!.click());
    await flush();
    expect(root.textContent).toContain("Recovery code (shown once; write it down and keep it sealed):");
    expect(button(root, "Restore the key")).toBeUndefined();
    await act(async () => refreshPanel());
    expect(panel.value.key).toEqual({ keyVersion: 1, recoveryCode: "ABCD ".repeat(13).trim() });
    key.v = 2;
    await act(async () => refreshPanel());
    await flush();
    expect(panel.value.key).toEqual({ keyVersion: 2 });
    expect(root.textContent).not.toContain("Recovery code");
    await act(async () => render(null, root));
  });

  it("saves the security sheet and says so", async () => {
    answersFor(shoot({ security: normaliseSecurity(undefined) }), {}, { v: 0 });
    program.answers["plugin:dialog|save"] = () => "/home/me/Amboseli 3 security sheet.html";
    program.answers.write_text_file = () => null;
    program.answers.open_report = () => null;
    panelNote.value = null;
    const root = document.createElement("div");
    await act(async () => render(<ShootSyncPanel />, root));
    await flush();
    await act(async () => button(root, "Security sheet for the client…")!.click());
    await flush();
    const [write] = program.callsOf("write_text_file");
    expect(write.path).toBe("/home/me/Amboseli 3 security sheet.html");
    expect(String(write.contents)).toContain("<h1>Amboseli 3: shoot security sheet</h1>");
    expect(root.textContent).toContain("Security sheet saved as Amboseli 3 security sheet.html and opened.");
    await act(async () => render(null, root));
  });

  it("asks for the folder and the sheet's path by name where the program has no file dialogs", async () => {
    const files: Record<string, string> = {};
    answersFor(shoot({ security: normaliseSecurity(undefined) }), files, { v: 0 });
    const noDialogs = () => { throw "The browser can't show the program's file dialogs; type the full path instead."; };
    program.answers["plugin:dialog|open"] = noDialogs;
    program.answers["plugin:dialog|save"] = noDialogs;
    program.answers.write_text_file = () => null;
    program.answers.open_report = () => null;
    program.answers.shoot_bundle_add = (a) => ({ path: a.path, added: 2, skipped: 0 });
    const typed = ["/home/me/Typed", "/home/me/typed sheet.html", "/home/me/Ada.mksync"];
    const asked: string[] = [];
    const prompt = window.prompt;
    window.prompt = (question?: string) => { asked.push(String(question)); return typed.shift() ?? null; };
    try {
      const root = document.createElement("div");
      await act(async () => render(<ShootSyncPanel />, root));
      await flush();
      await act(async () => button(root, "Choose…")!.click());
      await flush();
      expect(JSON.parse(files["shoot-sync.json"]).S1.folderPath).toBe("/home/me/Typed/Amboseli 3");
      await act(async () => button(root, "Security sheet for the client…")!.click());
      await flush();
      expect(program.callsOf("write_text_file")[0].path).toBe("/home/me/typed sheet.html");
      expect(asked[0]).toContain("type the full path instead");
      await act(async () => button(root, "Add bundles…")!.click());
      await flush();
      expect(program.callsOf("shoot_bundle_add").map((c) => c.path)).toEqual(["/home/me/Ada.mksync"]);
      await act(async () => render(null, root));
    } finally {
      window.prompt = prompt;
    }
  });
});
