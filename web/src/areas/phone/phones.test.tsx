// @vitest-environment jsdom
// The phone dialog on answers as the program gives them.
import { render } from "preact";
import { act } from "preact/test-utils";
import { beforeAll, describe, expect, it } from "vitest";
import type { FoundPhone, PhoneRow } from "../../client/answers/phone";
import { installFakeProgram, program } from "../../job/write/fakeProgram";
import { found, note, pairingWith, paired, PhoneDialog } from "./PhoneDialog";
import { codeBox, pairedLine, syncMessage } from "./phones";

beforeAll(installFakeProgram);

const row = (over: Partial<PhoneRow> = {}): PhoneRow => ({ id: "p1", name: "Ada", device: "Pixel 8", platform: "android", host: "10.0.0.5", port: 8777,
  pairedAt: 1, paired: true, days: 3, ...over });
const phone = (over: Partial<FoundPhone> = {}): FoundPhone => ({ id: "p2", name: "Bo", device: "iPhone 15", platform: "ios", host: "10.0.0.6", port: 8777,
  version: "2.1", paired: false, ...over });
const flush = () => act(async () => { for (let i = 0; i < 5; i++) await Promise.resolve(); });
const button = (root: Element, text: string) => [...root.querySelectorAll("button")].find((b) => b.textContent === text)!;

describe("wording", () => {
  it.each([["12a3456", "123456"], ["1 2-3", "123"], ["9876543210", "987654"], ["abc", ""]])("the code box keeps %s as %s", (typed, kept) =>
    expect(codeBox(typed)).toBe(kept));

  it.each([
    [{ copied: 4, removed: 1, total: 6 }, false, "Pixel: 4 new or changed file(s) copied; 6 day(s) on this computer, 1 no longer on the phone removed."],
    [{ copied: 0, removed: 0, total: 6 }, false, "Pixel: nothing new; 6 day(s) on this computer."],
    [{ copied: 2, total: 2, shootNotes: ["Pack sent."], shoot: { shootId: "s1", memberId: "m1", name: "", device: "d1", copied: 2, unchanged: 0, refused: ["bad hash", "x"], days: [], held: [] }, problems: ["a.jpg locked", "b"] }, true,
      "Pixel: 2 new or changed file(s) copied; 2 day(s) on this computer. Pack sent. Shoot: m1, 2 new file(s) verified, 2 refused (bad hash). 2 file(s) not given: a.jpg locked"],
  ])("words the sync %o", (r, warn, text) => {
    expect(syncMessage("Pixel", { folder: "", removed: 0, days: [], shootNotes: [], problems: [], ...r }, "this computer")).toEqual({ text, warn });
  });

  it("words a phone behind a locked keyring as kept, not dropped", () => {
    expect(pairedLine(row({ keyring: "Couldn't access platform secure storage: the keyring is locked and wasn't unlocked" }), true, "this computer"))
      .toBe("3 day(s) here, last synced never Its pairing is kept, but the keyring that holds it couldn't be read (Couldn't access platform secure storage: the keyring is locked and wasn't unlocked). Unlock the keyring (it opens with your login password, or in Passwords and Keys), then press Sync.");
  });

  it("words a paired phone that dropped this computer and isn't on the network", () => {
    expect(pairedLine(row({ paired: false, days: 0 }), false, "this computer"))
      .toBe("no days here yet, last synced never · not seen on this network right now This phone has dropped this computer: pair again with the code on its Link screen.");
  });
});

describe("the dialog", () => {
  it("pairs a found phone by its code, syncs at once, and tells the shoot screens", async () => {
    program.calls.length = 0;
    paired.value = [];
    found.value = [];
    note.value = null;
    pairingWith.value = null;
    let synced = 0;
    window.addEventListener("shoot-synced", () => synced++);
    program.answers = {
      phone_list: () => (program.callsOf("phone_pair").length ? [row({ id: "p2", device: "iPhone 15", days: 0 })] : []),
      phone_find: () => [phone()],
      phone_pair: () => ({ id: "p2", device: "iPhone 15" }),
      phone_sync: () => ({ folder: "/f", copied: 0, removed: 0, total: 0, days: [], shootNotes: [], problems: [] }),
      field_info: () => ({ folder: null, days: [], phones: [] }),
    };
    const root = document.createElement("div");
    await act(async () => render(<PhoneDialog />, root));
    await flush();
    expect(root.textContent).toContain("iPhone or iPad · Field 2.1 · 10.0.0.6:8777");
    await act(async () => button(root, "Pair…").click());
    const box = root.querySelector<HTMLInputElement>("#phone-code")!;
    await act(async () => {
      box.value = "12a3456";
      box.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(box.value).toBe("123456");
    expect(button(root, "Pair").disabled).toBe(false);
    await act(async () => button(root, "Pair").click());
    await flush();
    expect(program.callsOf("phone_pair")).toEqual([{ host: "10.0.0.6", port: 8777, code: "123456" }]);
    expect(program.callsOf("phone_sync")).toEqual([{ id: "p2" }]);
    expect(synced).toBe(1);
    expect(root.textContent).toContain("iPhone 15: nothing new; 0 day(s) on this computer.");
    await act(async () => render(null, root));
  });

  it("offers Pair again only for a dropped phone seen on the network, and still lets it be forgotten", async () => {
    program.calls.length = 0;
    found.value = [];
    pairingWith.value = null;
    program.answers = { phone_list: () => [row({ paired: false })], phone_find: () => [], phone_forget: () => null, field_info: () => null };
    program.confirm = true;
    const root = document.createElement("div");
    await act(async () => render(<PhoneDialog />, root));
    await flush();
    expect(button(root, "Pair again…").disabled).toBe(true);
    expect(button(root, "Forget").disabled).toBe(false);
    await act(async () => button(root, "Forget").click());
    await flush();
    expect(program.confirmed[program.confirmed.length - 1]).toBe(
      "Forget Pixel 8? The 3 day(s) copied from it are removed from this computer; the phone keeps everything, and pairing again copies them back.");
    expect(program.callsOf("phone_forget")).toEqual([{ id: "p1" }]);
    expect(root.textContent).toContain("Pixel 8 forgotten. Its days are no longer on this computer; the phone still has them.");
    await act(async () => render(null, root));
  });

  it("keeps Sync for a phone behind a locked keyring", async () => {
    found.value = [];
    pairingWith.value = null;
    program.answers = { phone_list: () => [row({ keyring: "Couldn't access platform secure storage: locked" })], phone_find: () => [], field_info: () => null };
    const root = document.createElement("div");
    await act(async () => render(<PhoneDialog />, root));
    await flush();
    expect(button(root, "Sync")).toBeDefined();
    expect(button(root, "Pair again…")).toBeUndefined();
    expect(root.textContent).not.toContain("has dropped");
    await act(async () => render(null, root));
  });
});
