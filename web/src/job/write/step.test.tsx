// @vitest-environment jsdom
// Step 7's counts and the keyword mode's re-marking.
import { beforeAll, describe, expect, it } from "vitest";
import { clipOf } from "../records";
import { clips, keywords, lists, state } from "../store";
import { freshJob, installFakeProgram, logged, still } from "./fakeProgram";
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
      // A.ARW is saved with its JPEG: two files of the three the button names.
      approved: 3, saved: 2, starredOnly: 1, toSave: 2, toSaveFiles: 3, failedTagging: 1, untagged: 1, clips: 1,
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
