// @vitest-environment jsdom
// The Deliver step's registered screen holds the stills block, and its choice changes the mode.
import { render } from "preact";
import { act } from "preact/test-utils";
import { beforeAll, describe, expect, it } from "vitest";
import { installAreas, stepAreas } from "../../shell/areas";
import { deliverArea } from "./area";
import { emptyJob, job } from "../../shell/jobState";
import { state } from "../../job/store";
import { freshJob, installFakeProgram, program, still } from "../../job/write/fakeProgram";
import { STILLS_TEXTS } from "../../job/write/stills";

beforeAll(() => {
  installFakeProgram();
  installAreas([deliverArea]);
});

describe("the Deliver step", () => {
  it("shows where each photo app finds what was saved, and switches the job to sidecars from there", async () => {
    freshJob([still("/s/A.ARW"), still("/s/B.JPG")]);
    job.value = { ...emptyJob(), folders: ["/s"], stills: 2, clips: 0 };
    const Screen = stepAreas().find((a) => a.step === 8)!.component;
    const root = document.createElement("div");
    act(() => render(<Screen title="Deliver stills" />, root));
    const block = root.querySelector(`section[aria-label="${STILLS_TEXTS.heading}"]`)!;
    expect(block.textContent).toContain(STILLS_TEXTS.insideMode(2));
    expect(block.textContent).toContain(STILLS_TEXTS.writeButton(1));
    expect(root.textContent).toContain("Stills carry everything inside the file, ready for your photo app.");
    expect(root.querySelector('section[aria-label="Video"]')).toBeNull();
    const [inside, sidecar] = [...block.querySelectorAll<HTMLInputElement>('input[type="radio"]')];
    expect([inside.checked, sidecar.checked]).toEqual([true, false]);
    await act(async () => {
      sidecar.checked = true;
      sidecar.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(state.value.stillWrite).toBe("sidecar");
    expect(program.callsOf("scan_raws").map((a) => a.sidecars)).toEqual([true]);
    expect(block.textContent).toContain(STILLS_TEXTS.sidecarMode(2));
    expect(block.textContent).not.toContain(STILLS_TEXTS.writeButton(1));
    render(null, root);
  });
});
