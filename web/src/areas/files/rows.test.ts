import { describe, expect, it } from "vitest";
import type { MediaRecord } from "../../job/lists";
import { clipOf } from "../../job/lists";
import { dotLabel, fileRows, filesCsv, filterCounts, keywordsCell, pagerOf, POSITION_TEXTS, shownRows, type FilesJob } from "./rows";

const still = (path: string, extra: Partial<MediaRecord> = {}): MediaRecord => ({
  path, fileName: path.split("/").pop()!, make: "Sony", model: "A7", serial: "1", captured: "2026:10:03 08:00:00", tzOffset: null,
  lat: null, lon: null, keywords: [], caption: null, hasBackup: false, ...extra,
} as MediaRecord);

function job(all: MediaRecord[], over: Partial<FilesJob> = {}): FilesJob {
  return {
    all, excluded: new Set(), gpsSaved: new Set(), groupOf: (p) => (p.includes("/b/") ? { key: "B", label: "Cam B", colour: "#0f0" } : { key: "A", label: "Cam A", colour: "#f00" }),
    positionOf: (f) => (f.lat !== null ? { lat: f.lat!, lon: f.lon!, where: "file" } : null), pinOf: () => undefined,
    tags: {}, picks: {}, namedPlaces: [], groupPlace: () => undefined, ...over,
  };
}

const all = { filter: "all", search: "", camera: "", day: "" } as const;

describe("Every file's rows", () => {
  it("position texts, statuses and the filters, with a left-out file only under Left out", () => {
    const files = [
      still("/a/own.jpg", { lat: 1, lon: 2 }),
      still("/a/saved.jpg", { lat: 1, lon: 2 }),
      still("/a/pinned.jpg"),
      still("/a/tracked.jpg"),
      clipOf({ path: "/b/c.mov", fileName: "c.mov", make: "", model: "", serial: "", captured: "2026:10:04 09:00:00", lat: null, lon: null }),
      still("/a/out.jpg"),
    ];
    const rows = fileRows(job(files, {
      excluded: new Set(["/a/out.jpg"]), gpsSaved: new Set(["/a/saved.jpg"]),
      positionOf: (f) => (f.lat !== null ? { lat: f.lat!, lon: f.lon!, where: "file" } : f.path.includes("pinned") ? { lat: 3, lon: 4, where: "pin" }
        : f.path.endsWith("tracked.jpg") || f.path.endsWith(".mov") ? { lat: 5, lon: 6, where: "track" } : null),
      pinOf: (p) => (p.includes("pinned") || p.includes("saved") ? { name: "Camp" } : undefined),
      tags: {
        "/a/own.jpg": { keywords: ["a", "b", "c", "d", "e"], caption: "x", approved: true, written: true },
        "/a/saved.jpg": { keywords: ["a"], caption: "", approved: true, written: false },
        "/a/pinned.jpg": { keywords: [], caption: "", approved: false, written: false, error: "timed out" },
        "/b/c.mov": { keywords: ["fox"], caption: "", approved: true, written: false },
        "/a/tracked.jpg": { keywords: ["fox"], caption: "", approved: false, written: false },
      },
    }));
    expect(rows.map((r) => [r.positionText, r.status])).toEqual([
      ["From the camera", "Saved"], ["Saved · Camp", "Approved, not saved"], ["Pin: Camp (not saved)", "Tagging failed"],
      ["From the track (not saved)", "Not approved"], ["From the track (goes in exports)", "Approved (exports)"], ["None", "Not tagged"],
    ]);
    const names = (f: string) => shownRows(rows, { ...all, filter: f as never }).map((r) => r.fileName);
    expect(names("all")).toEqual(["own.jpg", "saved.jpg", "pinned.jpg", "tracked.jpg", "c.mov"]);
    expect(names("noPosition")).toEqual([]);
    expect(names("notTagged")).toEqual(["pinned.jpg"]);
    expect(names("notApproved")).toEqual(["tracked.jpg"]);
    // a clip approved is never "not saved": it goes out through the exports
    expect(names("approvedNotSaved")).toEqual(["saved.jpg"]);
    expect(names("leftOut")).toEqual(["out.jpg"]);
    expect(filterCounts(rows, { search: "", camera: "A", day: "" })).toEqual({
      all: 4, noPosition: 0, noPlace: 4, notTagged: 1, notApproved: 1, approvedNotSaved: 1, leftOut: 1,
    });
    expect(filterCounts(rows, { search: "FOX", camera: "", day: "2026-10-04" }).all).toBe(1);
    expect(keywordsCell(rows[0])).toBe("5: a, b, c, d…");
  });

  it("a map dot's label and the No position filter follow where the position stands, whatever the table's sentences say", () => {
    const files = [
      still("/a/own.jpg", { lat: 1, lon: 2 }), still("/a/saved.jpg", { lat: 1, lon: 2 }), still("/a/savedpin.jpg", { lat: 1, lon: 2 }),
      still("/a/pinned.jpg"), still("/a/tracked.jpg"),
      clipOf({ path: "/b/c.mov", fileName: "c.mov", make: "", model: "", serial: "", captured: "2026:10:04 09:00:00", lat: null, lon: null }),
      still("/a/nowhere.jpg"),
    ];
    const theJob = job(files, {
      gpsSaved: new Set(["/a/saved.jpg", "/a/savedpin.jpg"]),
      positionOf: (f) => (f.lat !== null ? { lat: f.lat!, lon: f.lon!, where: "file" } : f.path.includes("pinned") ? { lat: 3, lon: 4, where: "pin" }
        : f.path.endsWith("tracked.jpg") || f.path.endsWith(".mov") ? { lat: 5, lon: 6, where: "track" } : null),
      pinOf: (p) => (p.includes("pin") ? { name: "Camp" } : undefined),
    });
    // The second line after the position: what the dot says of where it came from.
    const labels = () => fileRows(theJob).filter((r) => r.position).map((r) => dotLabel(r, 0).split("\n")[3]);
    const noPosition = () => shownRows(fileRows(theJob), { ...all, filter: "noPosition" }).map((r) => r.fileName);
    const want = [
      "Recorded by the camera", "Saved in the file", 'Saved in the file · pin "Camp"', 'Pin "Camp", not saved yet',
      "From the track, not saved yet", "From the track (goes into the exports)",
    ];
    expect(labels()).toEqual(want);
    expect(noPosition()).toEqual(["nowhere.jpg"]);
    const kept = { ...POSITION_TEXTS };
    try {
      Object.assign(POSITION_TEXTS, {
        camera: "Pin: as the camera wrote it", saved: "Saved · in the file", savedWithPin: (pin: string) => `Written, with ${pin}`,
        pin: (pin: string) => `From the camera: pinned at ${pin}`, trackClip: "Saved", trackStill: "None", none: "Nowhere yet",
      });
      expect(fileRows(theJob).map((r) => r.positionText)).toEqual([
        "Pin: as the camera wrote it", "Saved · in the file", "Written, with Camp", "From the camera: pinned at Camp", "None", "Saved", "Nowhere yet",
      ]);
      expect(labels()).toEqual(want);
      expect(noPosition()).toEqual(["nowhere.jpg"]);
    } finally {
      Object.assign(POSITION_TEXTS, kept);
    }
  });

  it("searches the whole text in names, camera, pin, the record's words and the file's own", () => {
    const rows = fileRows(job([still("/a/1.jpg", { keywords: ["Kruger estate"] }), still("/a/2.jpg"), still("/a/3.jpg")], {
      tags: { "/a/2.jpg": { keywords: ["lion"], caption: "At Kruger Estate gate", approved: false, written: false } },
      pinOf: (p) => (p === "/a/3.jpg" ? { name: "kruger estates" } : undefined),
    }));
    expect(shownRows(rows, { ...all, search: "  kruger estate " }).map((r) => r.fileName)).toEqual(["1.jpg", "2.jpg", "3.jpg"]);
    expect(shownRows(rows, { ...all, search: "estate kruger" })).toEqual([]);
    expect(shownRows(rows, { ...all, search: "cam a" })).toHaveLength(3);
  });

  it("pages of 100", () => {
    expect(pagerOf(250, 1)).toMatchObject({ range: "1–100 of 250", label: "Page 1 of 3" });
    expect(pagerOf(250, 3)).toMatchObject({ range: "201–250 of 250", first: 201, last: 250 });
    expect(pagerOf(250, 9)).toMatchObject({ page: 3 });
    expect(pagerOf(0, 1)).toMatchObject({ pages: 1, first: 0, last: 0 });
  });

  it("the CSV: BOM, CR LF, 15 columns, every filtered row, outside texts never run as formulas", () => {
    const files = Array.from({ length: 3 }, (_, i) => still(`/shoot/day1/${i === 2 ? "-x" : i}.jpg`, i === 0 ? { lat: -1.35712345, lon: 36.1 } : {}));
    const rows = fileRows(job(files, {
      tags: { "/shoot/day1/0.jpg": { keywords: ["lion", "@home"], caption: "=1+1", headline: "+h", approved: true, written: true, rating: 4 } },
      picks: { "/shoot/day1/1.jpg": 2 },
    }));
    const csv = filesCsv(rows, {
      utcOf: (f) => (f.path.endsWith("0.jpg") ? Date.UTC(2026, 9, 3, 6, 0, 0) / 1000 : null),
      exportPosition: (f) => (f.lat !== null ? { lat: f.lat!, lon: f.lon! } : null),
      groupPlace: () => ({ country: "Kenya", countryCode: "KE", state: "Narok", city: "Narok", location: "Mara" }),
      summaryOf: () => "",
    });
    expect(csv.startsWith("\uFEFFFile Name,Folder,Camera,")).toBe(true);
    const lines = csv.slice(1).split("\r\n");
    expect(lines).toHaveLength(5);
    expect(lines[4]).toBe("");
    expect(lines[0]).toBe(
      'File Name,Folder,Camera,Date and time (camera clock),"Time (UTC, corrected)",Latitude,Longitude,Position from,Place,Keywords,Caption,Rating,Status,Speech summary,Headline',
    );
    expect(lines[1]).toBe(
      "0.jpg,/shoot/day1,Cam A,2026-10-03 08:00:00,2026-10-03 06:00:00 UTC,-1.357123,36.100000,From the camera,\"Mara, Narok, Kenya\",lion; @home,'=1+1,4,Saved,,'+h",
    );
    // stars given while picking, before any tagging, are the still's rating too
    expect(lines[2]).toBe('1.jpg,/shoot/day1,Cam A,2026-10-03 08:00:00,,,,None,"Mara, Narok, Kenya",,,2,Not tagged,,');
    expect(lines[3].startsWith("'-x.jpg,")).toBe(true);
  });
});
