// @vitest-environment jsdom
// Crew online in a shoot's pack, against the loopback relay: switching it on, taking the key on
// a second computer, refusing another shoot's invite, and ending it only from its owner.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startRelay, type FakeRelay } from "../../../../e2e/fakes/relay.mjs";
import { installFakeProgram, program } from "../../../job/write/fakeProgram";
import { makeIdentity } from "../signing";
import { prod } from "../store";
import { CrewOnlineSettings } from "./CrewOnlineSettings";

let relay: FakeRelay;
const secrets: Record<string, string> = {};
const flush = () => act(async () => { for (let i = 0; i < 30; i++) await new Promise((r) => setTimeout(r, 5)); });
async function until(root: Element, text: string) {
  for (let i = 0; i < 200 && !root.textContent?.includes(text); i++) await act(() => new Promise((r) => setTimeout(r, 25)));
  expect(root.textContent).toContain(text);
}

beforeAll(async () => {
  installFakeProgram();
  relay = await startRelay();
  (window as unknown as { __MAVIKORD__: unknown }).__MAVIKORD__ = { crewRelay: relay.url };
  prod.value = { identity: await makeIdentity("Pat", "coordinator") } as never;
});
afterAll(() => relay.close());

function mount(draft: Record<string, unknown>) {
  const sets: [string, unknown][] = [];
  const root = document.createElement("div");
  act(() => render(<CrewOnlineSettings draft={draft} ro={false} set={(k, v) => void sets.push([k, v])} />, root));
  return { root, sets };
}
const button = (root: Element, text: string) => [...root.querySelectorAll("button")].find((b) => b.textContent === text)!;

describe("Crew online in the pack", () => {
  it("switches on, joins elsewhere from the Open pack, refuses another shoot's invite, and ends only from its owner", async () => {
    program.answers = {
      crew_relay_load: (a) => secrets[`${a.shootId}`] ?? null,
      crew_relay_save: (a) => void (secrets[`${a.shootId}`] = a.secret as string),
      crew_relay_forget: (a) => void delete secrets[`${a.shootId}`],
      load_app_file: () => null, save_app_file: () => null,
    };
    const draft = { sync: { shootId: "S1" }, security: { level: "open" } };
    const first = mount(draft);
    await flush();
    const box = first.root.querySelector<HTMLInputElement>('input[type="checkbox"]')!;
    await act(async () => { box.checked = true; box.dispatchEvent(new Event("change", { bubbles: true })); });
    await until(first.root, "Crew online is on. Save the production and publish the pack so the crew's phones get it.");
    const [[key, on]] = first.sets as [[string, { url: string; relayId: string }]];
    expect(key).toBe("relay");
    expect(on.url).toBe(relay.url);
    expect(relay.shoots.has(on.relayId)).toBe(true);
    const K = JSON.parse(secrets.S1).K as string;

    // A second computer: nothing held yet, the Open pack carries K.
    delete secrets.S1;
    const second = mount({ ...draft, relay: { ...on, K } });
    await flush();
    const input = second.root.querySelector<HTMLInputElement>("label input:not([type])")!;
    await act(async () => {
      input.value = `https://querbalt.com/crew#${"A".repeat(22)}.${"B".repeat(43)}`;
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => button(second.root, "Use the link").click());
    await until(second.root, "That isn't the invite link for this shoot's crew online.");
    expect(secrets.S1).toBeUndefined();
    await act(async () => button(second.root, "Use crew online here").click());
    await until(second.root, "This computer now holds the crew key. Only the computer that switched Crew online on can end it.");
    await until(second.root, "This computer holds the crew key.");
    expect(second.root.textContent).toContain(`Relay id ${on.relayId}. This computer holds the crew key.`);
    expect(second.root.textContent).toContain(`#${on.relayId}.${K}`);
    const off = second.root.querySelector<HTMLInputElement>('input[type="checkbox"]')!;
    await act(async () => { off.checked = false; off.dispatchEvent(new Event("change", { bubbles: true })); });
    for (let i = 0; i < 200 && second.root.querySelector('[role="status"]')?.textContent !== "Only the computer that switched Crew online on can end it."; i++) {
      await act(() => new Promise((r) => setTimeout(r, 25)));
    }
    expect(second.root.querySelector('[role="status"]')?.textContent).toBe("Only the computer that switched Crew online on can end it.");
    expect(second.sets).toEqual([]);
    expect(relay.shoots.has(on.relayId)).toBe(true);
    await act(async () => { render(null, first.root); render(null, second.root); });
  });
});
