// @vitest-environment jsdom
// "Save credits and places" into raws can take many seconds a batch: where its button is, the
// page shows the write moving and then what it did, not only in the activity log.
import { render } from "preact";
import { act } from "preact/test-utils";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { SAVE_TEXTS } from "../../job/places/save";
import { creditFailures, creditsSaid, loadPlacesFiles, setCredit } from "../../job/places/step";
import { busyTask } from "../../shell/activity";
import { freshJob, installFakeProgram, program, still } from "../../job/write/fakeProgram";
import { CreditsStep } from "./CreditsStep";

vi.mock("../map/LocationMap", () => ({ LocationMap: () => <ul aria-label="Map" /> }));

beforeAll(installFakeProgram);

describe("Save credits and places", () => {
  it("shows its progress and its result where the button is", async () => {
    freshJob([still("/media/card/A.JPG"), still("/media/card/B.JPG")]);
    await loadPlacesFiles();
    setCredit("creator", "Ana");
    creditFailures.value = [];
    let finish!: () => void;
    program.answers.write_tags = (a) => new Promise((done) => (finish = () => done({ ok: true, updated: (a.items as unknown[]).length, stdout: "", stderr: "", failed: [] })));
    const root = document.createElement("div");
    await act(async () => render(<CreditsStep />, root));
    const section = () => root.querySelector('[aria-label="Save credits and places"]')!;
    const press = [...section().querySelectorAll("button")].find((b) => b.textContent === "Save credits and places to 2 files")!;
    await act(async () => press.click());
    while (!finish) await act(() => new Promise((r) => setTimeout(r, 10)));
    expect(section().querySelector("[role=status]")?.textContent).toContain("0 of 2 files written so far…");
    expect(section().querySelector("[role=status] progress")).not.toBeNull();
    await act(async () => finish());
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(section().querySelector("[role=status]")?.textContent).toBe("Credits and places written to 2 of 2 files.Credits and places written.");
    await act(async () => render(null, root));
  });

  it("shows the write's progress for the write itself, never for another task worded like it", async () => {
    freshJob([still("/media/card/A.JPG")]);
    await loadPlacesFiles();
    creditsSaid.value = [];
    const root = document.createElement("div");
    await act(async () => render(<CreditsStep />, root));
    const bar = () => root.querySelector('[aria-label="Save credits and places"] [role=status] progress');
    await act(async () => void (busyTask.value = { label: SAVE_TEXTS.busy, stop: false }));
    expect(bar()).toBeNull();
    await act(async () => void (busyTask.value = { label: "Putting credits into the files", what: "writingPlaces", stop: false }));
    expect(bar()).not.toBeNull();
    await act(async () => void (busyTask.value = null));
    await act(async () => render(null, root));
  });
});
