// @vitest-environment jsdom
// Save keywords and the backups against a program that answers from a table: what each file is
// sent, which records change after a write, and what a failure leaves behind.
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import type { MetaWrite } from "../../client/answers/metadata";
import { keywords, lists, photos, state } from "../store";
import { deleteBackups, restoreOriginals } from "./backups";
import { freshJob, installFakeProgram, logged, program, still } from "./fakeProgram";
import { failureLists } from "./failures";
import { writeHooks } from "./hooks";
import { saveKeywords, stillsToSave, type TagRecord } from "./saveKeywords";

beforeAll(installFakeProgram);
afterEach(() => {
  writeHooks.peopleOf = () => [];
});

const tag = (over: Partial<TagRecord>): TagRecord => ({ keywords: [], caption: "", ...over });
const tagOf = (p: string) => keywords.value.tags[p] as TagRecord;
const batches = () => program.callsOf("write_metadata_batch").map((a) => a.items as MetaWrite[]);
const okRun = { ok: true, updated: 1, stdout: "", stderr: "", failed: [] };

/** A raw + JPEG pair approved, an unapproved starred raw, one already saved and one whose tagging failed. */
function pairJob(mode: "keep" | "replace") {
  freshJob(
    [
      still("/media/card/A.ARW", { keywords: ["sunset", "lr-pick"] }),
      still("/media/card/A.JPG", { keywords: ["beach"] }),
      still("/media/card/B.ARW", { keywords: ["kept"] }),
      still("/media/card/C.ARW"),
      still("/media/card/D.ARW"),
    ],
    {
      "/media/card/A.ARW": tag({ keywords: ["Sunset", "beach"], caption: "Pickers.", headline: "Harvest", approved: true, rating: 4 }),
      "/media/card/B.ARW": tag({ keywords: ["x"], rating: 3 }),
      "/media/card/C.ARW": tag({ keywords: ["y"], approved: true, written: true, writtenPeople: [] }),
      "/media/card/D.ARW": tag({ error: "Gemini said no" }),
    },
  );
  state.value = { ...state.value, keywordMode: mode, rawWriteOk: true, includeCaptions: true, captionDateline: true };
  state.value.pins = [{ id: "p1", name: "Dudaz Estate", lat: 1, lon: 36, paths: ["/media/card/A.ARW"] }];
  program.answers.still_pairs = () => [{ raw: "/media/card/A.ARW", jpeg: "/media/card/A.JPG" }];
  program.answers.write_metadata_batch = () => okRun;
}

describe("Save keywords", () => {
  it("writes a bulk edit of a job no tagger ran on, adding and taking out words in the files", async () => {
    freshJob([still("/media/card/E.ARW", { keywords: ["old", "keep"] }), still("/media/card/F.ARW")]);
    // E's stars were saved while picking: the edit's save keeps them in the file.
    state.value = { ...state.value, keywordMode: "keep", rawWriteOk: true, picks: { "/media/card/E.ARW": 4 }, picksSaved: { "/media/card/E.ARW": 4 } };
    program.answers.write_metadata_batch = () => okRun;
    const { addWords, removeWord, tally } = await import("../tagging/review");
    const all = ["/media/card/E.ARW", "/media/card/F.ARW"];
    expect(tally(all)).toEqual([{ word: "keep", n: 1 }, { word: "old", n: 1 }]);
    expect(addWords(all, ["heron"])).toBe(2);
    expect(removeWord(all, "old")).toBe(1);
    expect(await saveKeywords()).toMatchObject({ saved: 2, failed: 0 });
    expect(batches().flat().map((i) => [i.path, i.keywords, i.remove, i.rating])).toEqual([
      ["/media/card/E.ARW", ["heron"], ["old"], 4], ["/media/card/F.ARW", ["heron"], [], 0],
    ]);
    // Words given by hand are no tagging: both files are still owed to a tagger, no AI word was
    // saved, and the tagger's answer joins the hand's words instead of replacing them.
    const { taggingFiles } = await import("../tagging/run");
    const { aiWordsSaved } = await import("../shootReport");
    const { taggedRecord } = await import("../tagging/rules");
    const tags = keywords.value.tags as Record<string, TagRecord>;
    const previews = Object.fromEntries(all.map((p) => [p, {}]));
    expect(taggingFiles(lists.value.files, previews, tags, new Set(), false).map((f) => f.path)).toEqual(all);
    expect(aiWordsSaved(tags)).toBe(false);
    const answered = taggedRecord(tags["/media/card/F.ARW"], undefined, undefined, ["egret"], { keywords: ["egret"], caption: "" }, false);
    expect([answered.keywords, answered.byHand]).toEqual([["heron", "egret"], undefined]);
  });

  it.each([
    ["keep", [], []],
    ["replace", ["lr-pick"], []],
  ] as const)("%s mode: the pair is written with its own plans, a stars-only still keeps its keywords", async (mode, rawRemove, jpegRemove) => {
    pairJob(mode);
    writeHooks.peopleOf = (p) => (p === "/media/card/A.ARW" ? ["Ann Wanjiru"] : []);
    expect(await saveKeywords()).toEqual({ saved: 1, starsOnly: 1, failed: 0, stopped: false });
    const caption = "Dudaz Estate, 2 October 2026. Pickers.";
    expect(batches()).toEqual([[
      { path: "/media/card/A.ARW", keywords: ["beach", "Ann Wanjiru"], remove: rawRemove, caption, rating: 4, headline: "Harvest",
        peopleAdd: ["Ann Wanjiru"], peopleRemove: [] },
      { path: "/media/card/A.JPG", keywords: ["Sunset", "Ann Wanjiru"], remove: jpegRemove, caption, rating: 4, headline: "Harvest",
        peopleAdd: ["Ann Wanjiru"], peopleRemove: [] },
      { path: "/media/card/B.ARW", keywords: [], remove: [], caption: null, headline: null, rating: 3 },
    ]]);
    expect(tagOf("/media/card/A.ARW")).toMatchObject({ written: true, writtenKeywords: ["beach", "Ann Wanjiru"], writtenPeople: ["Ann Wanjiru"], ratingSaved: 4 });
    expect(tagOf("/media/card/B.ARW")).toEqual(tag({ keywords: ["x"], rating: 3, ratingSaved: 3 }));
    expect(state.value.done).toContain(7);
    expect(program.calls.map(([c]) => c).slice(-2)).toContain("scan_raws");
  });

  it("a failure on the JPEG counts for its raw, which stays unsaved", async () => {
    pairJob("keep");
    program.answers.write_metadata_batch = () => ({ ...okRun, ok: false, failed: [{ path: "/media/card/A.JPG", message: "Permission denied" }] });
    expect(await saveKeywords()).toMatchObject({ saved: 0, starsOnly: 1, failed: 1 });
    expect(failureLists.value[7]).toEqual([{ path: "/media/card/A.ARW", message: "Permission denied" }]);
    expect(tagOf("/media/card/A.ARW").written).toBeUndefined();
    expect(tagOf("/media/card/B.ARW").ratingSaved).toBe(3);
    expect(state.value.done).not.toContain(7);
    expect(logged()).toContain("error: A.ARW: Permission denied");
  });

  it.each([
    ["a refused run names its stderr", () => ({ ...okRun, ok: false, stderr: "Error: boom" }), "Error: boom"],
    ["a refused run without words", () => ({ ...okRun, ok: false }), "ExifTool couldn't write the keywords."],
    ["a failed command", () => {
      throw "ExifTool wasn't found. Reinstall Mavikord.";
    }, "ExifTool wasn't found. Reinstall Mavikord."],
  ])("%s fails every still of the batch", async (_what, answer, message) => {
    pairJob("keep");
    program.answers.write_metadata_batch = answer;
    expect(await saveKeywords()).toMatchObject({ saved: 0, starsOnly: 0, failed: 2 });
    expect(failureLists.value[7]).toEqual([
      { path: "/media/card/A.ARW", message }, { path: "/media/card/B.ARW", message },
    ]);
    expect(tagOf("/media/card/B.ARW").ratingSaved).toBeUndefined();
  });

  it("writes 120 stills in batches of 50; a retry writes only the failed ones and replaces only their entries", async () => {
    const paths = Array.from({ length: 120 }, (_, i) => `/media/card/S${i}.ARW`);
    freshJob(paths.map((p) => still(p)), Object.fromEntries(paths.map((p) => [p, tag({ keywords: ["k"], approved: true })])));
    state.value = { ...state.value, rawWriteOk: true };
    program.answers.write_metadata_batch = (a) => {
      const items = a.items as MetaWrite[];
      const failed = items.filter((i) => i.path.endsWith("/S3.ARW") || i.path.endsWith("/S70.ARW")).map((i) => ({ path: i.path, message: "in use" }));
      return { ...okRun, ok: !failed.length, failed };
    };
    expect(await saveKeywords()).toMatchObject({ saved: 118, failed: 2 });
    expect(batches().map((b) => b.length)).toEqual([50, 50, 20]);
    expect(failureLists.value[7].map((f) => f.path)).toEqual(["/media/card/S3.ARW", "/media/card/S70.ARW"]);
    program.calls.length = 0;
    program.answers.write_metadata_batch = () => okRun;
    expect(await saveKeywords(["/media/card/S3.ARW"])).toMatchObject({ saved: 1, failed: 0 });
    expect(batches().map((b) => b.map((i) => i.path))).toEqual([["/media/card/S3.ARW"]]);
    expect(failureLists.value[7].map((f) => f.path)).toEqual(["/media/card/S70.ARW"]);
  });

  it("a retry reads the folders again for a file that was gone, and keeps it listed while it still is", async () => {
    pairJob("keep");
    const all = photos.value;
    photos.value = all.filter((f) => f.path !== "/media/card/B.ARW");
    expect(await saveKeywords(["/media/card/B.ARW"])).toMatchObject({ saved: 0, failed: 1 });
    expect(failureLists.value[7]).toEqual([{ path: "/media/card/B.ARW", message: "File not found in the job's folders." }]);
    expect(program.callsOf("scan_raws")).toHaveLength(1);
    program.answers.scan_raws = () => all;
    expect(await saveKeywords(["/media/card/B.ARW"])).toMatchObject({ starsOnly: 1, failed: 0 });
    expect(batches().map((b) => b.map((i) => i.path))).toEqual([["/media/card/B.ARW"]]);
    expect(failureLists.value[7] ?? []).toEqual([]);  // an emptied list is dropped
  });

  it("in sidecar mode writes the raw's sidecar, never the raw, and tells a sidecar's failure of its raw", async () => {
    freshJob(
      [still("/media/card/N.NEF"), still("/media/card/M.NEF")],
      { "/media/card/N.NEF": tag({ keywords: ["k"], approved: true }), "/media/card/M.NEF": tag({ keywords: ["k"], approved: true }) },
    );
    state.value = { ...state.value, stillWrite: "sidecar" };
    program.answers.ensure_still_sidecars = (a) => ({
      sidecars: Object.fromEntries((a.paths as string[]).map((p) => [p, p.replace(".NEF", ".xmp")])), prepared: 2, failed: [],
    });
    program.answers.write_metadata_batch = () => ({ ...okRun, ok: false, failed: [{ path: "/media/card/M.xmp", message: "disk full" }] });
    await saveKeywords();
    expect(program.asked).toEqual([]);
    expect(batches()[0].map((i) => i.path)).toEqual(["/media/card/M.xmp", "/media/card/N.xmp"]);
    expect(failureLists.value[7]).toEqual([{ path: "/media/card/M.NEF", message: "disk full" }]);
    expect(tagOf("/media/card/N.NEF").written).toBe(true);
  });

  it("a file that can't be written is left out and listed", async () => {
    pairJob("keep");
    program.answers.write_check = () => [{ path: "/media/card/B.ARW", message: "Read-only file system" }];
    await saveKeywords();
    expect(batches()[0].map((i) => i.path)).toEqual(["/media/card/A.ARW", "/media/card/A.JPG"]);
    expect(failureLists.value[7]).toEqual([{ path: "/media/card/B.ARW", message: "Read-only file system" }]);
  });
});

describe("sensitive places after a save", () => {
  const nestJob = (mode: "round" | "remove", inFiles: boolean) => {
    freshJob(
      [still("/media/card/N.JPG", { lat: -1.28641, lon: 36.81723 }), still("/media/card/P.JPG", { lat: -1.2, lon: 36.8 })],
      {
        "/media/card/N.JPG": tag({ keywords: ["weaver"], caption: "A weaver at its nest.", approved: true }),
        "/media/card/P.JPG": tag({ keywords: ["market"], approved: true }),
      },
    );
    state.value = { ...state.value, includeCaptions: true, protection: { ...state.value.protection, mode, inFiles } };
    program.answers.write_metadata_batch = () => okRun;
    program.answers.write_tags = () => okRun;
  };

  it.each([
    ["round", true, [[["GPSLatitude*", "-1.3"], ["GPSLongitude*", "36.8"]]]],
    ["remove", true, [[["GPSLatitude*", null], ["GPSLongitude*", null]]]],
    ["round", false, []],
  ] as const)("a still whose saved caption mentions a nest gets its GPS protected (%s, in files %s)", async (mode, inFiles, tags) => {
    nestJob(mode, inFiles);
    await saveKeywords();
    const writes = program.callsOf("write_tags");
    expect(writes.flatMap((a) => (a.items as { path: string; tags: unknown }[]).map((i) => i.path))).toEqual(tags.length ? ["/media/card/N.JPG"] : []);
    expect(writes.map((a) => (a.items as { tags: unknown }[])[0].tags)).toEqual(tags);
    expect(writes.every((a) => a.sidecars === false)).toBe(true);
  });
});

describe("backups", () => {
  const savedJob = () => {
    freshJob([still("/media/card/A.ARW", { hasBackup: true }), still("/media/card/B.ARW", { hasBackup: true })], {
      "/media/card/A.ARW": tag({ keywords: ["k"], approved: true, written: true, writtenKeywords: ["k"], ratingSaved: 2, rating: 2 }),
      "/media/card/B.ARW": tag({ keywords: [], rating: 3, ratingSaved: 3 }),
    });
    state.value = { ...state.value, picks: { "/media/card/B.ARW": 3 }, picksSaved: { "/media/card/B.ARW": 3 } };
  };

  it("restoring originals forgets what was saved, stars too, so the next save writes them again", async () => {
    savedJob();
    program.answers.restore_originals = () => ({ ...okRun, stdout: "    2 image files restored from original" });
    expect(stillsToSave([still("/media/card/A.ARW"), still("/media/card/B.ARW")], keywords.value.tags, new Set())).toEqual([]);
    expect(await restoreOriginals()).toBe(true);
    expect(program.confirmed[0]).toMatch(/^Put every raw file back as it was/);
    expect(program.callsOf("restore_originals")).toEqual([{ folders: ["/media/card"] }]);
    expect(tagOf("/media/card/A.ARW")).toEqual(tag({ keywords: ["k"], approved: true, written: false, rating: 2 }));
    expect(tagOf("/media/card/B.ARW")).toEqual(tag({ keywords: [], rating: 3, written: false }));
    expect(state.value.picksSaved).toEqual({});
    const again = stillsToSave([still("/media/card/A.ARW"), still("/media/card/B.ARW")], keywords.value.tags, new Set());
    expect(again.map((c) => [c.still.fileName, c.kind])).toEqual([["A.ARW", "full"], ["B.ARW", "stars"]]);
    expect(logged()).toContain("info: 2 image files restored from original");
  });

  it("a restore that fails keeps the records as they are", async () => {
    savedJob();
    program.answers.restore_originals = () => {
      throw "ExifTool wasn't found. Reinstall Mavikord.";
    };
    await restoreOriginals();
    expect(tagOf("/media/card/A.ARW").written).toBe(true);
    expect(state.value.picksSaved).toEqual({ "/media/card/B.ARW": 3 });
  });

  it.each([
    [true, { ...okRun, stderr: "Warning: odd file", stdout: "" }, ["warn: Warning: odd file", "info: Backups deleted."], 1],
    [false, okRun, [], 0],
  ])("deleting backups asks first (agreed %s)", async (agree, run, lines, calls) => {
    savedJob();
    program.confirm = agree;
    program.answers.delete_backups = () => run;
    await deleteBackups();
    expect(program.confirmed[0]).toBe(
      "Delete 2 untouched backup copies? After this, the GPS, credits, places and keywords written here can't be undone.",
    );
    expect(logged()).toEqual(lines);
    expect(program.callsOf("delete_backups")).toHaveLength(calls);
  });
});
