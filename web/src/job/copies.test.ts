import { describe, expect, it } from "vitest";
import { duplicateGroups, extraCopies, jpegTwins } from "./copies";
import { jobLists, type MediaRecord } from "./lists";
import { SCANS, clip, rows, scan, still } from "./records.fixture";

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

  it("orders the shots by their first file in time order, a second body's shot among them", () => {
    // One second holds a name shot by two bodies around another name: the second body's shot starts after the other name's.
    const files = [
      still("/a/X.NEF", { captured: "2026:05:01 10:00:02" }), still("/b/X.NEF", { captured: "2026:05:01 10:00:02" }),
      still("/a/A.NEF"), still("/a/B.NEF", { serial: "1" }), still("/b/A.NEF", { serial: "2" }), still("/c/B.NEF", { serial: "1" }),
      still("/c/A.NEF", { serial: "2" }),
    ] as MediaRecord[];
    expect(duplicateGroups(files).map((g) => g.map((f) => f.path))).toEqual([["/a/B.NEF", "/c/B.NEF"], ["/b/A.NEF", "/c/A.NEF"], ["/a/X.NEF", "/b/X.NEF"]]);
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
    ["letters beyond ASCII after ASCII ones", ["/a/xÄ.NEF", "/a/xä.JPG"], ["/a/xä.JPG"]],
    ["a letter beyond ASCII whose lower case is in it", ["/a/x\u212A.NEF", "/a/xk.JPG"], ["/a/xk.JPG"]],
    ["another folder", ["/a/7.NEF", "/b/7.JPG"], []],
    ["beside a clip", ["/a/8.MOV", "/a/8.JPG"], []],
    ["a raw without an extension", ["/a/9", "/a/9.jpg"], ["/a/9.jpg"]],
    ["a dot in the folder only", ["/a.b/10", "/a.b/10.JPG", "/a.b/11.NEF"], ["/a.b/10.JPG"]],
    ["two JPEGs of one raw", ["/a/12.JPG", "/a/12.NEF", "/a/12.jpeg"], ["/a/12.JPG", "/a/12.jpeg"]],
    // These two stems collide in the 32-bit number the twins' table holds the JPEGs by.
    ["names that get the same number", ["/a/DSC_449599.NEF", "/a/DSC_612382.JPG"], []],
    ["no JPEG at all", ["/a/13.NEF", "/a/13.tif"], []],
  ])("twins: %s", (_, paths, want) => {
    const files = paths.map((p) => (p.endsWith(".MOV") ? clip(p) : still(p))) as MediaRecord[];
    expect(jpegTwins(files)).toEqual(want);
  });

  it("two names that happen to get the same number are still two shots", () => {
    // These two names collide in the 32-bit FNV number a table of shots would bucket them by.
    const files = [still("/a/DSC_449599.NEF"), still("/b/DSC_612382.NEF")] as MediaRecord[];
    expect(duplicateGroups(files)).toEqual([]);
  });

  it("the same shot named in other letter cases beyond ASCII is still one shot; another model isn't", () => {
    const files = [still("/a/ÄB_1.NEF"), still("/b/äb_1.nef"), still("/c/äb_1.nef", { model: "Z 9" })] as MediaRecord[];
    expect(duplicateGroups(files).map((g) => g.map((f) => f.path))).toEqual([["/a/ÄB_1.NEF", "/b/äb_1.nef"]]);
  });
});

// `jpegTwins` works through a table of numbers for the names; these cases hold it, and the
// copies, to plain references written here on generated scans, in time order as the job's
// lists come and out of it as the step's own lists may.
describe("copies and twins against plain references", () => {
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

  it.each(SCANS)("%s", (_, seed, count, times) => {
    const { photos, clips, excluded } = scan(seed, count, times);
    const { files } = jobLists(photos, clips, excluded);
    for (const list of [files, [...files].reverse()]) {
      expect(duplicateGroups(list).map(rows)).toEqual(plainDuplicates(list).map(rows));
      expect(jpegTwins(list)).toEqual(plainTwins(list));
    }
  });

  it("the generated scans hold what the cases are about", () => {
    const { photos, clips } = scan(3, 3000, "one shape");
    const { files } = jobLists(photos, clips, []);
    expect(duplicateGroups(files).some((g) => g.length > 2)).toBe(true);
    expect(jpegTwins(files).length).toBeGreaterThan(10);
  });
});
