import { describe, expect, it } from "vitest";
import type { ExifRun, TagWrite } from "../../client/answers/metadata";
import { SAVE_TEXTS, protectGpsInFiles, writeCreditsAndPlaces, type StillWrite, type WriteDeps } from "./save";

const ok = (updated: number, failed: ExifRun["failed"] = []): ExifRun => ({ ok: true, updated, stdout: "", stderr: "", failed });

function deps(answer: (items: TagWrite[], keep: boolean, call: number) => ExifRun, stopAfter = Infinity) {
  const calls: { items: TagWrite[]; keep: boolean; sidecars: boolean }[] = [];
  const logs: [string, string][] = [];
  const d: WriteDeps = {
    writeTags: async (items, keep, sidecars) => {
      calls.push({ items, keep, sidecars });
      return answer(items, keep, calls.length);
    },
    progress: () => {},
    shouldStop: () => calls.length >= stopAfter,
    log: (t, tone) => void logs.push([t, tone]),
  };
  return { d, calls, logs };
}

describe("GPS protection in files", () => {
  const targets = [{ target: "/a.NEF.xmp", position: { lat: -1.3, lon: 36.8 } }, { target: "/b.jpg", position: null }];
  it("deletes the GPS with null values in remove mode, never with blank texts", async () => {
    const { d, calls, logs } = deps((items) => ok(items.length));
    await protectGpsInFiles(targets, "remove", true, d);
    expect(calls[0]).toEqual({
      items: [
        { path: "/a.NEF.xmp", tags: [["GPSLatitude*", null], ["GPSLongitude*", null]] },
        { path: "/b.jpg", tags: [["GPSLatitude*", null], ["GPSLongitude*", null]] },
      ], keep: false, sidecars: true,
    });
    expect(logs.at(-1)).toEqual([SAVE_TEXTS.protected("remove", 2, 2), "info"]);
  });
  it("writes the rounded position in round mode and says how many it reached", async () => {
    const { d, calls, logs } = deps(() => ({ ...ok(1), stderr: "Warning: minor" }));
    await protectGpsInFiles(targets.slice(0, 1), "round", false, d);
    expect(calls[0].items[0].tags).toEqual([["GPSLatitude*", "-1.3"], ["GPSLongitude*", "36.8"]]);
    expect(logs).toEqual([["Warning: minor", "warn"], [
      "Sensitive locations: rounded the GPS (to about 11 km) in 1 of 1 photos. The exact positions stay in this job.", "info"]]);
  });
});

describe("Save credits and places", () => {
  const still = (i: number, releases = false): StillWrite => ({
    path: `/card/${i}.NEF`, target: `/card/${i}.xmp`, tags: [["XMP-dc:Creator", "Ana"]],
    releaseTags: releases ? [["XMP-plus:ModelReleaseStatus", "Unlimited Model Releases"]] : [],
  });
  it("counts a short run's files as they go rather than in one batch at the end", async () => {
    const seen: number[] = [];
    const { d, calls } = deps((items) => ok(items.length));
    await writeCreditsAndPlaces(Array.from({ length: 27 }, (_, i) => still(i)), true, false, { ...d, progress: (n) => void seen.push(n) });
    expect(calls.map((c) => c.items.length)).toEqual([5, 5, 5, 5, 5, 2]);
    expect(seen).toEqual([5, 10, 15, 20, 25, 27]);
  });
  it("writes 250 stills in three batches, then the release fields without keeping old values", async () => {
    const writes = Array.from({ length: 250 }, (_, i) => still(i, i < 120));
    const { d, calls, logs } = deps((items, _k, n) => (n === 2 ? ok(99, [{ path: "/card/150.xmp", message: "locked" }]) : ok(items.length)));
    const out = await writeCreditsAndPlaces(writes, true, true, d);
    expect(calls.map((c) => [c.items.length, c.keep])).toEqual([[100, true], [100, true], [50, true], [100, false], [20, false]]);
    expect(out.failed).toEqual([{ path: "/card/150.NEF", message: "locked" }]);
    expect(out.written).toBe(249);
    expect(logs).toEqual([
      ["Model and property release fields (IPTC PLUS) written to 120 of 120 stills.", "info"],
      ["Credits and places written to 249 of 250 files.", "warn"],
    ]);
  });
  it("stops on a run that failed without naming a file, with its stderr or its own sentence", async () => {
    for (const [stderr, said] of [["Error: exiftool died", "Error: exiftool died"], ["", SAVE_TEXTS.tagsFailed]]) {
      const { d, calls, logs } = deps(() => ({ ok: false, updated: 0, stdout: "", stderr, failed: [] }));
      const out = await writeCreditsAndPlaces([still(1, true), still(2)], false, false, d);
      expect(calls).toHaveLength(1);
      expect(out).toMatchObject({ written: 0, error: said });
      expect(logs).toEqual([[said, "error"]]);
    }
  });
  it("counts a still whose release fields failed as not written", async () => {
    const { d } = deps((items, keep) => (keep ? ok(items.length) : ok(0, [{ path: "/card/1.xmp", message: "no" }])));
    const out = await writeCreditsAndPlaces([still(1, true), still(2)], true, false, d);
    expect(out).toMatchObject({ written: 1, releasesWritten: 0, failed: [{ path: "/card/1.NEF", message: "no" }] });
  });
  it("stops between batches when asked and says how far it got", async () => {
    const { d, logs } = deps((items) => ok(items.length), 1);
    const out = await writeCreditsAndPlaces(Array.from({ length: 150 }, (_, i) => still(i)), false, false, d);
    expect(out).toMatchObject({ stopped: true, written: 100 });
    expect(logs).toEqual([[SAVE_TEXTS.stopped(100, 150), "warn"]]);
  });
});
