// @vitest-environment jsdom
import { render } from "preact";
import { act } from "preact/test-utils";
import { beforeAll, describe, expect, it } from "vitest";
import { detachedTransport, useTransport } from "../../client/transport";
import type { PhotoRecord } from "../../client/answers/photos";
import { newJobState } from "../../job/jobFile";
import { photos, state } from "../../job/store";
import { currentToast } from "../../shell/toast";
import { EveryFile, filesView } from "./EveryFile";

const still = (i: number): PhotoRecord => ({
  path: `/s/${String(i).padStart(3, "0")}.jpg`, fileName: `${String(i).padStart(3, "0")}.jpg`, make: "Sony", model: "A7", serial: "1",
  captured: "2026:10:03 08:00:00", tzOffset: null, lat: null, lon: null, keywords: i % 2 ? ["heron"] : [], caption: null, hasBackup: false,
});

beforeAll(() => useTransport(detachedTransport({ platform: "linux", separator: "/" } as never)));

describe("Every file", () => {
  it("pages of 100, a search back to page 1, Leave out and Bring back", async () => {
    state.value = { ...newJobState(), folders: ["/s"] };
    photos.value = Array.from({ length: 250 }, (_, i) => still(i));
    const root = document.createElement("div");
    document.body.appendChild(root);
    await act(() => render(<EveryFile />, root));
    const pages = () => root.querySelector("[aria-label=Pages]")?.textContent ?? "";
    expect(pages()).toContain("1–100 of 250");
    expect(pages()).toContain("Page 1 of 3");
    await act(() => [...root.querySelectorAll<HTMLButtonElement>("[aria-label=Pages] button")].find((b) => b.textContent === "Next")!.click());
    expect(pages()).toContain("101–200 of 250");
    const search = root.querySelector<HTMLInputElement>("input[type=search]")!;
    search.value = "heron";
    await act(() => void search.dispatchEvent(new Event("input", { bubbles: true })));
    expect(filesView.page.value).toBe(1);
    expect(pages()).toContain("1–100 of 125");
    const filter = (label: string) => [...root.querySelectorAll<HTMLButtonElement>("[aria-label=Filter] button")].find((b) => b.textContent!.startsWith(label))!;
    expect(filter("Left out").textContent).toBe("Left out 0");
    await act(() => root.querySelector<HTMLButtonElement>("tbody button")!.click());
    expect(state.value.excluded).toEqual(["/s/001.jpg"]);
    expect(filter("All").textContent).toBe("All 124");
    await act(() => filter("Left out").click());
    expect(root.querySelectorAll("tbody tr")).toHaveLength(1);
    await act(() => root.querySelector<HTMLButtonElement>("tbody button")!.click());
    expect(state.value.excluded).toEqual([]);
    expect(root.textContent).toContain("No files match.");
    await act(() => render(null, root));
  });

  it("says on screen where Export list (CSV) saved the list, with the way to it", async () => {
    const calls: [string, Record<string, unknown>][] = [];
    const base = detachedTransport({ platform: "linux", separator: "/" } as never);
    useTransport({ ...base, invoke: async (c, a) => void calls.push([c, (a ?? {}) as Record<string, unknown>]) as never });
    try {
      state.value = { ...newJobState(), folders: ["/s"], exportDir: "/out", job: "Dinard coast" };
      photos.value = [still(1), still(2)];
      filesView.page.value = 1;
      const root = document.createElement("div");
      await act(() => render(<EveryFile />, root));
      await act(async () => [...root.querySelectorAll("button")].find((b) => b.textContent === "Export list (CSV)")!.click());
      expect(calls.filter(([c]) => c === "write_text_file").map(([, a]) => a.path)).toEqual(["/out/Dinard coast files.csv"]);
      expect(currentToast.value).toMatchObject({ text: "Saved Dinard coast files.csv in /out.", action: { label: "Show in Files" } });
      calls.length = 0;
      currentToast.value!.action!.run();
      await Promise.resolve();
      expect(calls).toEqual([["reveal_in_finder", { path: "/out/Dinard coast files.csv" }]]);
      await act(() => render(null, root));
    } finally {
      useTransport(base);
    }
  });
});
