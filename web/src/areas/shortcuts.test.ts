import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { AREAS } from "./registry";
import { offerToShow } from "./update/update";
import { emptyJob, job } from "../shell/jobState";
import { installAreas } from "../shell/areas";
import { currentStep, overlay, paletteOpen, view } from "../shell/appState";
import { handleShortcut } from "../shell/shortcuts";

const key = (k: string, mods: Partial<KeyboardEvent> = {}) =>
  ({ key: k, ctrlKey: true, shiftKey: false, altKey: false, metaKey: false, ...mods }) as KeyboardEvent;

describe("window shortcuts", () => {
  beforeAll(() => installAreas(AREAS));
  beforeEach(() => {
    job.value = emptyJob();
    view.value = "overview";
    paletteOpen.value = false;
    overlay.value = null;
  });

  it("Ctrl+K toggles the palette even over an overlay; Ctrl+Shift+K does not", () => {
    handleShortcut(key("k"), true);
    expect(paletteOpen.value).toBe(true);
    handleShortcut(key("K", { shiftKey: true }), false);
    expect(paletteOpen.value).toBe(true);
    handleShortcut(key("k"), false);
    expect(paletteOpen.value).toBe(false);
  });

  it("Ctrl+B and Ctrl+n need folders, and n must be a visible step", () => {
    handleShortcut(key("b"), false);
    expect(view.value).toBe("overview");
    job.value = {
      ...emptyJob(),
      folders: ["/a"],
      look: { media: "stills", parts: { location: false, credits: false, keywords: false }, features: { protect: false, pick: false, people: false, shapes: false } },
    };
    handleShortcut(key("3"), false);
    expect(view.value).toBe("overview");
    handleShortcut(key("2"), false);
    expect([view.value, currentStep.value]).toEqual(["steps", 8]);
    handleShortcut(key("b"), true);
    expect(view.value).toBe("steps");
    handleShortcut(key("b"), false);
    expect(view.value).toBe("browse");
  });

  it("Ctrl+Shift+F opens Find", () => {
    handleShortcut(key("F", { shiftKey: true }), true);
    expect(overlay.value).toBe("find");
  });
});

describe("update offer", () => {
  const offer = (version: string) => ({ version, currentVersion: "1.1" });
  it.each([
    [null, null, null],
    [offer("1.2"), "1.2", null],
    [offer("1.3"), "1.2", "1.3"],
    [offer("1.3"), null, "1.3"],
  ])("%j with %s skipped shows %s", (o, skipped, shown) =>
    expect(offerToShow(o, skipped)?.version ?? null).toBe(shown));
});
