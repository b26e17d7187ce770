// @vitest-environment jsdom
// The step's screen: why tagging can't start, the button once it can, the cards it leaves, and
// approving one unlocking Next.
import { render } from "preact";
import { act } from "preact/test-utils";
import { beforeAll, describe, expect, it } from "vitest";
import { freshJob, installFakeProgram, program, still } from "../../job/write/fakeProgram";
import { changeKeywords, keywords, offloadRecords, state } from "../../job/store";
import { GENERAL_PRESET } from "../../job/tagging/rules";
import { PEOPLE_TEXTS } from "../../job/people/run";
import { TAG_TEXTS, engine, keyStatus } from "../../job/tagging/run";
import { appFiles } from "../../shell/settings";
import { keywordsStepArea } from "./area";
import { KeywordsStep } from "./KeywordsStep";

beforeAll(installFakeProgram);
const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 20))));
const button = (host: HTMLElement, text: string | RegExp) =>
  [...host.querySelectorAll("button")].find((b) => (typeof text === "string" ? b.textContent === text : text.test(b.textContent ?? "")));

describe("the Keywords & captions screen", () => {
  it("edits a job no tagger ran on a frame at a time, a raw with its JPEG once", async () => {
    freshJob([still("/media/card/A.ARW"), still("/media/card/A.JPG"), still("/media/card/B.JPG")]);
    const host = document.createElement("div");
    document.body.append(host);
    await act(() => render(<KeywordsStep />, host));
    expect(host.textContent).toContain("All files (2)");
    await act(() => render(null, host));
  });

  it("says why it can't tag, tags once it can, and Next waits for an approval", async () => {
    const files = [still("/media/card/A.JPG"), still("/media/card/B.JPG")];
    freshJob(files);
    state.value = { ...state.value, outDir: "/pv" };
    changeKeywords((d) => { for (const f of files) d.previews[f.path] = { raw: f.path, preview: `/pv/${f.fileName}.jpg`, method: "embedded", width: 1, height: 1 }; });
    appFiles.keywords.value.value = { source: "auto", min: 0.3 };
    appFiles.geminiTier.value.value = { tier: "paid", at: "" };
    engine.value = null;
    keyStatus.value = { saved: false, ending: null, label: null };
    program.answers.api_key_status = () => keyStatus.value;
    program.answers.tag_image = () => ({ keywords: ["heron"], caption: "A heron." });
    const host = document.createElement("div");
    document.body.append(host);
    await act(() => render(<KeywordsStep />, host));
    expect(host.textContent).toContain("AI keywords need Gemini, an optional extra (Setup above).");
    // A new job starts on the general preset; cleared instructions hold the run back.
    expect(keywords.value.prompt).toBe(GENERAL_PRESET);
    await act(() => changeKeywords((d) => void (d.prompt = "  ")));
    await act(() => void (keyStatus.value = { saved: true, ending: "WXYZ", label: "Ana" }));
    expect(host.textContent).toContain("The instructions are empty");
    await act(() => changeKeywords((d) => void (d.prompt = GENERAL_PRESET)));
    const tag = button(host, "Tag 2 previews")!;
    expect(tag).toBeTruthy();
    await act(() => tag.click());
    await settle();
    expect(host.textContent).toContain("2 tagged · 0 approved · 0 saved");
    expect(host.querySelectorAll(".tag-card")).toHaveLength(2);
    await act(() => void (offloadRecords.value = { "/media/card/A.JPG": { path: "/media/card/A.JPG", size: 1, algorithm: "xxh64", hash: "ab", hashedAt: null, tool: "Mavikord", mhlFile: "/m", exists: true, sizeMatches: false } }));
    const a = host.querySelector('[data-path="/media/card/A.JPG"]')!;
    expect(a.querySelector(".badge.offload")?.textContent).toBe(" ⚠ differs from offload");
    expect(host.querySelector('[data-path="/media/card/B.JPG"] .badge.offload')).toBeNull();
    expect(button(host, /^Next:/)!.disabled).toBe(true);
    await act(() => button(host, "Approve")!.click());
    expect(button(host, /^Next:/)!.disabled).toBe(false);
    expect(host.textContent).toContain("What left this computer for this job: 2 Gemini calls");
    // Unmounted inside act, so the key listener's clean-up runs before the page goes away.
    await act(() => render(null, host));
  });

  // Without the model pack (and so no engine on this computer) nothing on the step that needs it
  // stays silent: each says what it needs, and the panel offers the download.
  it("says what finding faces and on-device keywords need while the model isn't installed", async () => {
    const files = [still("/media/card/A.JPG")];
    freshJob(files);
    state.value = { ...state.value, outDir: "/pv", people: { ...state.value.people, on: true } };
    changeKeywords((d) => void (d.previews["/media/card/A.JPG"] = { raw: "/media/card/A.JPG", preview: "/pv/A.jpg", method: "embedded", width: 1, height: 1 }));
    appFiles.keywords.value.value = { source: "local", min: 0.3 };
    keyStatus.value = { saved: false, ending: null, label: null };
    program.answers.api_key_status = () => keyStatus.value;
    program.answers.sense_status = () => ({ installed: false, downloadBytes: 308_282_457, downloading: null, folder: "/m", model: "m" });
    engine.value = null;
    const host = document.createElement("div");
    document.body.append(host);
    await act(() => render(<KeywordsStep />, host));
    await settle();
    const find = button(host, "Find faces in 1 preview")!;
    expect(find.disabled).toBe(true);
    expect(host.textContent).toContain(PEOPLE_TEXTS.needsModel);
    expect(host.textContent).toContain(TAG_TEXTS.needsModel);
    expect(button(host, "Download the model (308 MB)")).toBeTruthy();
    const palette = () => keywordsStepArea.palette!({ job: state.value } as never).find((e) => e.title === "Find faces")!;
    expect(palette()).toMatchObject({ disabled: true, hint: PEOPLE_TEXTS.needsModelHint });

    await act(() => void (engine.value = "picture model"));
    expect(button(host, "Find faces in 1 preview")!.disabled).toBe(false);
    expect(host.textContent).not.toContain(PEOPLE_TEXTS.needsModel);
    expect(host.textContent).not.toContain(TAG_TEXTS.needsModel);
    expect(palette()).toMatchObject({ disabled: false, hint: undefined });
    await act(() => render(null, host));
  });
});
