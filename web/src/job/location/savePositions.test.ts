import { describe, expect, it } from "vitest";
import type { ExifRun, TagWrite } from "../../client/answers/metadata";
import type { CameraGroup, MediaRecord } from "../records";
import { locate, type LocationInput } from "./model";
import { nothingToSave, savePlan, savePositions, type CameraPlan, type SaveDeps, type SaveJob } from "./savePositions";

const T0 = Date.UTC(2026, 9, 2, 9) / 1000;
const f = (path: string, min: number, extra: Partial<MediaRecord> = {}) => ({
  path, fileName: path.slice(1), make: "Sony", model: "A", serial: "1", lat: null, lon: null, tzOffset: null,
  captured: new Date((T0 + min * 60) * 1000).toISOString().slice(0, 19).replace(/-/g, ":").replace("T", " "),
  keywords: [], caption: null, hasBackup: false, ...extra,
}) as MediaRecord;
const pts = (lat: number) => Array.from({ length: 13 }, (_, i) => ({ t: T0 + i * 600, lat, lon: 36 }));

function job(o: Partial<LocationInput> = {}, pins: SaveJob["pins"] = [], skipTagged = true): SaveJob {
  const groups: CameraGroup[] = [
    { key: "A", label: "Cam A", colour: "#000", files: [f("/a1.arw", 10), f("/a2.arw", 20), f("/own.arw", 30, { lat: 1, lon: 1 }), f("/clip.mp4", 40, { kind: "video" } as never), f("/pin.arw", 50)] },
    { key: "B", label: "Cam B", colour: "#111", files: [f("/b1.jpg", 10)] },
  ];
  const input: LocationInput = {
    groups, clocks: { A: { mode: "zone", cameraZone: "+00:00" } }, tracks: [{ path: "/t.gpx" }], trackPoints: new Map([["/t.gpx", pts(-1)]]),
    usePhotoTrack: false, nativeGps: [], maxGapMin: 30, fills: [], kitNotes: {}, cardCredit: {}, cameraCredit: {}, photographer: "", ...o,
  };
  return { groups, located: locate(input), pins, skipTagged, maxGapMin: 30 };
}

function fakes(over: Partial<SaveDeps> = {}) {
  const calls = { geotag: [] as [string[], string[], number, number][], tags: [] as TagWrite[][], logs: [] as [string, string][], saved: [] as string[], asked: [] as string[][] };
  const deps: SaveDeps = {
    prep: {
      confirmRawWrite: async (p) => (calls.asked.push(p), true),
      confirmSpace: async () => true,
      checkWritable: async () => [],
      prepareSidecars: async () => ({ to: (p) => p, back: (x) => x, failed: [], skip: [] }),
    },
    geotag: async (files, gpx, off, gap): Promise<ExifRun> => {
      calls.geotag.push([files, gpx, off, gap]);
      return { ok: true, updated: files.length, stdout: "", stderr: "", failed: [] };
    },
    writeTags: async (items) => {
      calls.tags.push(items);
      return { ok: true, updated: items.length, stdout: "", stderr: "", failed: [] };
    },
    trackFiles: async () => [{ path: "/data/t.gpx", carrier: "" }],
    previewsIdle: async () => {},
    protectWritten: async () => [],
    rescan: async () => {},
    markSaved: (p) => calls.saved.push(...p),
    log: (text, tone = "info") => calls.logs.push([text, tone]),
    busy: async (_label, work) => work(),
    ...over,
  };
  return { deps, calls };
}

const pin = { name: "Camp", lat: -1.123456, lon: 36.654321, paths: ["/pin.arw", "/own.arw"] };

describe("saving positions", () => {
  it("counts the tracked stills of cameras with an offset plus the pinned ones, never clips", () => {
    const p = savePlan(job({}, [pin]));
    expect(p.count).toBe(3);
    expect(p.cameras.map((c) => [c.key, c.toWrite.map((x) => x.path), c.matched])).toEqual([["A", ["/a1.arw", "/a2.arw"], 2], ["B", ["/b1.jpg"], 0]]);
    expect(savePlan(job({}, [pin], false)).pinned.map((x) => x.path)).toEqual(["/own.arw", "/pin.arw"]);
    expect(savePlan(job({ tracks: [] }, [pin])).count).toBe(1);
  });
  it("says the one reason there is nothing to save", () => {
    const cam = (label: string, offset: number | null, files: number): CameraPlan =>
      ({ key: label, label, offset, toWrite: Array.from({ length: files }, (_, i) => f(`/${label}${i}.jpg`, i)), matched: 0 });
    const plan = (hasTrack: boolean, cameras: CameraPlan[]) => ({ hasTrack, cameras, pinned: [], count: 0 });
    expect(nothingToSave(plan(false, [cam("A", null, 2)]))).toBe("Nothing to save: add a track, or pin files on the map.");
    expect(nothingToSave(plan(true, [cam("A", null, 2), cam("B", 0, 0), cam("C", null, 0)])))
      .toBe("Nothing to save: the camera clocks aren't set (A).");
    // Just after a run that placed every file: no word about clocks.
    expect(nothingToSave(plan(true, [cam("A", 3600, 0), cam("B", 0, 0)]))).toBe("Nothing to save: every still already has GPS.");
    expect(nothingToSave(savePlan(job({ clocks: {} })))).toBe("Nothing to save: the camera clocks aren't set (Cam A, Cam B).");
  });

  it("geotags per camera with its offset and writes pins as tags, recording every written path", async () => {
    const { deps, calls } = fakes();
    const out = await savePositions(job({ clocks: { A: { mode: "zone", cameraZone: "+03:00" } } }, [pin]), deps);
    expect(calls.geotag).toEqual([[["/a1.arw", "/a2.arw"], ["/data/t.gpx"], -10800, 1800]]);
    expect(calls.tags).toEqual([[{ path: "/pin.arw", tags: [["GPSLatitude*", "-1.123456"], ["GPSLongitude*", "36.654321"]] }]]);
    expect(calls.saved.sort()).toEqual(["/a1.arw", "/a2.arw", "/pin.arw"]);
    expect(out).toMatchObject({ failures: [], positioned: 3, stopped: null, ran: true });
    expect(calls.logs.map((l) => l[0])).toEqual([
      "Cam A: writing GPS to 2 files, offset \u22123h 00m 00s", "Cam A: GPS written to 2 files.", "Positions set by hand written to 1 of 1 files.",
    ]);
  });
  it("counts the files as the batches end and says what it waits for before and after", async () => {
    const many = Array.from({ length: 24 }, (_, i) => f(`/m${i}.arw`, i));
    const groups: CameraGroup[] = [{ key: "A", label: "Cam A", colour: "#000", files: many }];
    const input: LocationInput = {
      groups, clocks: { A: { mode: "zone", cameraZone: "+00:00" } }, tracks: [{ path: "/t.gpx" }], trackPoints: new Map([["/t.gpx", pts(-1)]]),
      usePhotoTrack: false, nativeGps: [], maxGapMin: 30, fills: [], kitNotes: {}, cardCredit: {}, cameraCredit: {}, photographer: "",
    };
    const seen: string[] = [];
    const task = { progress: (d: number, t: number) => seen.push(`${d}/${t}`), waitingFor: (w: string | null) => seen.push(w ?? "-") };
    const { deps } = fakes({
      busy: async (_label, work) => work(task),
      previewsIdle: async () => void seen.push("previews idle"),
      protectWritten: async () => (seen.push("protected"), []),
    });
    await savePositions({ groups, located: locate(input), pins: [], skipTagged: true, maxGapMin: 30 }, deps);
    expect(seen).toEqual([
      "0/24", "Waiting for the previews to finish…", "previews idle", "-", "0/24", "10/24", "20/24", "24/24",
      "Checking the written files…", "protected", "-",
    ]);
  });
  it("places a split crew's files from each person's own tracks", async () => {
    const { deps, calls } = fakes({ trackFiles: async () => [{ path: "/d/ana.gpx", carrier: "Ana" }, { path: "/d/shared.gpx", carrier: "" }] });
    const j = job({ tracks: [{ path: "/ana.gpx", carriedBy: "Ana" }, { path: "/t.gpx" }], trackPoints: new Map([["/ana.gpx", pts(-2).slice(0, 2)], ["/t.gpx", pts(-1)]]), cameraCredit: { A: "ana" } });
    await savePositions(j, deps);
    expect(calls.geotag.map((g) => [g[0], g[1]])).toEqual([[["/a1.arw", "/a2.arw"], ["/d/ana.gpx"]], [["/pin.arw"], ["/d/shared.gpx"]]]);
    expect(calls.logs.map((l) => l[0])).toContain("Cam A (Ana's track): GPS written to 2 files.");
  });
  it("says which files were outside the track and passes only the failed ones on a retry", async () => {
    const { deps, calls } = fakes({
      geotag: async (files) => (calls.geotag.push([files, [], 0, 0]), { ok: true, updated: 0, stdout: "", stderr: "Warning: no match\n", failed: [{ path: files[0], message: "Error: locked" }] }),
    });
    const out = await savePositions(job(), deps);
    expect(out.failures).toEqual([{ path: "/a1.arw", message: "Error: locked" }]);
    expect(calls.logs).toContainEqual(["Warning: no match", "warn"]);
    expect(calls.logs).toContainEqual(["Cam A: 0 of 3 files got a position. 2 were outside the track (more than 30 minutes from a track point).", "warn"]);
    expect(calls.saved).toEqual(["/a2.arw", "/pin.arw"]);
    // exiftool placed none of them: the outcome says none got a position, not the two written to.
    expect(out.positioned).toBe(0);
    await savePositions(job(), deps, ["/a1.arw"]);
    expect(calls.geotag[1][0]).toEqual(["/a1.arw"]);
  });
  it("gives a stopping error to every file of the batch not yet failed, and writes nothing after it", async () => {
    const { deps, calls } = fakes({ geotag: async () => ({ ok: false, updated: 0, stdout: "", stderr: "", failed: [] }) });
    const out = await savePositions(job({}, [pin]), deps);
    expect(out.stopped).toBe("ExifTool couldn't write the GPS positions.");
    expect(out.failures.map((x) => x.path)).toEqual(["/a1.arw", "/a2.arw"]);
    expect(calls.tags).toEqual([]);
    expect(calls.saved).toEqual([]);
  });
  it("writes nothing when the raw question is declined, and sets aside files that can't be written", async () => {
    const declined = fakes();
    declined.deps.prep.confirmRawWrite = async () => false;
    expect(await savePositions(job({}, [pin]), declined.deps)).toMatchObject({ ran: false });
    expect(declined.calls.geotag).toEqual([]);
    const { deps, calls } = fakes();
    deps.prep.checkWritable = async () => [{ path: "/a2.arw", message: "read-only" }];
    const out = await savePositions(job(), deps);
    expect(calls.geotag[0][0]).toEqual(["/a1.arw", "/pin.arw"]);
    expect(out.failures).toEqual([{ path: "/a2.arw", message: "read-only" }]);
  });
  it("writes sidecars in sidecar mode and maps their failures back to the raws", async () => {
    const { deps, calls } = fakes({
      writeTags: async (items) => (calls.tags.push(items), { ok: false, updated: 0, stdout: "", stderr: "", failed: [{ path: "/pin.xmp", message: "bad" }] }),
    });
    deps.prep.prepareSidecars = async () => ({
      to: (p) => p.replace(/\.arw$/, ".xmp"), back: (x) => ({ ...x, path: x.path.replace(/\.xmp$/, ".arw") }), failed: [], skip: [],
    });
    const out = await savePositions(job({}, [pin]), deps);
    expect(calls.geotag[0][0]).toEqual(["/a1.xmp", "/a2.xmp"]);
    expect(out.failures).toEqual([{ path: "/pin.arw", message: "bad" }]);
    expect(calls.logs).toContainEqual(["Positions set by hand written to 0 of 1 files.", "warn"]);
  });
});
