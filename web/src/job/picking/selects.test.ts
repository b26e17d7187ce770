import { describe, expect, it } from "vitest";
import type { MediaRecord } from "../lists";
import { selectsOf } from "./selects";

const still = (name: string): MediaRecord => ({
  path: `/s/${name}`, fileName: name, make: "Sony", model: "A7", serial: "1", captured: null, tzOffset: null,
  lat: null, lon: null, keywords: [], caption: null, hasBackup: false,
} as MediaRecord);

describe("Copy selects", () => {
  it("takes stars where they live: picks only, the record only, a failed record; never a still without preview", () => {
    const files = ["picked.ARW", "tagged.ARW", "failed.ARW", "low.ARW", "nopreview.ARW", "override.ARW"].map(still);
    const previews = Object.fromEntries(files.filter((f) => f.fileName !== "nopreview.ARW").map((f) => [f.path, { preview: `/p/${f.fileName}.jpg` }]));
    const tags = {
      "/s/tagged.ARW": { keywords: ["a"], caption: "", approved: false, written: false, rating: 5 },
      "/s/failed.ARW": { keywords: [], caption: "", approved: false, written: false, rating: 4, error: "timed out" },
      // starred while picking, then tagged and cleared: the record's 0 wins over the old pick
      "/s/override.ARW": { keywords: [], caption: "", approved: false, written: false, rating: 0 },
    };
    const picks = { "/s/picked.ARW": 4, "/s/low.ARW": 3, "/s/nopreview.ARW": 5, "/s/override.ARW": 5 };
    expect(selectsOf(files, 4, tags, picks, previews)).toEqual([
      ["/p/picked.ARW.jpg", "picked.ARW"], ["/p/tagged.ARW.jpg", "tagged.ARW"], ["/p/failed.ARW.jpg", "failed.ARW"],
    ]);
    expect(selectsOf(files, 3, tags, picks, previews).map(([, n]) => n)).toContain("low.ARW");
  });
});
