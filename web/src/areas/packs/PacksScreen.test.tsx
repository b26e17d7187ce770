// @vitest-environment jsdom
// The screen against a program that answers from a table: setting up keeps the key in the
// store and out of the production file; publishing writes the pack before the production file,
// stores it for the shoot and tells the other screens; a changed pack shows the check it failed.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { detachedTransport, useTransport } from "../../client/transport";
import { SHOOT_CURRENT_FILE, SHOOT_PUBLISHED, type CurrentShoot } from "./context";
import { openPackTexts, packFileText, type PackFile } from "./openPack";
import { firstRoster, signRoster } from "./roster";
import { PacksScreen } from "./PacksScreen";
import { base64ToBytes, makeIdentity } from "./signing";
import { editDraft, installPacksCloseGuard, note, opened, prod } from "./store";
import { state as jobState } from "../../job/store";
import { newJobState } from "../../job/jobFile";

const tick = (): Promise<void> => new Promise((r) => setTimeout(r, 0));

function program(answers: Record<string, unknown>) {
  const base = detachedTransport();
  const calls: [string, Record<string, unknown>][] = [];
  const files: Record<string, string> = {};
  useTransport({
    ...base,
    invoke: async (command, args) => {
      const a = (args ?? {}) as Record<string, unknown>;
      calls.push([command, a]);
      if (command === "write_text_file") files[a.path as string] = a.contents as string;
      if (command === "read_text_file" && (a.path as string) in files) return files[a.path as string];
      const answer = answers[command];
      return typeof answer === "function" ? answer(a) : answer ?? null;
    },
  });
  return { calls, files };
}

let root: HTMLElement | null = null;
beforeEach(() => {
  prod.value = null;
  note.value = null;
  opened.value = null;
});
afterEach(() => {
  if (root) act(() => render(null, root!));
  root = null;
});

async function settle(n = 20) {
  for (let i = 0; i < n; i++) await act(tick);
}

async function mount() {
  root = document.createElement("div");
  document.body.append(root);
  act(() => render(<PacksScreen />, root!));
  await settle(3);
  return root;
}

// Signing and hashing answer on their own time, so a step waits (up to 5 s) for what it needs.
async function until<T>(find: () => T | null | undefined): Promise<T> {
  for (let i = 0; i < 500; i++) {
    const found = find();
    if (found) return found;
    await act(() => new Promise<void>((r) => setTimeout(r, 10)));
  }
  throw new Error("the screen never showed it");
}
const button = (screen: HTMLElement, text: string) =>
  until(() => [...screen.querySelectorAll("button")].find((b) => b.textContent === text));
const input = (screen: HTMLElement, label: string) => until(() => screen.querySelector<HTMLInputElement>(`[aria-label="${label}"]`));
const textOf = (screen: HTMLElement, wanted: string | RegExp) =>
  until(() => (typeof wanted === "string" ? screen.textContent?.includes(wanted) : wanted.test(screen.textContent ?? "")) && screen.textContent);
async function type(found: Promise<HTMLInputElement>, text: string) {
  const el = await found;
  await act(async () => {
    el.value = text;
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
async function click(found: Promise<HTMLElement>) {
  const el = await found;
  await act(async () => el.click());
  await settle();
}

async function setUpWildCoast(screen: HTMLElement) {
  await type(input(screen, "Production"), "Wild Coast");
  await type(input(screen, "Company"), "Querbalt");
  await type(input(screen, "Your name"), "Ana");
  await click(button(screen, "Set up"));
  await textOf(screen, "Who can publish packs");
}

describe("the Briefing packs screen", () => {
  it("sets up a production: the key goes to the store, the file holds only the public key", async () => {
    const { calls, files } = program({ "plugin:dialog|save": "/shoots/Wild Coast.mkproduction" });
    const screen = await mount();
    await setUpWildCoast(screen);
    const saved = calls.find(([c]) => c === "pack_key_save")![1];
    const identity = JSON.parse(saved.key as string) as { privateJwk: { d: string }; publicKey: string; role: string };
    expect(identity.role).toBe("production-manager");
    expect(saved.production).toMatch(/^prod-[0-9a-z]+-[0-9a-z]{6}$/);
    const file = files["/shoots/Wild Coast.mkproduction"]!;
    expect(JSON.parse(file)).toMatchObject({ format: "mavikord-production/1", production: { name: "Wild Coast", company: "Querbalt" } });
    expect(file).toContain(identity.publicKey);
    expect(file).not.toContain(identity.privateJwk.d);
    expect(calls.find(([c]) => c === "plugin:dialog|save")![1]).toMatchObject({ title: "Save the production file", defaultPath: "Wild Coast.mkproduction" });
    expect(screen.textContent).toContain("Who can publish packs");
    expect(screen.textContent).toMatch(/Production key: [0-9A-Z]{4} [0-9A-Z]{4} \(crew can read it out to check\)\. List version 1\./);
    expect((await button(screen, "Saved")).disabled).toBe(true);
  });

  it("publishes a shoot: pack file first, then the production, the stored pack, the current shoot and the event", async () => {
    const K = "k".repeat(43);
    const relayId = "r".repeat(22);
    const { calls, files } = program({
      "plugin:dialog|save": (a: { defaultPath: string }) => `/out/${a.defaultPath}`,
      crew_relay_load: () => JSON.stringify({ v: 1, url: "https://relay.example", relayId, K }),
    });
    const screen = await mount();
    await setUpWildCoast(screen);
    await click(button(screen, "+ New shoot"));
    await type(input(screen, "Shoot name"), "Dunes");
    await type(input(screen, "From"), "2026-03-01");
    await type(input(screen, "To"), "2026-03-02");
    await click(button(screen, "Add the shoot"));
    // Crew online is on for this Open shoot, and this computer holds its relay key.
    editDraft(0, (d) => (d.relay = { url: "https://relay.example", relayId }));
    expect((await button(screen, "Save")).disabled).toBe(false);
    await click(button(screen, "Publish"));
    expect(screen.textContent).toContain("Goes to every phone that opens the pack: 2 days, check-ins.");
    expect(screen.textContent).toContain("No hospital listed.");

    const published: CurrentShoot[] = [];
    const listener = (e: Event) => published.push((e as CustomEvent<CurrentShoot>).detail);
    window.addEventListener(SHOOT_PUBLISHED, listener);
    await click(button(screen, "Publish version 1"));
    await textOf(screen, "Saved Wild Coast – Dunes v1.mkpack");
    window.removeEventListener(SHOOT_PUBLISHED, listener);

    const packPath = "/out/Wild Coast – Dunes v1.mkpack";
    const order = calls.filter(([c]) => ["write_text_file", "shoot_pack_save", "save_app_file"].includes(c))
      .map(([c, a]) => (c === "write_text_file" ? a.path : c));
    expect(order).toEqual(["/out/Wild Coast.mkproduction", packPath, "/out/Wild Coast.mkproduction", "shoot_pack_save", "save_app_file"]);
    const pack = JSON.parse(files[packPath]!) as PackFile;
    expect(JSON.parse(pack.payload)).toMatchObject({ version: 1, title: "Dunes", issuedBy: { name: "Ana" } });
    const stored = calls.find(([c]) => c === "shoot_pack_save")![1];
    expect(new TextDecoder().decode(base64ToBytes(stored.base64 as string)!)).toBe(files[packPath]);
    const current = calls.find(([c]) => c === "save_app_file")![1];
    expect(current.name).toBe(SHOOT_CURRENT_FILE);
    expect(JSON.parse(current.contents as string)).toMatchObject({ shootId: stored.shootId, packName: "Wild Coast – Dunes v1", version: 1 });
    expect(published).toHaveLength(1);
    expect(published[0]!.shootId).toBe(stored.shootId);
    expect(JSON.parse(files["/out/Wild Coast.mkproduction"]!).shoots[0].history).toHaveLength(1);
    // The phones get the relay key in the pack; the production file and the summary never hold it.
    expect(JSON.parse(pack.payload).relay).toEqual({ url: "https://relay.example", relayId, K });
    expect(files["/out/Wild Coast.mkproduction"]).not.toContain(K);
    expect(current.contents).not.toContain(K);
    expect(screen.textContent).toContain("Saved Wild Coast – Dunes v1.mkpack. Send it to the crew by WhatsApp");
    expect(screen.textContent).toMatch(/v1 · \d{4}-\d{2}-\d{2} \d{2}:\d{2} · Ana/);
    // Publishing again without changes says so.
    expect(screen.textContent).toContain("Nothing has changed since version 1.");
  });

  it("keeps the history unchanged when the pack file can't be written", async () => {
    const { calls } = program({
      "plugin:dialog|save": (a: { defaultPath: string }) => `/out/${a.defaultPath}`,
      write_text_file: (a: { path: string }) => {
        if (a.path.endsWith(".mkpack")) throw "Couldn't write /out: No space left on device (os error 28)";
        return null;
      },
    });
    const screen = await mount();
    await setUpWildCoast(screen);
    await click(button(screen, "+ New shoot"));
    await type(input(screen, "Shoot name"), "Dunes");
    await click(button(screen, "Add the shoot"));
    await click(button(screen, "Publish"));
    await click(button(screen, "Publish version 1"));
    await textOf(screen, "No space left on device");
    expect(prod.value!.shoots[0]!.history).toHaveLength(0);
    expect(calls.some(([c]) => c === "shoot_pack_save" || c === "save_app_file")).toBe(false);
  });

  it("opens a pack file changed after signing and names the check it failed", async () => {
    const { files } = program({
      "plugin:dialog|save": (a: { defaultPath: string }) => `/out/${a.defaultPath}`,
      "plugin:dialog|open": "/out/Wild Coast – Dunes v1.mkpack",
    });
    const screen = await mount();
    await setUpWildCoast(screen);
    await click(button(screen, "+ New shoot"));
    await type(input(screen, "Shoot name"), "Dunes");
    await click(button(screen, "Add the shoot"));
    await click(button(screen, "Publish"));
    await click(button(screen, "Publish version 1"));
    await textOf(screen, "Saved Wild Coast");
    const path = "/out/Wild Coast – Dunes v1.mkpack";
    await click(button(screen, "Open a pack file…"));
    expect((await until(() => screen.querySelector("[aria-label='Opened pack']"))).textContent).toMatch(/“Dunes” version 1, signed by Ana \(Production manager\)/);
    const pack = JSON.parse(files[path]!) as PackFile;
    files[path] = JSON.stringify({ ...pack, payload: pack.payload.replace("Dunes", "Dunez") });
    await click(button(screen, "Done"));
    await click(button(screen, "Open a pack file…"));
    expect(await textOf(screen, openPackTexts.packSignature)).toBeTruthy();
  });
  it("shows every tab of a shoot, with the naming example and a local number worth checking", async () => {
    program({ "plugin:dialog|save": (a: { defaultPath: string }) => `/out/${a.defaultPath}` });
    const screen = await mount();
    await setUpWildCoast(screen);
    await click(button(screen, "+ New shoot"));
    await type(input(screen, "Shoot name"), "Dunes");
    await click(button(screen, "Add the shoot"));
    const wants: [string, string][] = [
      ["Emergency", "What they'll ask, in order"], ["Days", "Add a day"], ["People & places", "Airstrips for evacuation"],
      ["Documents", "Attach a document…"], ["Cards & naming", "Example: "], ["Security & branding", "Company branding"],
      ["Personal packs", "Send it to that person only"], ["Who has seen it", "Seen the latest"], ["Shoot", "Office contact"],
    ];
    for (const [tab, text] of wants) {
      await click(button(screen, tab));
      expect(await textOf(screen, text)).toBeTruthy();
    }
    await click(button(screen, "Emergency"));
    await type(input(screen, "Country"), "ke");
    await click(button(screen, "Add"));
    await type(input(screen, "Local numbers 1 Name"), "Police post");
    await type(input(screen, "Local numbers 1 Number"), "0722 000000");
    expect(await textOf(screen, "Police post 0722 000000: Not in Field’s list for KE (checked 2026-10-26).")).toBeTruthy();
    await click(button(screen, "Cards & naming"));
    expect(screen.querySelector(".example")!.textContent).toMatch(/^\d{4}-\d{2}-\d{2}\/A001_01$/);
  });
  it("checks an opened pack against the open production's own key, not the roster the pack brings", async () => {
    const { files } = program({ "plugin:dialog|save": (a: { defaultPath: string }) => `/out/${a.defaultPath}`, "plugin:dialog|open": "/in/forged.mkpack" });
    const screen = await mount();
    await setUpWildCoast(screen);
    const intruder = await makeIdentity("Eve", "production-manager");
    const roster = firstRoster(intruder, prod.value!.production);
    files["/in/forged.mkpack"] = await packFileText(intruder, await signRoster(intruder, roster),
      { id: "shoot-x", kind: "shoot", production: { id: prod.value!.production.id, name: "Wild Coast" }, title: "Dunes", version: 9 });
    await click(button(screen, "Open a pack file…"));
    expect(await textOf(screen, openPackTexts.differentOwner)).toBeTruthy();
  });

  it("adds the open job's crew to the pack, once", async () => {
    program({ "plugin:dialog|save": (a: { defaultPath: string }) => `/out/${a.defaultPath}` });
    jobState.value = { ...newJobState(), crew: [{ name: "Ben", role: "Sound recordist" }, { name: "Cleo", role: "DP" }] };
    try {
      const screen = await mount();
      await setUpWildCoast(screen);
      await click(button(screen, "+ New shoot"));
      await type(input(screen, "Shoot name"), "Dunes");
      await click(button(screen, "Add the shoot"));
      await click(button(screen, "People & places"));
      await click(button(screen, "Add the job's crew (Ben, Cleo)"));
      const members = prod.value!.shoots[0]!.draft.members as { name: string; role: string }[];
      expect(members.map((m) => [m.name, m.role])).toEqual([["Ben", "soundRecordist"], ["Cleo", "cinematographer"]]);
      expect((await input(screen, "Crew 2 Name")).value).toBe("Cleo");
      expect([...screen.querySelectorAll("button")].some((b) => b.textContent?.startsWith("Add the job's crew"))).toBe(false);
    } finally {
      jobState.value = newJobState();
    }
  });

  it("asks before the window closes over unsaved changes, and not otherwise", async () => {
    const { calls } = program({ "plugin:dialog|save": null, "plugin:dialog|message": true });
    installPacksCloseGuard();
    expect(window.__mavikordCloseRequested!()).toBe(false);
    const screen = await mount();
    await setUpWildCoast(screen); // the save dialog was cancelled: nothing is saved yet
    expect((await button(screen, "Save")).disabled).toBe(false);
    expect(window.__mavikordCloseRequested!()).toBe(true);
    await until(() => calls.some(([c]) => c === "plugin:window|destroy"));
    const asked = calls.find(([c]) => c === "plugin:dialog|message")![1];
    expect(asked).toMatchObject({ message: "Close without saving the changes to this production?", title: "Briefing packs", okLabel: "Close without saving" });
  });
});
