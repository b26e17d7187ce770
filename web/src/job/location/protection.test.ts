import { describe, expect, it } from "vitest";
import type { TagWrite } from "../../client/answers/metadata";
import type { MediaRecord } from "../records";
import { protectWrittenPositions, type ProtectDeps } from "./protection";

const rec = (path: string, keywords: string[] = []) => ({ path, lat: null, lon: null, keywords, caption: null }) as unknown as MediaRecord;

function deps(mode: "round" | "remove", inFiles = true) {
  const writes: TagWrite[][] = [];
  const logs: string[] = [];
  const d: ProtectDeps = {
    files: new Map([["/nest.arw", rec("/nest.arw", ["Bird nest"])], ["/camp.arw", rec("/camp.arw")], ["/tagged.arw", rec("/tagged.arw")]]),
    writtenAt: () => ({ lat: -1.23456, lon: 36.98765 }),
    places: [], protection: { on: true, words: ["nest", "rhino"], mode, inFiles },
    tagOf: (p) => (p === "/tagged.arw" ? { keywords: ["rhinos"] } : undefined),
    prep: { prepareSidecars: async () => ({ to: (p) => p, back: (f) => f, failed: [], skip: [] }) },
    writeTags: async (items) => (writes.push(items), { ok: true, updated: items.length, stdout: "", stderr: "", failed: [] }),
    log: (t) => logs.push(t),
  };
  return { d, writes, logs };
}

describe("protecting written positions", () => {
  it("rounds the GPS of sensitive stills only, by their keywords or the job's tags", async () => {
    const { d, writes, logs } = deps("round");
    await protectWrittenPositions(["/nest.arw", "/camp.arw", "/tagged.arw"], d);
    expect(writes).toEqual([[
      { path: "/nest.arw", tags: [["GPSLatitude*", "-1.2"], ["GPSLongitude*", "37"]] },
      { path: "/tagged.arw", tags: [["GPSLatitude*", "-1.2"], ["GPSLongitude*", "37"]] },
    ]]);
    expect(logs).toEqual(["Sensitive locations: rounded the GPS (to about 11 km) in 2 of 2 photos. The exact positions stay in this job."]);
  });
  it("removes the GPS in remove mode, and leaves files alone when the files aren't to be protected", async () => {
    const r = deps("remove");
    await protectWrittenPositions(["/nest.arw"], r.d);
    expect(r.writes[0][0].tags).toEqual([["GPSLatitude*", null], ["GPSLongitude*", null]]);
    const off = deps("round", false);
    await protectWrittenPositions(["/nest.arw"], off.d);
    expect(off.writes).toEqual([]);
  });
});
