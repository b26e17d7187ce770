// @vitest-environment jsdom
// Step 7's counts, the keyword mode's re-marking, and the failure list as the user meets it.
import { render } from "preact";
import { act } from "preact/test-utils";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { clipOf } from "../records";
import { clips, keywords, lists, state } from "../store";
import { freshJob, installFakeProgram, logged, still } from "./fakeProgram";
import { FailureList } from "./FailureList";
import { recordFailures } from "./failures";
import type { TagRecord } from "./saveKeywords";
import { setKeywordMode, stepSummary } from "./step";

beforeAll(installFakeProgram);

const tag = (over: Partial<TagRecord>): TagRecord => ({ keywords: [], caption: "", ...over });

function job() {
  freshJob(
    [
      still("/s/A.ARW", { keywords: ["Sunset", "LR pick"] }), still("/s/A.JPG"),
      still("/s/B.ARW", { keywords: ["beach", "old"] }), still("/s/C.ARW"), still("/s/D.ARW"), still("/s/E.ARW"), still("/s/F.ARW"),
    ],
    {
      "/s/A.ARW": tag({ keywords: ["sunset"], approved: true }),
      "/s/B.ARW": tag({ keywords: ["beach"], approved: true, written: true, writtenKeywords: ["beach"], writtenPeople: [] }),
      "/s/C.ARW": tag({ keywords: ["c"], approved: true, written: true, writtenPeople: [] }),
      "/s/D.ARW": tag({ rating: 2 }),
      "/s/E.ARW": tag({ error: "Gemini said no" }),
    },
  );
  clips.value = [clipOf({ path: "/s/V.MOV", fileName: "V.MOV", make: "", model: "", serial: "", captured: null, lat: null, lon: null })];
}

describe("step 7", () => {
  it("counts what is approved, saved, starred only, failed and untagged, and the other keywords", () => {
    job();
    expect(stepSummary(lists.value.files, keywords.value.tags)).toEqual({
      approved: 3, saved: 2, starredOnly: 1, toSave: 2, failedTagging: 1, untagged: 1, clips: 1,
      withOthers: 2, otherWords: ["LR pick", "old"],
    });
  });

  it("replace mode marks saved files with other keywords to be saved again, and only those", () => {
    job();
    setKeywordMode("replace");
    expect(state.value.keywordMode).toBe("replace");
    expect((keywords.value.tags["/s/B.ARW"] as TagRecord).written).toBe(false);
    expect((keywords.value.tags["/s/C.ARW"] as TagRecord).written).toBe(true);
    expect(logged()).toEqual(["info: 1 saved file will be saved again to take out the other keywords."]);
  });
});

describe("the failure list", () => {
  it("shows eight files with the cause, retries all of them and copies the list", async () => {
    job();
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
