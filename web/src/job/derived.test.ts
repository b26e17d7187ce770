import { describe, expect, it } from "vitest";
import { cameraGroups } from "./cameras";
import { duplicateGroups, jpegTwins } from "./copies";
import { cameraDayRows } from "./days";
import { factsOf, jobLists, type MediaRecord } from "./lists";
import { jobCounts } from "./overview";
import { SCANS, rows, scan } from "./records.fixture";

// The steps after the lists take what `jobLists` read of the files of its own lists (where their
// records lie, their times, names and stems) instead of reading the records again; given any
// other list, or one of its lists changed since, they read the records. Each case runs the steps
// both ways over the same files and wants every answer the same, in the same order.

// Other bodies over the scan's files: "Nikon Z" + "8" makes the key "Nikon Z 8" too; serial-less
// files join their one serial body; days split before, between and after the scan's times.
const BODIES = [{}, { serial: "B", model: "Z 9" }, { make: "Nikon Z", model: "8" }, { make: "", model: "" }, { serial: "A" }, { make: "Sony", model: "A1", serial: "7" }];
const SPLITS = { "Nikon Z 8 #A": ["2026-01-01", "1995-06-01"], "Nikon Z 9 #B": ["2010-01-01"], "Sony A1 #7": ["2100-01-01"] };

function steps(files: MediaRecord[]) {
  const groups = cameraGroups(files, SPLITS);
  const placed = (f: MediaRecord) => f.path.length % 3 === 0;
  return {
    groups: groups.map((g) => [g.key, g.label, g.colour, rows(g.files)]),
    days: cameraDayRows(groups, placed),
    copies: duplicateGroups(files).map(rows),
    twins: jpegTwins(files),
    counts: jobCounts(files, placed, (p) => p.length % 2 === 0),
  };
}

/** A scan whose files are of several bodies, given to the lists. */
function lists(seed: number, count: number, times: "one shape" | "mixed") {
  const { photos, clips, excluded } = scan(seed, count, times);
  const body = <T extends MediaRecord>(f: T, i: number): T => ({ ...f, ...BODIES[(i * 7 + seed) % BODIES.length] });
  return jobLists(photos.map(body), clips.map(body), excluded);
}

describe("the steps after the lists on the lists' own files", () => {
  it.each(SCANS)("%s: the same answers as from a copy of the list", (_, seed, count, times) => {
    const l = lists(seed, count, times);
    for (const list of [l.files, l.all]) expect(steps(list)).toEqual(steps([...list]));
  });

  it.each([
    ["turned round", (l: MediaRecord[]) => l.reverse()],
    ["with one file put in another's place", (l: MediaRecord[]) => void (l[5] = l[l.length - 5])],
    ["one file longer", (l: MediaRecord[]) => void l.push(l[0])],
  ])("a list of the lists changed since (%s) is read anew", (_, change) => {
    const l = lists(3, 3000, "one shape");
    steps(l.files);
    change(l.files);
    expect(steps(l.files)).toEqual(steps([...l.files]));
  });

  it("the cases take the lists' own way: a scan of one time shape is known by its days; a copy, and a scan of mixed shapes, aren't", () => {
    const l = lists(3, 3000, "one shape");
    expect(factsOf(l.files)?.byDay).toBe(true);
    expect(cameraGroups(l.files, SPLITS).every((g) => factsOf(g.files)?.byDay)).toBe(true);
    expect(factsOf([...l.files])).toBeNull();
    expect(factsOf(lists(4, 400, "mixed").files)).toBeNull();
    // And the scan holds copies, twins, split cameras and joined serial-less files to get right.
    const s = steps(l.files);
    expect(s.copies.length).toBeGreaterThan(10);
    expect(s.twins.length).toBeGreaterThan(10);
    expect(s.groups.filter((g) => String(g[1]).includes(", from ")).length).toBeGreaterThan(1);
  });

  it("reads each file's capture time about once, however many steps follow", () => {
    let reads = 0;
    const counted = <T extends MediaRecord>(f: T): T => {
      const r = { ...f };
      const captured = r.captured;
      Object.defineProperty(r, "captured", { get: () => (reads++, captured), enumerable: true });
      return r;
    };
    const { photos, clips } = scan(2, 2000, "one shape");
    const n = photos.length + clips.length;
    const l = jobLists(photos.map(counted), clips.map(counted), []);
    steps(l.files);
    // Once each in the lists, then the first file of each day of each camera (the scan's
    // times are spread over years). Each step reading every file's time again was 3.4 times the files.
    expect(reads).toBeGreaterThanOrEqual(n);
    expect(reads).toBeLessThan(n * 1.5);
  });
});
