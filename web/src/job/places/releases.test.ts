import { describe, expect, it } from "vitest";
import { releaseCoverage, releaseStatuses, releaseTags, type FieldRelease } from "./releases";

const H = 3600_000;
const T = Date.UTC(2030, 4, 1, 12);
const release = (o: Partial<FieldRelease> = {}): FieldRelease => ({
  id: "r1", ref: "R-1", kind: "person", t: T, name: "Ana", subject: "", clip: "", production: "", signed: true, lat: null, lon: null, ...o,
});
const files = [
  { path: "/c/early.jpg", fileName: "early.jpg", t: T - 2 * H },
  { path: "/c/too-early.jpg", fileName: "too-early.jpg", t: T - 2 * H - 1 },
  { path: "/c/late.jpg", fileName: "late.jpg", t: T + 2 * H },
  { path: "/c/too-late.jpg", fileName: "too-late.jpg", t: T + 2 * H + 1 },
  { path: "/c/A001C007.MOV", fileName: "A001C007.MOV", t: T + 10 * H },
  { path: "/c/untimed.jpg", fileName: "untimed.jpg", t: null },
];
const timeOf = (f: { t?: number | null }) => f.t ?? null;

describe("releaseCoverage", () => {
  it.each([
    ["both ends of two hours included", release(), {}, ["/c/early.jpg", "/c/late.jpg"]],
    ["consent on camera by clip name", release({ kind: "onCamera", clip: " a001c007 " }), {}, ["/c/A001C007.MOV"]],
    ["consent on camera naming no clip covers nothing", release({ kind: "onCamera" }), {}, []],
    ["a file added by name, one taken out", release(), { add: ["/c/untimed.jpg", "/gone.jpg"], remove: ["/c/late.jpg"] }, ["/c/early.jpg", "/c/untimed.jpg"]],
    ["times the user changed", release(), { from: T - 3 * H, to: T }, ["/c/early.jpg", "/c/too-early.jpg"]],
  ])("%s", (_, r, cover, want) => {
    expect(releaseCoverage(r, files, timeOf, cover)).toEqual(want);
  });
});

describe("release status and tags", () => {
  it("is unlimited only when every release of a kind is signed, and lists the distinct refs", () => {
    const rs = [
      release(), release({ id: "r2", ref: "R-2", signed: false }), release({ id: "r3", ref: "R-1" }),
      release({ id: "p", ref: "P-1", kind: "property" }),
    ];
    const status = releaseStatuses(rs, (r) => (r.id === "r2" ? ["b"] : ["a", "b"]));
    expect(releaseTags(status.get("a"))).toEqual([
      ["XMP-plus:ModelReleaseStatus", "Unlimited Model Releases"], ["XMP-plus:ModelReleaseID", "R-1"],
      ["XMP-plus:PropertyReleaseStatus", "Unlimited Property Releases"], ["XMP-plus:PropertyReleaseID", "P-1"],
    ]);
    expect(releaseTags(status.get("b")).slice(0, 3)).toEqual([
      ["XMP-plus:ModelReleaseStatus", "Limited or Incomplete Model Releases"], ["XMP-plus:ModelReleaseID", "R-1"],
      ["XMP-plus:ModelReleaseID+", "R-2"],
    ]);
    expect(releaseTags(status.get("uncovered"))).toEqual([]);
  });
});

describe("adding a file to a release by name", async () => {
  const { fileByName, noFileCalled } = await import("./releases");
  it.each([["a001c007", "/c/A001C007.MOV"], [" EARLY ", "/c/early.jpg"], ["early.jpg", null], ["", null]])("%j finds %s", (typed, want) => {
    expect(fileByName(files, typed)?.path ?? null).toBe(want);
  });
  it("says so when there's no such file", () => expect(noFileCalled("DSC_9")).toBe("No file called DSC_9 in this job."));
});
