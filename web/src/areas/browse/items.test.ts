import { describe, expect, it } from "vitest";
import type { MediaRecord } from "../../job/records";
import type { Where } from "../../job/location/model";
import { browseDots, browseItems, filterCount, placeText, shownItems, whereText, type BrowseJob, type Filter } from "./items";

const file = (path: string, o: Partial<MediaRecord> = {}): MediaRecord => ({
  path, fileName: path.split("/").pop()!, make: "Sony", model: "A7", serial: "1", captured: "2026:10:03 08:00:00", tzOffset: null,
  lat: null, lon: null, keywords: [], caption: null, hasBackup: false, ...o,
} as MediaRecord);
const den = { id: "d", name: "Lion den", lat: -1.3, lon: 36.8, radiusM: 500 };

function job(files: MediaRecord[], at: Record<string, { lat: number; lon: number; where: Where }>, o: Partial<BrowseJob> = {}): BrowseJob {
  return {
    all: files, excluded: new Set(), groupOf: () => ({ key: "cam", label: "Sony A7", colour: "#123456" }),
    positionOf: (f) => at[f.path] ?? null, tags: {}, previews: {}, picks: {}, touchUps: {}, transcripts: {},
    namedPlaces: [den], groupPlace: () => undefined, ...o,
  };
}

describe("what each browse item shows", () => {
  it.each([
    ["the named place first, then the group's, no repeats, at most two", { lat: -1.3, lon: 36.8 }, { location: " Karen ", city: "Karen", state: "Nairobi" }, "Lion den, Karen"],
    ["outside any named place: the group's location and city", { lat: 5, lon: 5 }, { location: "Camp", city: "Narok", state: "Narok" }, "Camp, Narok"],
    ["no position: the group only", null, { location: "", city: "", state: "Nairobi" }, "Nairobi"],
  ])("place: %s", (_, pos, group, want) => {
    expect(placeText(pos, [den], { country: "", countryCode: "", ...group })).toBe(want);
  });

  it("takes stars, status, words and the saved mark from the job", () => {
    const files = [
      file("/s/a.jpg", { keywords: ["in file"] }), file("/s/b.jpg"), file("/s/c.jpg"), file("/s/d.jpg"), file("/s/e.jpg", { keywords: ["x"] }), file("/s/f.jpg"),
    ];
    const items = browseItems(job(files, {
      "/s/a.jpg": { lat: 1, lon: 2, where: "file" }, "/s/b.jpg": { lat: 1, lon: 2, where: "track" }, "/s/c.jpg": { lat: 1, lon: 2, where: "pin" },
    }, {
      tags: {
        "/s/b.jpg": { keywords: ["tagged"], approved: true, written: true, rating: 2 },
        "/s/c.jpg": { approved: true },
        "/s/d.jpg": { keywords: [] },
        "/s/f.jpg": { error: "quota", keywords: ["lost"], rating: 4 },
      },
      picks: { "/s/b.jpg": 5, "/s/c.jpg": 3, "/s/f.jpg": 1 },
    }));
    expect(items.map((i) => i.status)).toEqual([
      "Keywords from the file", "Saved into the file", "Approved, not saved yet", "Tagged, not approved", "Keywords from the file", "Tagging failed",
    ]);
    // Stars given on a failed record are the file's stars.
    expect(items.map((i) => i.stars)).toEqual([0, 2, 3, 0, 0, 4]);
    // A failed tag record shows what the file holds, not the failed answer's words.
    expect(items.map((i) => i.keywords)).toEqual([["in file"], ["tagged"], [], [], ["x"], []]);
    // Only a position in the file is saved; a pin or the track is still to be written.
    expect(items.slice(0, 4).map((i) => i.position?.saved ?? null)).toEqual([true, false, false, null]);
  });
});

describe("search, filters and the map", () => {
  const files = [
    file("/s/lion.jpg", { lat: -1.3, lon: 36.8 }), file("/s/camp.jpg"), file("/s/clip.mp4", { kind: "video" } as never), file("/s/gone.jpg"),
  ];
  const items = browseItems(job(files, {
    "/s/lion.jpg": { lat: -1.3, lon: 36.8, where: "file" }, "/s/clip.mp4": { lat: -1.2, lon: 36.9, where: "track" },
  }, { excluded: new Set(["/s/gone.jpg"]), picks: { "/s/camp.jpg": 4 }, tags: { "/s/camp.jpg": { caption: "Morning at camp", keywords: ["tent"] } } }));
  const names = (f: Filter, search = "", day = "") => shownItems(items, { filter: f, search, day, camera: "" }).map((i) => i.fileName);

  it.each([
    ["all", "", ["lion.jpg", "camp.jpg", "clip.mp4", "gone.jpg"]],
    ["starred", "", ["camp.jpg"]],
    ["unrated", "", ["lion.jpg", "clip.mp4"]],
    ["noPosition", "", ["camp.jpg", "gone.jpg"]],
    ["noKeywords", "", ["lion.jpg", "clip.mp4", "gone.jpg"]],
    ["video", "", ["clip.mp4"]],
    ["all", "MORNING tent", ["camp.jpg"]],
    ["all", "lion den", ["lion.jpg"]],
    ["all", "tent lion", []],
  ] as [Filter, string, string[]][])("%s, searching %j", (f, search, want) => expect(names(f, search)).toEqual(want));

  it("counts a filter among the searched items and narrows by day", () => {
    expect(filterCount(items, "noPosition")).toBe(2);
    expect(names("all", "", "2026:10:04")).toEqual([]);
  });

  it("draws a dot per positioned item: filled when saved, a ring when not, named with its place", () => {
    expect(browseDots(items)).toEqual([
      { path: "/s/lion.jpg", lat: -1.3, lon: 36.8, colour: "#123456", inFile: true, label: "lion.jpg · Lion den" },
      { path: "/s/clip.mp4", lat: -1.2, lon: 36.9, colour: "#123456", inFile: false, label: "clip.mp4" },
    ]);
    expect(items.map(whereText)).toEqual(["Lion den", "No position", "-1.20000, 36.90000 (not saved yet)", "No position"]);
  });
});
