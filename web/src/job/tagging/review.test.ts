// @vitest-environment jsdom
// Review edits: bulk words on a set, the tally, tidy spellings, approvals skipping failures,
// and undo and redo restoring whole states.
import { beforeAll, describe, expect, it } from "vitest";
import { freshJob, installFakeProgram } from "../write/fakeProgram";
import { keywords } from "../store";
import { addWords, approveMany, redo, removeWord, replaceWord, tally, tidySpellings, undo } from "./review";

beforeAll(installFakeProgram);

const rec = (keywords: string[], extra = {}) => ({ keywords, caption: "", approved: false, written: true, ...extra });
const words = (p: string) => (keywords.value.tags[p] as { keywords: string[] }).keywords;

describe("bulk edits", () => {
  it("change only what differs, tally by use, tidy to the common spelling, and undo as one", () => {
    freshJob([], {
      "/a": rec(["Coffee", "bean"]), "/b": rec(["coffee", "Bean"]), "/c": rec(["COFFEE", "cup"]), "/d": rec([], { error: "quota" }),
    });
    const set = ["/a", "/b", "/c", "/d"];
    expect(tally(set)).toEqual([{ word: "Coffee", n: 3 }, { word: "bean", n: 2 }, { word: "cup", n: 1 }]);
    expect(addWords(set, [" cup ", "drying beds"])).toBe(3);
    expect(words("/c")).toEqual(["COFFEE", "cup", "drying beds"]);
    expect(keywords.value.tags["/d"]).toMatchObject({ keywords: [], error: "quota" });
    expect((keywords.value.tags["/a"] as { written: boolean }).written).toBe(false);
    expect(tidySpellings(set)).toBe(3);
    expect([words("/a"), words("/b"), words("/c")]).toEqual([["coffee", "bean", "cup", "drying beds"], ["coffee", "bean", "cup", "drying beds"], ["coffee", "cup", "drying beds"]]);
    expect(replaceWord(set, "CUP", ["mug", "tea cup"])).toBe(3);
    expect(words("/c")).toEqual(["coffee", "mug", "tea cup", "drying beds"]);
    expect(removeWord(set, "bean")).toBe(2);
    expect(removeWord(set, "bean")).toBe(0);
    undo();
    expect(words("/a")).toContain("bean");
    redo();
    expect(words("/a")).not.toContain("bean");
    approveMany(set, true);
    expect(Object.values(keywords.value.tags).map((t) => (t as { approved: boolean }).approved)).toEqual([true, true, true, false]);
  });
});
