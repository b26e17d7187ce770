// @vitest-environment jsdom
import { render } from "preact";
import { act } from "preact/test-utils";
import { beforeAll, describe, expect, it } from "vitest";
import { detachedTransport, useTransport } from "../../client/transport";
import { newJobState } from "../../job/jobFile";
import type { PhotoRecord } from "../../client/answers/photos";
import { clips, keywords, photos, state } from "../../job/store";
import { emptyKeywords } from "../../job/folders";
import { clipOf } from "../../job/lists";
import { BrowseView } from "./BrowseView";

const still = (path: string, captured: string): PhotoRecord => ({
  path, fileName: path.split("/").pop()!, make: "Sony", model: "A7", serial: "1", captured, tzOffset: null,
  lat: null, lon: null, keywords: [], caption: null, hasBackup: false,
});

beforeAll(() => useTransport(detachedTransport({ platform: "linux", separator: "/" } as never)));

describe("Browse & map", () => {
  it("without any position shows the map's note beside the grid, and a click makes a picture current", async () => {
    state.value = { ...newJobState(), folders: ["/s"] };
    photos.value = [still("/s/a.jpg", "2026:10:03 08:00:00"), still("/s/b.jpg", "2026:10:04 09:00:00")];
    const root = document.createElement("div");
    document.body.appendChild(root);
    await act(() => render(<BrowseView />, root));
    expect(root.textContent).toContain("None of these files has a position yet. Add a track in Files & track, or pin them on the map in Check the map.");
    expect(root.textContent).toContain("Nothing to show.");
    const cells = [...root.querySelectorAll<HTMLButtonElement>(".browse-cell")];
    expect(cells.map((c) => c.querySelector(".name")!.textContent)).toEqual(["a.jpg", "b.jpg"]);
    await act(() => cells[1].click());
    expect(root.querySelector("[aria-label=Inspector]")!.textContent).toContain("b.jpg 2 of 2");
    expect(root.querySelector("[aria-label=Where]")!.textContent).toBe("No position");
    await act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowLeft" })));
    expect(root.querySelector("[aria-label=Inspector]")!.textContent).toContain("a.jpg 1 of 2");
    // Typing in the search moves nothing.
    const search = root.querySelector<HTMLInputElement>("input[type=search]")!;
    search.focus();
    await act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight" })));
    expect(root.querySelector("[aria-label=Inspector]")!.textContent).toContain("a.jpg 1 of 2");
    search.blur();
    await act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight" })));
    expect(root.querySelector("[aria-label=Inspector]")!.textContent).toContain("b.jpg 2 of 2");
    // Unmounted inside act, so the key listener's clean-up runs before the page goes away.
    await act(() => render(null, root));
  });

  it("stars go on the selected stills only, onto a record when the still has one, and the inspector's current star clears", async () => {
    state.value = { ...newJobState(), folders: ["/s"], picks: { "/s/b.jpg": 1 } };
    photos.value = [still("/s/a.jpg", "2026:10:03 08:00:00"), still("/s/b.jpg", "2026:10:03 08:00:01")];
    clips.value = [clipOf({ path: "/s/c.mov", fileName: "c.mov", make: "", model: "", serial: "", captured: "2026:10:03 08:00:02", lat: null, lon: null } as never)];
    // a.jpg was tagged before anyone starred it: its stars live on the record.
    keywords.value = { ...emptyKeywords(), tags: { "/s/a.jpg": { keywords: ["fox"], caption: "", approved: false, written: false } } };
    const root = document.createElement("div");
    document.body.appendChild(root);
    await act(() => render(<BrowseView />, root));
    const cells = [...root.querySelectorAll<HTMLButtonElement>(".browse-cell")];
    expect(cells).toHaveLength(3);
    await act(() => cells[0].click());
    await act(() => void cells[2].dispatchEvent(new MouseEvent("click", { bubbles: true, shiftKey: true })));
    expect(root.textContent).toContain("3 shown · 3 selected (shift or Ctrl-click)");
    await act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "3" })));
    expect((keywords.value.tags["/s/a.jpg"] as { rating?: number }).rating).toBe(3);
    expect(state.value.picks).toEqual({ "/s/b.jpg": 3 });
    expect(state.value.picks["/s/c.mov"]).toBeUndefined();
    expect(cells[0].textContent).toContain("★★★");
    // One click on a.jpg: current, selection cleared; its third star clears its stars.
    await act(() => cells[0].click());
    const third = root.querySelector<HTMLButtonElement>("[aria-label=Inspector] [aria-label='3 stars']")!;
    await act(() => third.click());
    expect((keywords.value.tags["/s/a.jpg"] as { rating?: number }).rating).toBe(0);
    // A plain click, then a Ctrl-click: both pictures are selected, and both get the stars.
    await act(() => cells[0].click());
    await act(() => void cells[1].dispatchEvent(new MouseEvent("click", { bubbles: true, ctrlKey: true })));
    expect(root.textContent).toContain("3 shown · 2 selected (shift or Ctrl-click)");
    await act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "4" })));
    expect((keywords.value.tags["/s/a.jpg"] as { rating?: number }).rating).toBe(4);
    expect(state.value.picks["/s/b.jpg"]).toBe(4);
    await act(() => render(null, root));
  });
  it("a star pressed the moment a Ctrl-click is drawn goes on the selection the screen shows", async () => {
    state.value = { ...newJobState(), folders: ["/s"], picks: {} };
    photos.value = [still("/s/a.jpg", "2026:10:03 08:00:00"), still("/s/b.jpg", "2026:10:03 08:00:01")];
    clips.value = [];
    keywords.value = emptyKeywords();
    const root = document.createElement("div");
    document.body.appendChild(root);
    await act(() => render(<BrowseView />, root));
    const cells = [...root.querySelectorAll<HTMLButtonElement>(".browse-cell")];
    await act(() => cells[0].click());
    // Outside act: the drawing lands on the next microtask, the effects only after a frame.
    cells[1].dispatchEvent(new MouseEvent("click", { bubbles: true, ctrlKey: true }));
    for (let i = 0; i < 5 && !root.textContent!.includes("2 selected"); i++) await Promise.resolve();
    expect(root.textContent).toContain("2 shown · 2 selected (shift or Ctrl-click)");
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "4" }));
    expect(state.value.picks).toEqual({ "/s/a.jpg": 4, "/s/b.jpg": 4 });
    await act(() => render(null, root));
  });
});
