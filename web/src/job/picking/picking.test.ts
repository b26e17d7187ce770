// @vitest-environment jsdom
// Picking on answers as the program gives them: the full-size picture's road, the facts filled in
// the background, marks and their undo, saving stars and leaving the unstarred frames out.
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { PickerShot } from "../../client/answers/photos";
import { keywords, state } from "../store";
import { activityLog } from "../../shell/activity";
import { freshJob, installFakeProgram, program, still } from "../write/fakeProgram";
import { factsRequests, fillFacts, forgetPickerCaches, fullSizeOf } from "./fullSize";
import { accepted, applyMarks, clearMarkHistory, discarded, markOf, starred, undoMarks, unmarked } from "./marks";
import { keepOnlyStarred, SAVE_STARS_TEXTS, saveStars, starFilesToSave, starsToSave } from "./saveStars";

beforeAll(installFakeProgram);
beforeEach(forgetPickerCaches);

const shot = (path: string, jpegLength: number | null): PickerShot => ({
  path, jpegStart: jpegLength ? 1000 : null, jpegLength, orientation: 1, focus: null, frame: [6000, 4000], shutter: null, aperture: null,
  iso: null, focal: null, ev: null, lens: null, model: null, af: null, time: null, seq: null,
});

describe("the full-size picture", () => {
  it("cuts a large embedded JPEG, makes a preview for a small one, shows a JPEG itself, once per path", async () => {
    freshJob([still("/s/big.ARW"), still("/s/small.ARW"), still("/s/a.JPG")]);
    state.value = { ...state.value, outDir: "/home/u/previews" };
    program.answers.picker_info = (a) => (a.paths as string[]).map((p) => shot(p, p.includes("big") ? 400_000 : 120_000));
    program.answers.picker_jpeg = (a) => `/tmp/cut-${String(a.path).split("/").pop()}.jpg`;
    program.answers.extract_preview = (a) => ({ raw: a.raw, preview: `${a.outDir}/x.jpg`, method: "embedded", width: 1, height: 1 });
    const big = fullSizeOf("/s/big.ARW");
    const small = fullSizeOf("/s/small.ARW");
    await fillFacts(["/s/big.ARW", "/s/small.ARW"], 0);
    expect(await big).toBe("/tmp/cut-big.ARW.jpg");
    expect(await small).toBe("/home/u/previews/full/x.jpg");
    expect(await fullSizeOf("/s/a.JPG")).toBe("/s/a.JPG");
    await fullSizeOf("/s/small.ARW");
    expect(program.callsOf("picker_jpeg")).toEqual([{ path: "/s/big.ARW", start: 1000, length: 400_000 }]);
    expect(program.callsOf("extract_preview")).toEqual([{ raw: "/s/small.ARW", outDir: "/home/u/previews/full", maxPx: 100_000 }]);
  });

  it("a failed cut reads the facts again and cuts once more, then falls back to a made preview", async () => {
    freshJob([still("/s/big.ARW")]);
    state.value = { ...state.value, outDir: "/p" };
    program.answers.picker_info = (a) => (a.paths as string[]).map((p) => shot(p, 400_000));
    program.answers.picker_jpeg = () => Promise.reject("The file changed.");
    program.answers.extract_preview = () => ({ raw: "", preview: "/p/full/big.jpg", method: "rendered", width: 1, height: 1 });
    await fillFacts(["/s/big.ARW"], 0);
    expect(await fullSizeOf("/s/big.ARW")).toBe("/p/full/big.jpg");
    expect(program.callsOf("picker_info")).toHaveLength(2);
    expect(program.callsOf("picker_jpeg")).toHaveLength(2);
  });

  it("facts come from 20 frames before the opening one, wrapping, 40 then 80 a request", () => {
    const paths = Array.from({ length: 200 }, (_, i) => `/s/${i}`);
    const parts = factsRequests(paths, 5, (p) => p === "/s/190");
    expect(parts.map((p) => p.length)).toEqual([40, 80, 79]);
    expect(parts[0][0]).toBe("/s/185");
    expect(parts[0]).not.toContain("/s/190");
  });
});

describe("marks", () => {
  it("a discard on a raw with its JPEG leaves both out of the job, and its undo brings both back", () => {
    freshJob([still("/s/DSC1.ARW"), still("/s/DSC1.JPG"), still("/s/DSC2.ARW")]);
    applyMarks(discarded([markOf("/s/DSC1.ARW")]).next);
    expect([...state.value.excluded].sort()).toEqual(["/s/DSC1.ARW", "/s/DSC1.JPG"]);
    expect(undoMarks()).toBe("Undone");
    expect(state.value.excluded).toEqual([]);
    applyMarks(discarded([markOf("/s/DSC2.ARW")]).next);
    expect(state.value.excluded).toEqual(["/s/DSC2.ARW"]);
    clearMarkHistory();
  });

  it("discarding a 4-star frame clears its stars; stars bring it back; undo restores each step", () => {
    freshJob([still("/s/1.ARW"), still("/s/2.ARW")], { "/s/2.ARW": { keywords: ["a"], caption: "", approved: false, written: false, rating: 2 } });
    state.value = { ...state.value, picks: { "/s/1.ARW": 4 } };
    const m = () => [markOf("/s/1.ARW"), markOf("/s/2.ARW")];
    const d = discarded([markOf("/s/1.ARW")]);
    expect(d.text).toBe("✕ Discarded");
    applyMarks(d.next);
    expect(state.value.picks["/s/1.ARW"]).toBe(0);
    expect(state.value.excluded).toEqual(["/s/1.ARW"]);
    const st = starred(m(), 3);
    expect(st.text).toBe("★★★ on 2 frames");
    applyMarks(st.next);
    expect(state.value.excluded).toEqual([]);
    expect((keywords.value.tags["/s/2.ARW"] as { rating: number }).rating).toBe(3);
    expect(undoMarks()).toBe("Undone");
    expect((keywords.value.tags["/s/2.ARW"] as { rating: number }).rating).toBe(2);
    expect(state.value.excluded).toEqual(["/s/1.ARW"]);
    expect(undoMarks()).toBe("Undone");
    expect(m()).toEqual([{ path: "/s/1.ARW", stars: 4, discarded: false }, { path: "/s/2.ARW", stars: 2, discarded: false }]);
    expect(undoMarks()).toBeNull();
    expect(discarded([{ path: "a", stars: 0, discarded: true }, { path: "b", stars: 0, discarded: true }]).text).toBe("Brought back 2 frames");
    expect(accepted([{ path: "a", stars: 2, discarded: true }, { path: "b", stars: 0, discarded: false }], 1).next)
      .toEqual([{ path: "a", stars: 2, discarded: false }, { path: "b", stars: 1, discarded: false }]);
    expect(unmarked([{ path: "a", stars: 5, discarded: true }]).next).toEqual([{ path: "a", stars: 0, discarded: false }]);
    expect(starred([markOf("/s/1.ARW")], 0).text).toBe("Stars cleared");
  });
});

describe("saving stars", () => {
  it("batches of 50 with the paired JPEG alike; successes become the saved stars; failures stay unsaved", async () => {
    const raws = Array.from({ length: 51 }, (_, i) => still(`/s/${String(i).padStart(2, "0")}.ARW`));
    freshJob([...raws, still("/s/00.JPG")], { "/s/01.ARW": { keywords: ["k"], caption: "", approved: false, written: false, rating: 5, ratingSaved: 1 } });
    state.value = { ...state.value, rawWriteOk: true, picks: Object.fromEntries(raws.map((r) => [r.path, 2])) };
    program.answers.still_pairs = () => [{ raw: "/s/00.ARW", jpeg: "/s/00.JPG" }];
    program.answers.check_writable = () => [];
    program.answers.write_metadata_batch = (a) => {
      const items = a.items as { path: string }[];
      return { ok: true, updated: items.length, stdout: "", stderr: "", failed: items.some((i) => i.path === "/s/50.ARW") ? [{ path: "/s/50.ARW", message: "Read-only" }] : [] };
    };
    expect(starsToSave.value).toHaveLength(51);
    expect(await saveStars()).toBe(50);
    const batches = program.callsOf("write_metadata_batch").map((b) => b.items as { path: string; rating: number; keywords: string[] }[]);
    expect(batches.map((b) => b.length)).toEqual([51, 1]);
    expect(batches[0].slice(0, 3)).toEqual([
      { path: "/s/00.ARW", keywords: [], remove: [], caption: null, rating: 2 },
      { path: "/s/00.JPG", keywords: [], remove: [], caption: null, rating: 2 },
      { path: "/s/01.ARW", keywords: [], remove: [], caption: null, rating: 5 },
    ]);
    expect((keywords.value.tags["/s/01.ARW"] as { ratingSaved: number }).ratingSaved).toBe(5);
    expect(state.value.picksSaved["/s/02.ARW"]).toBe(2);
    expect(starsToSave.value).toEqual(["/s/50.ARW"]);
  });

  it("in sidecar mode the raw's stars go to its sidecar and the paired JPEG gets them itself", async () => {
    freshJob([still("/s/A.ARW"), still("/s/A.JPG")]);
    state.value = { ...state.value, stillWrite: "sidecar", picks: { "/s/A.ARW": 4 } };
    program.answers.still_pairs = () => [{ raw: "/s/A.ARW", jpeg: "/s/A.JPG" }];
    program.answers.check_writable = () => [];
    program.answers.ensure_still_sidecars = (a) => ({
      sidecars: Object.fromEntries((a.paths as string[]).map((p) => [p, p.replace(/\.ARW$/, ".xmp")])), prepared: 1, failed: [],
    });
    program.answers.write_metadata_batch = (a) => ({ ok: true, updated: (a.items as unknown[]).length, stdout: "", stderr: "", failed: [] });
    // The button counts the files it writes as the save does: the raw and its JPEG.
    expect(SAVE_STARS_TEXTS.button(starFilesToSave.value)).toBe("Save stars to 2 files");
    expect(await saveStars()).toBe(1);
    expect((program.callsOf("write_metadata_batch")[0].items as { path: string }[]).map((i) => i.path)).toEqual(["/s/A.xmp", "/s/A.JPG"]);
    expect(state.value.picksSaved).toEqual({ "/s/A.ARW": 4 });
    // Two files were written, and the user is told two.
    expect(activityLog.value.map((e) => e.text)).toContain("Stars saved into 2 files (XMP sidecars).");
  });

  it("Tag only the starred leaves out the unstarred frames of the pick list, never a starred one", () => {
    freshJob([still("/s/1.ARW"), still("/s/2.ARW"), still("/s/3.ARW"), still("/s/4.ARW")], {
      "/s/3.ARW": { keywords: [], caption: "", approved: false, written: false, rating: 3 },
    });
    keywords.value = { ...keywords.value, previews: Object.fromEntries(["/s/1.ARW", "/s/2.ARW", "/s/3.ARW"].map((p) => [p, { preview: `${p}.jpg` }])) };
    state.value = { ...state.value, picks: { "/s/2.ARW": 1 } };
    expect(keepOnlyStarred()).toBe(1);
    expect(state.value.excluded).toEqual(["/s/1.ARW"]);
  });
});
