import { describe, expect, it } from "vitest";
import {
  cameraDayRows, cameraGroups, cameraLabel, clipOf, dayRows, duplicateGroups, extraCopies, jobLists, jpegTwins, withNativeGps,
  type MediaRecord,
} from "./records";
import type { PhotoRecord } from "./photoAnswers";

const still = (path: string, o: Partial<PhotoRecord> = {}): PhotoRecord => ({
  path, fileName: path.split("/").pop()!, make: "Nikon", model: "Z 8", serial: "", captured: "2026:05:01 10:00:00",
  tzOffset: null, lat: null, lon: null, keywords: [], caption: null, hasBackup: false, ...o,
});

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
    const clip = (path: string, model: string) =>
      clipOf({ path, fileName: path, make: "", model, serial: "", captured: "2026:05:01 09:00:00", lat: null, lon: null });
    const l = jobLists([still("/a/x.mov"), still("/a/b.nef")], [clip("/a/x.mov", "FX6"), clip("/a/v.mov", "old"), clip("/a/v.mov", "FX3")], []);
    expect(l.all.map((f) => [f.path, f.kind ?? "still", f.model])).toEqual([["/a/v.mov", "video", "FX3"], ["/a/b.nef", "still", "Z 8"], ["/a/x.mov", "still", "Z 8"]]);
    expect(l.clips.map((f) => f.model)).toEqual(["FX6", "FX3"]);
    expect(l.photos).toHaveLength(2);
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
    // These two paths collide in the 32-bit number the lists sort by.
    const l = jobLists([still("dsc_449599.nef"), still("dsc_612382.nef"), still("dsc_449599.nef", { model: "Z 9" })], [], ["dsc_612382.nef"]);
    expect(l.all.map((f) => [f.path, f.model])).toEqual([["dsc_449599.nef", "Z 9"], ["dsc_612382.nef", "Z 8"]]);
    expect(l.files.map((f) => f.path)).toEqual(["dsc_449599.nef"]);
    expect(l.photos.map((f) => f.model)).toEqual(["Z 9", "Z 8"]);
  });
});

describe("camera groups", () => {
  it.each([
    ["make not in the model", { make: "Nikon", model: "Z 8" }, "Nikon Z 8"],
    ["make's first word in the model", { make: "Canon Inc.", model: "Canon EOS R5" }, "Canon EOS R5"],
    ["serial", { make: "Sony", model: "Sony A1", serial: "123" }, "Sony A1 (body 123)"],
    ["nothing known", { make: "", model: "" }, "Unknown camera"],
  ])("label: %s", (_, f, want) => {
    expect(cameraLabel(f)).toBe(want);
  });

  it("joins serial-less files only to the one serial body of their model", () => {
    const one = cameraGroups([still("/1", { serial: "A" }), still("/2", { serial: "A" }), still("/3")] as MediaRecord[], {});
    expect(one.map((g) => [g.key, g.files.length])).toEqual([["Nikon Z 8 #A", 3]]);
    const two = cameraGroups([still("/1", { serial: "A" }), still("/2", { serial: "B" }), still("/3")] as MediaRecord[], {});
    expect(two.map((g) => g.key).sort()).toEqual(["Nikon Z 8", "Nikon Z 8 #A", "Nikon Z 8 #B"]);
  });

  it("splits at clock-split days, drops empty parts, orders by size and colours in turn", () => {
    const files = [
      still("/1", { captured: "2026:05:01 10:00:00" }),
      still("/2", { captured: "2026:05:03 10:00:00" }),
      still("/3", { captured: "2026:05:03 11:00:00" }),
      still("/4", { make: "Sony", model: "A1" }),
    ] as MediaRecord[];
    const g = cameraGroups(files, { "Nikon Z 8": ["2026-05-02"] });
    expect(g.map((x) => [x.key, x.label, x.files.length, x.colour])).toEqual([
      ["Nikon Z 8 @2026-05-02", "Nikon Z 8, from 2 May", 2, "#1F6FB2"],
      ["Nikon Z 8", "Nikon Z 8, before 2 May", 1, "#D98E04"],
      ["Sony A1", "Sony A1", 1, "#7A4FC4"],
    ]);
    expect(cameraGroups(files, { "Nikon Z 8": ["2026-04-01"] }).map((x) => x.key)).not.toContain("Nikon Z 8");
    const onTheDay = cameraGroups([...files, still("/5", { captured: "2026:05:02 00:00:00" })], { "Nikon Z 8": ["2026-05-03", "2026-05-02"] });
    expect(onTheDay.map((x) => [x.key, x.files.map((f) => f.path)])).toEqual([
      ["Nikon Z 8 @2026-05-03", ["/2", "/3"]], ["Nikon Z 8", ["/1"]], ["Nikon Z 8 @2026-05-02", ["/5"]], ["Sony A1", ["/4"]],
    ]);
  });

  it("joins a hundred thousand serial-less files to their body", () => {
    const one = still("/n") as MediaRecord;
    const files = [still("/s", { serial: "A" }) as MediaRecord];
    for (let i = 0; i < 200_000; i++) files.push(one);
    const g = cameraGroups(files, {});
    expect(g.map((x) => [x.key, x.files.length])).toEqual([["Nikon Z 8 #A", 200_001]]);
  }, 20_000);
});

describe("copies and twins", () => {
  it("groups the same shot in different folders and leaves out every copy but the first by path", () => {
    const files = [
      still("/b/DSC_1.NEF"), still("/a/dsc_1.nef"), still("/c/DSC_1.NEF", { captured: "2026:05:01 10:00:01" }),
      still("/z/DSC_2.NEF"), still("/y/DSC_2.NEF"), still("/x/DSC_2.NEF"),
    ] as MediaRecord[];
    const groups = duplicateGroups(files);
    expect(groups).toHaveLength(2);
    expect(extraCopies(groups).sort()).toEqual(["/b/DSC_1.NEF", "/y/DSC_2.NEF", "/z/DSC_2.NEF"]);
  });

  it("finds JPEGs beside a raw but not beside a TIFF or HEIF", () => {
    const files = [
      still("/a/1.NEF"), still("/a/1.JPG"), still("/a/2.tif"), still("/a/2.jpg"), still("/a/3.heic"), still("/a/3.jpeg"),
      still("/a/4.dng"), still("/a/4.jpeg"), still("/a/5.jpg"),
    ] as MediaRecord[];
    expect(jpegTwins(files)).toEqual(["/a/1.JPG", "/a/4.jpeg"]);
  });

  it.each([
    ["case apart", ["/a/6.ARW", "/a/6.jpg"], ["/a/6.jpg"]],
    ["letters beyond ASCII", ["/a/Äpfel.NEF", "/a/äpfel.JPG"], ["/a/äpfel.JPG"]],
    ["another folder", ["/a/7.NEF", "/b/7.JPG"], []],
    ["beside a clip", ["/a/8.MOV", "/a/8.JPG"], []],
  ])("twins: %s", (_, paths, want) => {
    const files = paths.map((p) => (p.endsWith(".MOV")
      ? clipOf({ path: p, fileName: p, make: "", model: "", serial: "", captured: null, lat: null, lon: null })
      : still(p))) as MediaRecord[];
    expect(jpegTwins(files)).toEqual(want);
  });

  it("two names that happen to get the same number are still two shots", () => {
    // These two names collide in the 32-bit number the grouping buckets by.
    const files = [still("/a/DSC_449599.NEF"), still("/b/DSC_612382.NEF")] as MediaRecord[];
    expect(duplicateGroups(files)).toEqual([]);
  });

  it("the same shot named in other letter cases beyond ASCII is still one shot; another model isn't", () => {
    const files = [still("/a/ÄB_1.NEF"), still("/b/äb_1.nef"), still("/c/äb_1.nef", { model: "Z 9" })] as MediaRecord[];
    expect(duplicateGroups(files).map((g) => g.map((f) => f.path))).toEqual([["/a/ÄB_1.NEF", "/b/äb_1.nef"]]);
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

describe("day rows", () => {
  it("counts each day's files by what places them, no date first", () => {
    const files = [
      still("/1", { captured: null }), still("/2", { lat: 1, lon: 1 }), still("/3"), still("/4", { captured: "2026:04:30 10:00:00" }),
    ] as MediaRecord[];
    const rows = dayRows(files, () => "Z 8", (f) => f.path === "/3");
    expect(rows.map((r) => [r.day, r.files, r.ownGps, r.placed, r.none])).toEqual([
      ["", 1, 0, 0, 1], ["2026-04-30", 1, 0, 0, 1], ["2026-05-01", 2, 1, 1, 0],
    ]);
    const byCamera = cameraDayRows(cameraGroups([...files, still("/5", { model: "Z 9" })] as MediaRecord[], {}), (f) => f.path === "/3");
    expect(byCamera.map((r) => [r.day, r.files, r.ownGps, r.placed, r.none, r.cameras])).toEqual([
      ["", 1, 0, 0, 1, { "Nikon Z 8": 1 }], ["2026-04-30", 1, 0, 0, 1, { "Nikon Z 8": 1 }],
      ["2026-05-01", 3, 1, 1, 1, { "Nikon Z 8": 2, "Nikon Z 9": 1 }],
    ]);
  });
});

// The lists above are built with number tables and sorts of row numbers. These cases compare
// them with plain implementations on generated scans: repeated paths between and within photos
// and clips, many files in one second, times years apart, none, mixed shapes, names in other
// letter cases and beyond ASCII, and more rows than the tables start with.
describe("the lists against plain implementations", () => {
  /** A small generator of its own, so every run sees the same scans. */
  const generator = (seed: number) => () => {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    return seed / 2 ** 32;
  };
  const pick = <T,>(rnd: () => number, list: readonly T[]): T => list[Math.floor(rnd() * list.length)];
  const pad = (n: number) => String(n).padStart(2, "0");

  const NAMES = ["DSC_1", "dsc_1", "IMG_7", "Äpfel", "äpfel", "clip", "A", "a", "_x", "DSC_449599", "DSC_612382"];
  const EXTS = ["NEF", "nef", "JPG", "jpg", "jpeg", "JPEG", "tif", "HEIC", "dng", "MOV", ""];
  function scan(seed: number, rows: number, times: "one shape" | "mixed") {
    const rnd = generator(seed);
    const folders = Array.from({ length: Math.max(2, rows >> 3) }, (_, i) => `/m/${i % 3 ? "card" : "Kärte"}${i}`);
    const someTimes = Array.from({ length: 6 }, () =>
      `${1990 + Math.floor(rnd() * 110)}:${pad(1 + Math.floor(rnd() * 12))}:${pad(1 + Math.floor(rnd() * 28))} ${pad(Math.floor(rnd() * 24))}:${pad(Math.floor(rnd() * 60))}:${pad(Math.floor(rnd() * 60))}`);
    const time = () => {
      const r = rnd();
      if (r < 0.1) return null;
      if (r < 0.13) return "";
      // A camera clock never set: the highest digits apart from every other time.
      if (r < 0.15) return "0000:00:00 00:00:00";
      if (times === "mixed" && r < 0.2) return pick(rnd, ["2026-05-01 10:00:00", "2026:05:01 10:00", "2026:05:01 10:00:00.5"]);
      if (r < 0.7) return pick(rnd, someTimes);
      return `20${pad(Math.floor(rnd() * 30))}:${pad(1 + Math.floor(rnd() * 12))}:01 ${pad(Math.floor(rnd() * 24))}:00:${pad(Math.floor(rnd() * 60))}`;
    };
    const record = (): PhotoRecord => {
      const ext = pick(rnd, EXTS);
      const fileName = `${pick(rnd, NAMES)}${rnd() < 0.5 ? "" : Math.floor(rnd() * 4)}${ext ? `.${ext}` : ""}`;
      return still(`${pick(rnd, folders)}/${fileName}`, {
        fileName, captured: time(), model: pick(rnd, ["Z 8", "Z 9"]), serial: pick(rnd, ["", "A"]),
        lat: rnd() < 0.2 ? 1 : null, lon: rnd() < 0.2 ? 2 : null,
      });
    };
    const photos = Array.from({ length: rows }, record);
    // A third of the clips on a photo's path, a third on an earlier clip's.
    const clips: MediaRecord[] = [];
    for (let i = 0; i < rows >> 2; i++) {
      const r = rnd();
      const path = r < 0.33 ? pick(rnd, photos).path : r < 0.66 && clips.length ? pick(rnd, clips).path : null;
      clips.push(clipOf({ ...record(), ...(path ? { path } : {}) }));
    }
    const excluded = [...photos, ...clips].filter(() => rnd() < 0.1).map((f) => f.path).concat("/not/in/the/job");
    return { photos, clips, excluded };
  }

  const plainOrder = (a: MediaRecord, b: MediaRecord) => {
    const ta = a.captured ?? "";
    const tb = b.captured ?? "";
    if (ta !== tb) return ta < tb ? -1 : 1;
    return a.path < b.path ? -1 : a.path > b.path ? 1 : 0;
  };
  const plainOnePerPath = <T extends { path: string }>(rows: T[]) => [...new Map(rows.map((r) => [r.path, r])).values()];
  function plainLists(photos: MediaRecord[], clips: MediaRecord[], excluded: string[]) {
    const byPath = new Map(photos.map((p) => [p.path, p]));
    const photoPaths = new Set(byPath.keys());
    for (const c of clips) if (!photoPaths.has(c.path)) byPath.set(c.path, c);
    const all = [...byPath.values()].sort(plainOrder);
    const out = new Set(excluded);
    return { photos: plainOnePerPath(photos), clips: plainOnePerPath(clips), all, files: all.filter((f) => !out.has(f.path)) };
  }
  function plainDuplicates(files: MediaRecord[]) {
    const inOrder = [...files].sort((a, b) => ((a.captured ?? "") === (b.captured ?? "") ? 0 : (a.captured ?? "") < (b.captured ?? "") ? -1 : 1));
    const shots = new Map<string, MediaRecord[]>();
    for (const f of inOrder) {
      const key = JSON.stringify([f.captured ?? "", f.serial, f.model, f.fileName.toLowerCase()]);
      shots.set(key, [...(shots.get(key) ?? []), f]);
    }
    return [...shots.values()].filter((g) => g.length > 1).map((g) => g.sort((a, b) => (a.path < b.path ? -1 : 1)));
  }
  function plainTwins(files: MediaRecord[]) {
    const stem = (p: string) => p.replace(/\.[^./\\]*$/, "").toLowerCase();
    const ext = (p: string) => (/\.([^./\\]*)$/.exec(p)?.[1] ?? "").toLowerCase();
    const raws = new Set(files.filter((f) => f.kind !== "video" && !["jpg", "jpeg", "heic", "heif", "hif", "tif", "tiff"].includes(ext(f.path)))
      .map((f) => stem(f.path)));
    return files.filter((f) => ["jpg", "jpeg"].includes(ext(f.path)) && raws.has(stem(f.path))).map((f) => f.path);
  }
  const paths = (l: MediaRecord[]) => l.map((f) => `${f.path} ${f.kind ?? "still"} ${f.model}`);

  it.each([
    ["a few rows", 1, 12, "one shape"],
    ["a card", 2, 400, "one shape"],
    ["more rows than the tables start with", 3, 3000, "one shape"],
    ["times of mixed shapes", 4, 400, "mixed"],
    ["one row", 5, 1, "one shape"],
  ] as const)("%s", (_, seed, rows, times) => {
    const { photos, clips, excluded } = scan(seed, rows, times);
    const l = jobLists(photos, clips, excluded);
    const want = plainLists(photos, clips, excluded);
    expect(paths(l.all)).toEqual(paths(want.all));
    expect(paths(l.files)).toEqual(paths(want.files));
    expect(paths(l.photos)).toEqual(paths(want.photos));
    expect(paths(l.clips)).toEqual(paths(want.clips));
    expect(duplicateGroups(l.files).map(paths)).toEqual(plainDuplicates(l.files).map(paths));
    expect(jpegTwins(l.files)).toEqual(plainTwins(l.files));
    // Out of time order too, as the step's own lists may come.
    const shuffled = [...l.files].reverse();
    expect(duplicateGroups(shuffled).map(paths)).toEqual(plainDuplicates(shuffled).map(paths));
    expect(jpegTwins(shuffled)).toEqual(plainTwins(shuffled));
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
    expect(duplicateGroups(l.files).some((g) => g.length > 2)).toBe(true);
    expect(jpegTwins(l.files).length).toBeGreaterThan(10);
  });
});

describe("a clip as the job keeps it", () => {
  it("is the answer's row with the job's fields; a \"__proto__\" key stays a key", () => {
    const row = JSON.parse('{"path":"/c.mov","fileName":"c.mov","make":"","model":"","serial":"","captured":null,"lat":null,"lon":null,"__proto__":{"polluted":true}}');
    const clip = clipOf(row);
    expect(Object.getPrototypeOf(clip)).toBe(Object.prototype);
    expect((clip as Record<string, unknown>).polluted).toBeUndefined();
    expect(Object.prototype.hasOwnProperty.call(clip, "__proto__")).toBe(true);
    expect([clip.kind, clip.keywords, clip.caption, clip.hasBackup]).toEqual(["video", [], null, false]);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it("shares one keyword list that nothing can add to", () => {
    const a = clipOf({ path: "/a.mov", fileName: "a.mov", make: "", model: "", serial: "", captured: null, lat: null, lon: null });
    expect(() => (a.keywords as string[]).push("x")).toThrow(TypeError);
    const b = clipOf({ path: "/b.mov", fileName: "b.mov", make: "", model: "", serial: "", captured: null, lat: null, lon: null });
    expect(b.keywords).toEqual([]);
  });
});
