// @vitest-environment jsdom
// While another task holds the window the step says what it waits for; while its own write runs
// it says nothing of the kind, however that write's label is worded.
import { render } from "preact";
import { act } from "preact/test-utils";
import { beforeAll, describe, expect, it } from "vitest";
import { freshJob, installFakeProgram, still } from "../../job/write/fakeProgram";
import { SAVE_TEXTS } from "../../job/write/saveKeywords";
import { busyTask } from "../../shell/activity";
import { SaveKeywordsStep } from "./SaveKeywordsStep";

beforeAll(installFakeProgram);

describe("Save keywords while the window is busy", () => {
  it("waits for another task, never for its own write", async () => {
    freshJob([still("/media/card/A.JPG")]);
    const root = document.createElement("div");
    await act(async () => render(<SaveKeywordsStep />, root));
    const waiting = () => [...root.querySelectorAll("p.notice")].map((p) => p.textContent ?? "").filter((t) => t.startsWith("Waiting for"));
    for (const [task, said] of [
      [{ label: SAVE_TEXTS.busy, stop: false }, [`Waiting for “${SAVE_TEXTS.busy}” to finish. `]],
      [{ label: "Putting the keywords in", what: "writingKeywords" as const, stop: false }, []],
      [{ label: "Looking up places", stop: false }, ["Waiting for “Looking up places” to finish. "]],
    ] as const) {
      await act(async () => void (busyTask.value = { ...task }));
      expect(waiting()).toEqual(said);
    }
    await act(async () => void (busyTask.value = null));
    await act(async () => render(null, root));
  });
});
