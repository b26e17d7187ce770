// @vitest-environment jsdom
// The picker on the keys a photographer uses: stars, discard, accept and undo, and Escape with
// stars that are only in the job; a portrait frame shown upright from its cut embedded JPEG; a
// zoomed frame only as large as the view.
import { render } from "preact";
import { act } from "preact/test-utils";
import { beforeAll, describe, expect, it, vi } from "vitest";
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

  it("an embedded JPEG cut from a raw is turned upright by the raw's Orientation; a made preview is left to the browser", async () => {
    forgetPickerCaches();
    // The browser's decoder: every picture is a 6000 × 4000 stored JPEG.
    Object.defineProperty(HTMLImageElement.prototype, "decode", { value: () => Promise.resolve(), configurable: true });
    vi.spyOn(HTMLImageElement.prototype, "naturalWidth", "get").mockReturnValue(6000);
    vi.spyOn(HTMLImageElement.prototype, "naturalHeight", "get").mockReturnValue(4000);
    vi.spyOn(Element.prototype, "getBoundingClientRect").mockReturnValue({ left: 0, top: 0, width: 600, height: 900 } as DOMRect);
    const paths = ["/s/1.NEF", "/s/2.NEF"];
    freshJob(paths.map((p, i) => still(p, { captured: `2026:10:02 09:14:0${i * 5}` })));
    state.value = { ...state.value, outDir: "/out" };
    keywords.value = { ...keywords.value, previews: Object.fromEntries(paths.map((p, i) => [p, { preview: `/pv/${i + 1}.jpg` }])) };
    program.answers.picker_info = (a) => (a.paths as string[]).map((path) => ({
      path, jpegStart: 4096, jpegLength: path.endsWith("1.NEF") ? 400_000 : 120_000, orientation: 6, focus: [0.1, 0.2, 0.1, 0.1],
    }));
    program.answers.picker_jpeg = (a) => `/cache/${String(a.path).split("/").pop()}.jpg`;
    program.answers.extract_preview = () => ({ preview: "/out/full/2.jpg" });
    const root = document.createElement("div");
    document.body.appendChild(root);
    openPicker();
    await act(() => render(<Picker />, root));
    const img = () => root.querySelector<HTMLImageElement>(".picker-frame.main img")!;
    const shown = () => root.querySelector<HTMLImageElement>(".picker-frame.main img")?.getAttribute("src") ?? "";
    const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
    for (let i = 0; i < 5 && !shown().includes("cache%2F1"); i++) await settle();
    await settle();
    expect(img().getAttribute("src")).toContain("cache%2F1.NEF.jpg");
    // Stored landscape, shown portrait filling a 600 × 900 box: the element keeps the stored
    // shape and turns about its centre.
    expect(img().style.transform).toBe("translate(300px, 450px) rotate(90deg) translate(-450px, -300px)");
    expect([img().style.width, img().style.height]).toEqual(["900px", "600px"]);
    // The focus rectangle is drawn where it lies on the upright picture.
    const box = root.querySelector<HTMLElement>(".picker-focus")!;
    expect([box.style.left, box.style.top].map((v) => Math.round(parseFloat(v) * 100) / 100)).toEqual([70, 10]);
    // 100 % with the focus point (0.75, 0.15 upright) in the middle of the box.
    await key(" ");
    expect(img().style.transform).toBe("translate(-700px, 2550px) rotate(90deg) translate(-3000px, -2000px)");
    await key(" ");
    await key("ArrowRight");
    for (let i = 0; i < 5 && !shown().includes("full%2F2"); i++) await settle();
    expect(img().getAttribute("src")).toContain("full%2F2.jpg");
    expect(img().style.transform).not.toContain("rotate");
    // Zoomed in, the element is the size of the box and shows its part of the 6000 × 4000
    // picture: laid out at full size, Chromium decoded a 100 MP picture again and again.
    await key(" ");
    expect([img().style.width, img().style.height, img().style.objectFit]).toEqual(["600px", "900px", "none"]);
    const at = () => img().style.objectPosition.split(" ").map((v) => Math.round(parseFloat(v)));
    expect(at()).toEqual([300 - 0.75 * 6000, 450 - 0.15 * 4000]);
    expect(img().style.transform).toBe("scale(1)");
    await key("Z", { shiftKey: true });
    await key("Z", { shiftKey: true });
    expect([img().style.width, img().style.height, img().style.transform]).toEqual(["300px", "450px", "scale(2)"]);
    expect(at()).toEqual([150 - 0.75 * 6000, 225 - 0.15 * 4000]);
    await act(() => render(null, root));
    vi.restoreAllMocks();
    delete (HTMLImageElement.prototype as { decode?: unknown }).decode;
  });
});
