// @vitest-environment jsdom
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { wordsFor } from "../client/platform";
import { emptyJob, job, type JobSummary } from "../shell/jobState";
import { App } from "../shell/App";
import { installAreas, jobAction, overlayAreas, paletteFrom, stepAreas, viewAreas, type AreaId, type OverlayArea } from "../shell/areas";
import { aboutOpen, currentStep, customiseOpen, overlay, paletteOpen, problemReport, view } from "../shell/appState";
import { CATALOGUE, STEP_NUMBERS, viewOf, visibleSteps } from "../shell/features";
import { defaultPrefs } from "../shell/settings";
import { shortcutsOf } from "../shell/shortcuts";
import { AREAS } from "./registry";

const fullJob = (): JobSummary => ({ ...emptyJob(), name: "Day 1", folders: ["/shoot"], stills: 4, clips: 2, stillsWithPreview: 3 });

function resetWindow(): void {
  view.value = "overview";
  currentStep.value = 0;
  overlay.value = null;
  paletteOpen.value = false;
  customiseOpen.value = false;
  aboutOpen.value = false;
  problemReport.value = null;
}

/** Whether the area of that id is the current view or an open overlay. */
function reached(id: AreaId): boolean {
  const o = overlayAreas().find((a) => a.id === id);
  return o ? o.isOpen() : view.value === id;
}

const isRegistered = (id: AreaId) => AREAS.some((a) => a.id === id);

beforeAll(() => installAreas(AREAS));
beforeEach(() => {
  resetWindow();
  job.value = fullJob();
});

describe("the area registry", () => {
  it("holds each id once, and one screen for each of the nine steps", () => {
    const ids = AREAS.map((a) => a.id);
    expect(new Set(ids).size).toBe(ids.length);
    expect(stepAreas().map((a) => a.step).sort()).toEqual(STEP_NUMBERS);
    for (const a of stepAreas()) expect(a.id).toBe(`step-${a.step}`);
    expect(viewAreas().map((a) => a.id).sort()).toEqual(["browse", "features", "files", "overview", "settings", "steps"]);
  });

  it("every palette entry that brings up an area reaches it", () => {
    const v = viewOf(job.value, defaultPrefs());
    const entries = paletteFrom(AREAS, { job: job.value, view: v, visible: visibleSteps(v), tipsOn: true, somethingReady: true,
      words: wordsFor("linux") });
    const going = entries.filter((e) => e.goes);
    expect(going.length).toBeGreaterThan(10);
    for (const e of going) {
      resetWindow();
      expect(isRegistered(e.goes!), e.title).toBe(true);
      e.run();
      expect(reached(e.goes!), `${e.title} reaches ${e.goes}`).toBe(true);
    }
  });

  it("every shortcut that brings up an area reaches it, and no two share their keys", () => {
    const keys = shortcutsOf().map((s) => `${s.shift ? "shift+" : ""}${s.key}`);
    expect(new Set(keys).size).toBe(keys.length);
    for (const s of shortcutsOf().filter((x) => x.goes)) {
      resetWindow();
      expect(isRegistered(s.goes!)).toBe(true);
      s.run();
      expect(reached(s.goes!), `Ctrl+${s.shift ? "Shift+" : ""}${s.key} reaches ${s.goes}`).toBe(true);
    }
  });

  it("feature openers name catalogue rows, each opened by one area only", () => {
    const keys = AREAS.flatMap((a) => Object.keys(a.openers ?? {}));
    expect(new Set(keys).size).toBe(keys.length);
    for (const k of keys) expect(CATALOGUE.some((f) => f.key === k), k).toBe(true);
    expect(keys.sort()).toEqual(["browse", "find", "pick", "report"]);
  });

  it("one area brings the job's actions and Save diagnostics, so the rail's buttons and the status bar reach them", () => {
    expect(AREAS.filter((a) => a.jobActions)).toHaveLength(1);
    expect(AREAS.filter((a) => a.saveDiagnostics)).toHaveLength(1);
    for (const name of ["addFolders", "newJob", "openJob", "merge"] as const) expect(jobAction(name), name).toBeTypeOf("function");
  });

  it("every overlay over the window opens by its id and closes again", () => {
    for (const a of overlayAreas().filter((x) => x.place === "window")) {
      resetWindow();
      a.open!();
      expect(a.isOpen(), a.id).toBe(true);
      if (a.close) {
        a.close();
        expect(a.isOpen(), a.id).toBe(false);
      }
    }
  });
});

describe("the frame renders from the registry", () => {
  let root: HTMLElement;
  beforeEach(() => {
    root = document.createElement("div");
    document.body.append(root);
    act(() => render(<App />, root));
  });
  afterEach(() => {
    act(() => render(null, root));
    root.remove();
  });

  it.each(AREAS.filter((a) => a.kind === "view").map((a) => [a.id]))("renders the view %s", (id) => {
    act(() => {
      view.value = id as typeof view.value;
      currentStep.value = 3;
    });
    const main = root.querySelector("main")!;
    expect(main.querySelector("h1")?.textContent).toBeTruthy();
  });

  it.each(AREAS.filter((a): a is OverlayArea => a.kind === "overlay" && a.place === "window").map((a) => [a.id, a]))(
    "renders the overlay %s over the page and Escape closes what closes on it",
    (_id, a) => {
      act(() => a.open!());
      expect(root.querySelector('[role="dialog"]')).not.toBeNull();
      act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
      expect(a.isOpen()).toBe(!a.close || !!a.ownKeys);
    },
  );

  it("Escape closes Find before Customise", () => {
    act(() => {
      customiseOpen.value = true;
      overlay.value = "find";
    });
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect([overlay.value, customiseOpen.value]).toEqual([null, true]);
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(customiseOpen.value).toBe(false);
  });

  it("shows the update notice's place above every view but the settings", () => {
    const update = overlayAreas().find((a) => a.place === "main")!;
    act(() => void (view.value = "features"));
    expect(update.isOpen()).toBe(true);
    act(() => void (view.value = "settings"));
    expect(update.isOpen()).toBe(false);
  });
});
