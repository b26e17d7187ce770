// @vitest-environment jsdom
// The Save positions step after a save: the outcome alone, counted right.
import { render } from "preact";
import { act } from "preact/test-utils";
import { beforeAll, describe, expect, it } from "vitest";
import { freshJob, installFakeProgram, still } from "../../job/write/fakeProgram";
import { lastSave } from "../../job/location/state";
import { SaveStep } from "./SaveStep";

beforeAll(installFakeProgram);

describe("the Save positions step", () => {
  it.each([
    [42, "Saved. 42 files now have GPS in the file."],
    [1, "Saved. 1 file now has GPS in the file."],
  ])("after saving %i files shows the outcome without a reason there is nothing to save", async (n, said) => {
    freshJob([still("/media/card/A.JPG")]);
    const host = document.createElement("div");
    document.body.append(host);
    lastSave.value = null;
    await act(() => render(<SaveStep />, host));
    expect(host.textContent).toContain("Nothing to save:");
    await act(() => void (lastSave.value = { written: n }));
    expect(host.querySelector("[role=status]")?.textContent).toBe(said);
    expect(host.textContent).not.toContain("Nothing to save");
    render(null, host);
    lastSave.value = null;
  });
});
