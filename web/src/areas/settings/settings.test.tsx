// @vitest-environment jsdom
// The AI settings: a key saved from its field and forgotten at once, the removal question, the
// tier box, and the download's progress painted at most once a frame.
import { render } from "preact";
import { act } from "preact/test-utils";
import { beforeAll, describe, expect, it } from "vitest";
import { freshJob, installFakeProgram, program } from "../../job/write/fakeProgram";
import { keyStatus } from "../../job/tagging/run";
import { appFiles } from "../../shell/settings";
import { GeminiKey, KEY_TEXTS } from "./GeminiKey";
import { packProgress, takeProgress } from "./ModelPanel";

beforeAll(installFakeProgram);
const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

describe("the Gemini key", () => {
  it("sends the typed key once, empties the field, tests it, and names an unlabelled key", async () => {
    freshJob([]);
    let saved = false;
    program.answers.save_api_key = () => ((saved = true), null);
    program.answers.api_key_status = () => (saved ? { saved: true, ending: "WXYZ", label: "" } : { saved: false, ending: null, label: null });
    program.answers.test_api_key = () => "The key works and gemini-2.5-flash is available.";
    program.answers.vision_version = () => null;
    keyStatus.value = { saved: false, ending: null, label: null };
    const host = document.createElement("div");
    document.body.append(host);
    await act(() => render(<GeminiKey />, host));
    const field = host.querySelector<HTMLInputElement>('input[type="password"]')!;
    field.value = "AIzaSECRETKEY1234WXYZ";
    await act(() => void field.dispatchEvent(new Event("input", { bubbles: true })));
    await act(() => void host.querySelector("form")!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true })));
    await flush();
    await flush();
    expect(program.callsOf("save_api_key")).toEqual([{ key: "AIzaSECRETKEY1234WXYZ", label: "" }]);
    expect(field.value).toBe("");
    expect(program.callsOf("test_api_key")).toEqual([{ model: "gemini-2.5-flash" }]);
    expect(host.textContent).toContain("Unnamed key, ending WXYZ");
    expect(host.textContent).toContain("The key works");
    expect(JSON.stringify(keyStatus.value)).not.toContain("SECRET");
    program.confirm = false;
    const remove = [...host.querySelectorAll("button")].find((b) => b.textContent === "Remove key")!;
    await act(() => remove.click());
    await flush();
    expect(program.confirmed.at(-1)).toBe("Remove the saved key from this computer? Tagging stops until a new key is saved.");
    expect(program.callsOf("delete_api_key")).toEqual([]);

    const box = host.querySelector<HTMLInputElement>('input[type="checkbox"]')!;
    await act(() => box.click());
    expect(appFiles.geminiTier.value.value).toMatchObject({ tier: "paid", note: "Confirmed by the user" });
    await act(() => box.click());
    expect(appFiles.geminiTier.value.value.tier).toBe("unknown");
    expect(appFiles.geminiTier.value.value.note).toBeUndefined();
    render(null, host);
  });
});

describe("the Gemini key's word on keywords without it", () => {
  it.each([
    ["without the on-device model", null, false],
    ["with the on-device model", "picture model", true],
  ])("%s says what the Keywords step says", async (_, model, local) => {
    freshJob([]);
    program.answers.api_key_status = () => ({ saved: false, ending: null, label: null });
    program.answers.vision_version = () => model;
    keyStatus.value = { saved: false, ending: null, label: null };
    const host = document.createElement("div");
    await act(() => render(<GeminiKey />, host));
    await flush();
    const text = host.textContent ?? "";
    expect(text).toContain(KEY_TEXTS.noKey(local));
    expect(text).toContain(KEY_TEXTS.intro(local));
    expect(text.includes("Keywords are still found on this computer")).toBe(local);
    expect(text.includes("it finds keywords on this computer for free without a key")).toBe(local);
    render(null, host);
  });
});

describe("the download's progress", () => {
  it("paints the latest of many chunks once a frame, and a total of 0 hides the bar", () => {
    const frames: (() => void)[] = [];
    const frame = (f: () => void) => void frames.push(f);
    for (let i = 1; i <= 50; i++) takeProgress({ done: i * 1_000_000, total: 90_000_000, file: "pack.bin" }, frame);
    expect(frames).toHaveLength(1);
    frames.shift()!();
    expect(packProgress.value).toEqual({ done: 50_000_000, total: 90_000_000, file: "pack.bin" });
    takeProgress({ done: 0, total: 0 }, frame);
    frames.shift()!();
    expect(packProgress.value).toBeNull();
  });
});
