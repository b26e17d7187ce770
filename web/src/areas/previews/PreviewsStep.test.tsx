// @vitest-environment jsdom
// The previews screen: its one action, and leaving pictures out by click, shift-click and folder.
import { render } from "preact";
import { act } from "preact/test-utils";
import { beforeAll, describe, expect, it } from "vitest";
import { freshJob, installFakeProgram, still } from "../../job/write/fakeProgram";
import { changeKeywords, state } from "../../job/store";
import { ClipSettings, PreviewsStep } from "./PreviewsStep";

beforeAll(installFakeProgram);
const buttons = (host: HTMLElement) => [...host.querySelectorAll("button")];

describe("the Previews screen", () => {
  it("offers what is left, and leaves pictures out one, a run or a folder at a time", async () => {
    const files = ["A", "B", "C", "D"].map((n, i) => still(`/media/card/${n}.JPG`, { captured: `2026:10:02 09:0${i}:00` }));
    // A folder whose name begins with another's is a folder of its own.
    const other = still("/media/card10/E.JPG", { captured: "2026:10:02 10:00:00" });
    freshJob([...files, other]);
    state.value = { ...state.value, folders: ["/media/card", "/media/card10"], outDir: "/pv" };
    changeKeywords((d) => void (d.previews[files[0].path] = { raw: files[0].path, preview: "/pv/A.jpg", method: "embedded", width: 1, height: 1 }));
    const host = document.createElement("div");
    document.body.append(host);
    await act(() => render(<PreviewsStep />, host));
    expect(buttons(host).some((b) => b.textContent === "Make the remaining 4 previews")).toBe(true);
    const pictures = () => [...host.querySelectorAll<HTMLButtonElement>('[aria-label="Pictures"] button')];
    await act(() => pictures()[0].click());
    await act(() => void pictures()[2].dispatchEvent(new MouseEvent("click", { bubbles: true, shiftKey: true })));
    expect(state.value.excluded.sort()).toEqual(["/media/card/A.JPG", "/media/card/B.JPG", "/media/card/C.JPG"]);
    expect(host.textContent).toContain("3 left out");
    await act(() => pictures()[1].click());
    expect(state.value.excluded).not.toContain("/media/card/B.JPG");
    const row = [...host.querySelectorAll("tr")].find((r) => r.querySelector("td button")?.textContent === "card10")!;
    await act(() => [...row.querySelectorAll("button")].find((b) => b.textContent === "Leave out all")!.click());
    expect(state.value.excluded.sort()).toEqual(["/media/card/A.JPG", "/media/card/C.JPG", "/media/card10/E.JPG"]);
    render(null, host);
  });

  it.each([["13", 12], ["0", 1], ["-3", 1], ["7.4", 7], ["", 5]])(
    "frames per minute typed as %s: the job takes %i and the box shows it", async (typed, taken) => {
      freshJob([]);
      state.value = { ...state.value, framesPerMin: 5 };
      const host = document.createElement("div");
      await act(() => render(<ClipSettings clips={[]} />, host));
      const box = host.querySelector<HTMLInputElement>('input[type="number"]')!;
      box.value = typed;
      await act(() => void box.dispatchEvent(new Event("change", { bubbles: true })));
      expect(state.value.framesPerMin).toBe(taken);
      expect(box.value).toBe(String(taken));
      render(null, host);
    });
});
