// @vitest-environment jsdom
// The failure list as the user meets it.
import { render } from "preact";
import { act } from "preact/test-utils";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { freshJob, installFakeProgram, still } from "../../job/write/fakeProgram";
import { recordFailures } from "../../job/write/failures";
import { FailureList } from "./FailureList";

beforeAll(installFakeProgram);

describe("the failure list", () => {
  it("shows eight files with the cause, retries all of them and copies the list", async () => {
    freshJob([still("/s/A.ARW")]);
    const items = Array.from({ length: 10 }, (_, i) => ({ path: `/s/F${i}.ARW`, message: i < 7 ? "Permission denied" : "No space left on device" }));
    recordFailures(7, items);
    const retry = vi.fn();
    const copied: string[] = [];
    Object.defineProperty(navigator, "clipboard", { value: { writeText: async (t: string) => void copied.push(t) }, configurable: true });
    const root = document.createElement("div");
    act(() => render(<FailureList step={7} title="Files the keywords couldn't be written to" retry={retry} />, root));
    const text = root.textContent ?? "";
    expect(text).toContain("7 files: This computer isn't letting Mavikord change files in this folder. What to do: ");
    expect(text).toContain("3 files: The card or drive is full.");
    expect(root.querySelectorAll("li")).toHaveLength(8);
    const button = (name: string) => [...root.querySelectorAll("button")].find((b) => b.textContent === name)!;
    act(() => button("Show all 10").click());
    expect(root.querySelectorAll("li")).toHaveLength(10);
    act(() => button("Retry these 10 files").click());
    expect(retry).toHaveBeenCalledWith(items.map((f) => f.path));
    await act(async () => button("Copy the list").click());
    expect(copied).toEqual([items.map((f) => `${f.path}\t${f.message}`).join("\n")]);
    render(null, root);
  });
});
