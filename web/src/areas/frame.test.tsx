// @vitest-environment jsdom
// What the frame does with the program's events and start-up facts: opened track files, the
// update's download progress and the addresses the program's settings give.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { AREAS } from "./registry";
import { downloadPercent, install, UPDATE_TEXTS, updateNotice } from "./update/update";
import { plural } from "../client/plural";
import { detachedTransport, GONE_TEXT, useTransport, type EventHub } from "../client/transport";
import { activityLog } from "../shell/activity";
import { resetWaiting } from "../shell/openedFiles";
import { App } from "../shell/App";
import { installAreas } from "../shell/areas";
import { overlay } from "../shell/appState";
import { addresses, addressesFrom, FALLBACK_ADDRESSES, suggestUrl } from "../shell/config";

/** A program that answers every call with null, except the ones a test holds back. */
function fakeProgram(held: Record<string, Promise<unknown>> = {}) {
  const base = detachedTransport();
  const calls: string[] = [];
  useTransport({
    ...base,
    invoke: async (command) => {
      calls.push(command);
      return held[command] ?? null;
    },
  });
  return { calls, hub: base.hub as EventHub };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

beforeAll(() => installAreas(AREAS));
beforeEach(() => {
  activityLog.value = [];
  delete window.__MAVIKORD__;
});

describe("track files the program was opened with", () => {
  let root: HTMLElement;
  afterEach(() => {
    act(() => render(null, root));
    root.remove();
  });

  it("are asked of the program at start and on every open-files, and wait for a job", async () => {
    resetWaiting();
    const { calls, hub } = fakeProgram({ take_opened_files: Promise.resolve(["/shoot/day1.gpx", "/shoot/day2.gpx"]) });
    root = document.createElement("div");
    act(() => render(<App />, root));
    await tick();
    await tick();
    expect(calls.filter((c) => c === "take_opened_files")).toHaveLength(1);
    hub.emit("open-files", ["/shoot/day3.gpx"]);
    hub.emit("open-files", null);
    await tick();
    expect(calls.filter((c) => c === "take_opened_files")).toHaveLength(3);
    // The same answer again names nothing new, so only the first is logged.
    expect(activityLog.value.map((e) => e.text)).toEqual(["2 track files are waiting until a job is open."]);
  });
});

describe("areas' own start-up work", () => {
  it.each([
    [{ running: [{ id: "a", progress: {}, startedMs: 1 }], finished: [] }, "offload"],
    [{ running: [], finished: [{ id: "b" }] }, "offload"],
    [{ running: [], finished: [] }, null],
  ])("offload_live %j opens %s by itself", async (live, shown) => {
    overlay.value = null;
    fakeProgram({ offload_live: Promise.resolve(live) });
    const root = document.createElement("div");
    act(() => render(<App />, root));
    await tick();
    expect(overlay.value).toBe(shown);
    act(() => render(null, root));
  });
});

describe("the update's download", () => {
  it.each([
    [{ received: 0, total: 1000 }, 0],
    [{ received: 505, total: 1000 }, 51],
    [{ received: 1000, total: 1000 }, 100],
    [{ received: 1200, total: 1000 }, 100],
    [{ received: 10, total: null }, null],
    [{ received: 10, total: 0 }, null],
    [{ received: "10", total: 100 }, null],
    [null, null],
  ])("%j reads %s percent", (payload, percent) => expect(downloadPercent(payload)).toBe(percent));

  it("moves with the program's progress events; a late one leaves the installed notice alone", async () => {
    let finish: (v: unknown) => void = () => {};
    const { hub } = fakeProgram({ "plugin:updater|download_and_install": new Promise((r) => (finish = r)) });
    const offer = { version: "1.3", currentVersion: "1.2" };
    const done = install(offer);
    const text = () => {
      const n = updateNotice.value;
      return n?.kind === "downloading" ? UPDATE_TEXTS.downloading(n.percent) : n?.kind;
    };
    expect(text()).toBe("Downloading…");
    hub.emit("update-progress", { received: 250, total: 1000 });
    expect(text()).toBe("Downloading 25%");
    hub.emit("update-progress", { received: 999, total: 1000 });
    expect(text()).toBe("Downloading 100%");
    finish(null);
    await done;
    expect(text()).toBe("installed");
    hub.emit("update-progress", { received: 10, total: 1000 });
    expect(text()).toBe("installed");
  });
});

describe("addresses", () => {
  it("come from the program, each missing one from the fallbacks", () => {
    expect(addresses()).toEqual(FALLBACK_ADDRESSES);
    window.__MAVIKORD__ = { addresses: { support: "help@example.org", site: "https://example.org/" } };
    expect(addresses()).toEqual({ support: "help@example.org", site: "https://example.org/", download: FALLBACK_ADDRESSES.download });
    expect(suggestUrl("1.2 beta")).toBe("https://example.org/suggest?v=1.2%20beta");
    expect(suggestUrl(null)).toBe("https://example.org/suggest");
    expect(addressesFrom({ support: "", site: 7, download: "https://dl.example.org/" })).toEqual({
      ...FALLBACK_ADDRESSES, download: "https://dl.example.org/",
    });
  });

  it("reach the problem report and the update's failure text", async () => {
    window.__MAVIKORD__ = { addresses: { support: "help@example.org", download: "https://dl.example.org/" } };
    expect(UPDATE_TEXTS.failed("no network")).toBe("That didn't work: no network. You can also download it from https://dl.example.org/.");
    const { calls } = fakeProgram();
    const root = document.createElement("div");
    act(() => render(<App />, root));
    const report = [...root.querySelectorAll("button")].find((b) => b.textContent === "Report a problem")!;
    act(() => report.click());
    expect(root.querySelector(".dialog.report")?.textContent).toContain("Sends a plain-text report to help@example.org");
    act(() => render(null, root));
    expect(calls.length).toBeGreaterThan(0);
  });
});

it.each([
  [1, "1 clip"],
  [2, "2 clips"],
  [0, "0 clips"],
  [12345, `${(12345).toLocaleString()} clips`],
])("plural of %i", (n, text) => expect(plural(n, "clip", "clips")).toBe(text));

describe("once the program is gone", () => {
  it("says so, saves nothing in its name and takes no key", async () => {
    const base = detachedTransport();
    let goneNow: () => void = () => {};
    useTransport({
      ...base,
      onGone: (h) => ((goneNow = h), () => {}),
      invoke: async () => null,
    });
    const root = document.createElement("div");
    document.body.append(root);
    act(() => render(<App />, root));
    await tick();
    const keys: string[] = [];
    // Registered after the frame, as an overlay's own keys are (the picker's stars).
    const screenKeys = (e: KeyboardEvent) => keys.push(e.key);
    window.addEventListener("keydown", screenKeys, true);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "3" }));
    act(() => goneNow());
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "4" }));
    window.removeEventListener("keydown", screenKeys, true);
    expect(keys).toEqual(["3"]);
    expect(root.querySelector('[role="alert"]')?.textContent).toBe(GONE_TEXT);
    const foot = root.querySelector(".rail-foot")?.textContent ?? "";
    expect(foot).toContain("Not saved");
    expect(foot).not.toMatch(/Autosaved|Not saved yet/);
    expect(root.querySelector(".app")?.hasAttribute("inert")).toBe(true);
    expect((root.querySelector(".toasts") as HTMLElement).hidden).toBe(true);
    act(() => render(null, root));
    root.remove();
  });
});
