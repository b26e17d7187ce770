import { describe, expect, it } from "vitest";
import { clipOf, jobLists, plainJobLists, withNativeGps, type MediaRecord } from "./lists";
import { SCANS, clip, rows, scan, still } from "./records.fixture";

describe("job lists", () => {
  it("keeps one record per path, the later one, sorts by time then path and leaves out excluded files", () => {
    const l = jobLists(
      [still("/a/2.nef", { captured: null }), still("/a/1.nef", { model: "old" }), still("/a/1.nef"), still("/a/0.nef")],
      [clipOf({ path: "/a/c.mov", fileName: "c.mov", make: "", model: "", serial: "", captured: "2026:05:01 09:00:00", lat: null, lon: null })],
      ["/a/0.nef"],
    );
    expect(l.all.map((f) => f.path)).toEqual(["/a/2.nef", "/a/c.mov", "/a/0.nef", "/a/1.nef"]);
    expect(l.all.find((f) => f.path === "/a/1.nef")!.model).toBe("Z 8");
    expect(l.files.map((f) => f.path)).toEqual(["/a/2.nef", "/a/c.mov", "/a/1.nef"]);
  });

  it("a clip row never replaces a photo of the same path; of two clip rows the later stays", () => {
    const c = (path: string, model: string) => clip(path, { fileName: path, model, captured: "2026:05:01 09:00:00" });
    const l = jobLists([still("/a/x.mov"), still("/a/b.nef")], [c("/a/x.mov", "FX6"), c("/a/v.mov", "old"), c("/a/v.mov", "FX3")], []);
    expect(l.all.map((f) => [f.path, f.kind ?? "still", f.model])).toEqual([["/a/v.mov", "video", "FX3"], ["/a/b.nef", "still", "Z 8"], ["/a/x.mov", "still", "Z 8"]]);
    expect(l.clips.map((f) => f.model)).toEqual(["FX6", "FX3"]);
    expect(l.photos).toHaveLength(2);
  });

  it("answers the lists it was given where no path repeats, and all files where none is left out", () => {
    const photos = [still("/a/1.nef"), still("/a/2.nef")];
    const clips = [clip("/a/3.mov")];
    for (const lists of [jobLists, plainJobLists]) {
      const l = lists(photos, clips, []);
      expect(l.photos).toBe(photos);
      expect(l.clips).toBe(clips);
      expect(l.files).toBe(l.all);
    }
  });

  it("orders a burst of one second by path, around files of other seconds and none", () => {
    // Forty files of one second, more than are sorted in place, in a scrambled path order.
    const burst = Array.from({ length: 40 }, (_, i) => still(`/a/${String((i * 17) % 40).padStart(2, "0")}.nef`));
    const photos = [still("/z/late.nef", { captured: "2026:05:01 10:00:01" }), ...burst, still("/z/none.nef", { captured: null }),
      still("/b/early.nef", { captured: "2026:05:01 09:59:59" })];
    const l = jobLists(photos, [], []);
    const paths = burst.map((f) => f.path).sort();
    expect(l.all.map((f) => f.path)).toEqual(["/z/none.nef", "/b/early.nef", ...paths, "/z/late.nef"]);
  });

  it.each([
    ["other separators", ["2026:05:01 10:00:00", "2026-05-01 23:00:00", "", "2026:05:01 09:00:00"], ["/3", "/2", "/4", "/1"]],
    ["more digits than a number holds", ["2026:05:01 10:00:00.125", "2026:05:01 10:00:00.124"], ["/2", "/1"]],
    ["another length", ["2026:05:01 09:30:00", "2026:05:01 10:00", null, "2026:05:01 10:00:00"], ["/3", "/1", "/2", "/4"]],
  ])("orders capture texts of mixed shapes as texts: %s", (_, times, want) => {
    const l = jobLists(times.map((t, i) => still(`/${i + 1}`, { captured: t })), [], []);
    expect(l.all.map((f) => f.path)).toEqual(want);
  });

  it("orders times apart in any digit, from a clock never set to a century on", () => {
    const times = ["2100:01:01 00:00:00", "2038:01:01 00:00:00", "0000:00:00 00:00:00", "2038:01:01 00:00:01", "2037:12:31 23:59:59", "2038:01:01 10:00:00"];
    const l = jobLists(times.map((t, i) => still(`/${i + 1}`, { captured: t })), [], []);
    expect(l.all.map((f) => f.captured)).toEqual([...times].sort());
  });

  it("tells apart two paths that get the same number, also when leaving out excluded files", () => {
    // These two paths collide in the 32-bit number the lists' table holds the paths by.
    const l = jobLists([still("dsc_449599.nef"), still("dsc_612382.nef"), still("dsc_449599.nef", { model: "Z 9" })], [], ["dsc_612382.nef"]);
    expect(l.all.map((f) => [f.path, f.model])).toEqual([["dsc_449599.nef", "Z 9"], ["dsc_612382.nef", "Z 8"]]);
    expect(l.files.map((f) => f.path)).toEqual(["dsc_449599.nef"]);
    expect(l.photos.map((f) => f.model)).toEqual(["Z 9", "Z 8"]);
  });
});

// `jobLists` works through number tables and sorts of row numbers; these cases hold it, and the
// plain form it falls back to, to a reference written here on generated scans.
describe("the job lists against a plain reference", () => {
  const byTimeThenPath = (a: MediaRecord, b: MediaRecord) => {
    const ta = a.captured ?? "";
    const tb = b.captured ?? "";
    if (ta !== tb) return ta < tb ? -1 : 1;
    return a.path < b.path ? -1 : a.path > b.path ? 1 : 0;
  };
  const onePerPath = <T extends { path: string }>(list: T[]) => [...new Map(list.map((r) => [r.path, r])).values()];
  function reference(photos: MediaRecord[], clips: MediaRecord[], excluded: string[]) {
    const byPath = new Map(photos.map((p) => [p.path, p]));
    const photoPaths = new Set(byPath.keys());
    for (const c of clips) if (!photoPaths.has(c.path)) byPath.set(c.path, c);
    const all = [...byPath.values()].sort(byTimeThenPath);
    const out = new Set(excluded);
    return { photos: onePerPath(photos), clips: onePerPath(clips), all, files: all.filter((f) => !out.has(f.path)) };
  }

  it.each(SCANS)("%s", (_, seed, count, times) => {
    const { photos, clips, excluded } = scan(seed, count, times);
    const want = reference(photos, clips, excluded);
    for (const lists of [jobLists, plainJobLists]) {
      const l = lists(photos, clips, excluded);
      expect(rows(l.all)).toEqual(rows(want.all));
      expect(rows(l.files)).toEqual(rows(want.files));
      expect(rows(l.photos)).toEqual(rows(want.photos));
      expect(rows(l.clips)).toEqual(rows(want.clips));
    }
  });

  it("the generated scans hold what the cases are about", () => {
    const { photos, clips } = scan(3, 3000, "one shape");
    const l = jobLists(photos, clips, []);
    expect(l.photos.length).toBeLessThan(photos.length);
    expect(l.clips.length).toBeLessThan(clips.length);
    const photoPaths = new Set(photos.map((p) => p.path));
    const onPhotos = clips.filter((c) => photoPaths.has(c.path)).map((c) => c.path);
    expect(new Set(onPhotos).size).toBeLessThan(onPhotos.length);
    expect(l.all.some((f, i) => i > 0 && f.captured === l.all[i - 1].captured && f.captured)).toBe(true);
  });
});

describe("a clip as the job keeps it", () => {
  it("is the answer's row with the job's fields; a \"__proto__\" key stays a key", () => {
    const row = JSON.parse('{"path":"/c.mov","fileName":"c.mov","make":"","model":"","serial":"","captured":null,"lat":null,"lon":null,"__proto__":{"polluted":true}}');
    const c = clipOf(row);
    expect(Object.getPrototypeOf(c)).toBe(Object.prototype);
    expect((c as Record<string, unknown>).polluted).toBeUndefined();
    expect(Object.prototype.hasOwnProperty.call(c, "__proto__")).toBe(true);
    expect([c.kind, c.keywords, c.caption, c.hasBackup]).toEqual(["video", [], null, false]);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it("shares one keyword list that nothing can add to", () => {
    const a = clipOf({ path: "/a.mov", fileName: "a.mov", make: "", model: "", serial: "", captured: null, lat: null, lon: null });
    expect(() => (a.keywords as string[]).push("x")).toThrow(TypeError);
    const b = clipOf({ path: "/b.mov", fileName: "b.mov", make: "", model: "", serial: "", captured: null, lat: null, lon: null });
    expect(b.keywords).toEqual([]);
  });
});

describe("camera-recorded positions", () => {
  it("adds positions with no backup, never ones this program saved, and keeps the first seen", () => {
    const files = [
      still("/a/1", { lat: 1, lon: 1 }),
      still("/a/2", { lat: 2, lon: 2, hasBackup: true }),
      still("/a/3", { lat: 3, lon: 3 }),
      still("/a/4"),
      still("/a/5", { lat: 5, lon: 5 }),
    ] as MediaRecord[];
    const got = withNativeGps([["/a/5", { lat: 50, lon: 50 }]], files, ["/a/3"]);
    expect(got).toEqual([["/a/5", { lat: 50, lon: 50 }], ["/a/1", { lat: 1, lon: 1 }]]);
  });
});
