// @vitest-environment jsdom
// The picker on the keys a photographer uses: stars, discard, accept and undo, and Escape with
// stars that are only in the job.
import { render } from "preact";
import { act } from "preact/test-utils";
import { beforeAll, describe, expect, it } from "vitest";
import { keywords, state } from "../../job/store";
import { freshJob, installFakeProgram, program, still } from "../../job/write/fakeProgram";
import { forgetPickerCaches } from "../../job/picking/fullSize";
import { pickerOpen } from "./model";
import { openPicker, Picker } from "./Picker";

beforeAll(installFakeProgram);

const key = (k: string, more: KeyboardEventInit = {}) => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: k, ...more })));

describe("the picker", () => {
  it("stars move on, discard clears stars, accept brings back, Ctrl+Z undoes; Escape with unsaved stars asks", async () => {
    forgetPickerCaches();
    const paths = ["/s/1.JPG", "/s/2.JPG", "/s/3.JPG"];
    freshJob(paths.map((p, i) => still(p, { captured: `2026:10:02 09:14:0${i}` })));
    keywords.value = { ...keywords.value, previews: Object.fromEntries(paths.map((p) => [p, { preview: `${p}.pv.jpg` }])) };
    program.answers.picker_info = (a) => (a.paths as string[]).map((path) => ({ path, jpegStart: null, jpegLength: null, orientation: 1 }));
    const root = document.createElement("div");
    document.body.appendChild(root);
    openPicker();
    await act(() => render(<Picker />, root));
    const bar = () => root.querySelector(".picker-bar")!.textContent!;
    expect(bar()).toContain("1 of 3");
    expect(bar()).toContain("0 starred · 0 rejected · 3 unrated");
    await key("3");
    expect(state.value.picks["/s/1.JPG"]).toBe(3);
    expect(bar()).toContain("2 of 3");
    expect(bar()).toContain("★★★");
    await key("x");
    expect(state.value.excluded).toEqual(["/s/2.JPG"]);
    expect(bar()).toContain("3 of 3");
    await key("ArrowLeft");
    await key("p");
    expect(state.value.excluded).toEqual([]);
    expect(state.value.picks["/s/2.JPG"]).toBe(1);
    await key("z", { ctrlKey: true });
    expect(state.value.excluded).toEqual(["/s/2.JPG"]);
    expect(bar()).toContain("Undone");
    expect(bar()).toContain("Save stars to 1 file");
    program.button = "Keep picking";
    await key("Escape");
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(program.asked.at(-1)?.title).toBe("Save the stars into the files?");
    expect(program.asked.at(-1)?.lines[0]).toContain("1 frame has stars that are only in this job so far.");
    expect(pickerOpen.value).toBe(true);
    program.button = "Close, save later";
    await key("Escape");
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(pickerOpen.value).toBe(false);
    await act(() => render(null, root));
  });
});
