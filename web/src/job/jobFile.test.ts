import { describe, expect, it } from "vitest";
import {
  JOB_FILE_KEYS, NOT_A_JOB_FILE, jobFileText, mergeJobStates, newJobState, readJobFile, type JobFileState,
} from "./jobFile";

const open = (doc: Record<string, unknown>, current: JobFileState = newJobState()) =>
  readJobFile(JSON.stringify({ version: 1, savedAt: "2026-01-01T00:00:00.000Z", folders: ["/cards/a"], ...doc }), current).state;

describe("reading a job file", () => {
  it.each([
    ["keywordMode Replace reads as keep", { keywordMode: "Replace" }, (s: JobFileState) => s.keywordMode, "keep"],
    ["keywordMode replace stays", { keywordMode: "replace" }, (s: JobFileState) => s.keywordMode, "replace"],
    ["step 12 opens step 8", { step: 12 }, (s: JobFileState) => s.step, 8],
    ["step -3 opens step 0", { step: -3 }, (s: JobFileState) => s.step, 0],
    ["a missing step is 0", {}, (s: JobFileState) => s.step, 0],
    ["setupDone missing opens closed", {}, (s: JobFileState) => s.setupDone, true],
    ["setupDone false stays open", { setupDone: false }, (s: JobFileState) => s.setupDone, false],
    ["maxGapMin defaults", {}, (s: JobFileState) => s.maxGapMin, 30],
    ["framesPerMin clamps", { framesPerMin: 40 }, (s: JobFileState) => s.framesPerMin, 12],
    ["an odd preview size reads as 2048", { maxPx: 999 }, (s: JobFileState) => s.maxPx, 2048],
    ["stars clamp to 0..5", { picks: { "/a.nef": 9, "/b.nef": -1 } }, (s: JobFileState) => s.picks, { "/a.nef": 5, "/b.nef": 0 }],
    ["done keeps step numbers only", { done: [0, 3, 3, 11, "x"] }, (s: JobFileState) => s.done, [0, 3]],
    ["stillWrite other than sidecar is inside", { stillWrite: "Sidecar" }, (s: JobFileState) => s.stillWrite, "inside"],
    ["protection overlays the default", { protection: { mode: "remove" } },
      (s: JobFileState) => [s.protection.on, s.protection.mode, s.protection.words.length], [true, "remove", 7]],
    ["people overlays names as keywords on", { people: { on: true } },
      (s: JobFileState) => [s.people.on, s.people.nameKeywords], [true, true]],
  ] as [string, Record<string, unknown>, (s: JobFileState) => unknown, unknown][])("%s", (_, doc, get, want) => {
    expect(get(open(doc))).toEqual(want);
  });

  it("a brand-new job starts with its set-up open", () => {
    expect(newJobState().setupDone).toBe(false);
  });

  it("a missing model keeps the current one and export flags lie over the current choice", () => {
    const current = newJobState();
    current.model = "gemini-x";
    current.exportFormats.xmp = true;
    const s = open({ model: "", exportFormats: { fcp: false } }, current);
    expect(s.model).toBe("gemini-x");
    expect(s.exportFormats).toMatchObject({ fcp: false, xmp: true, shotLog: true });
  });

  it.each([
    ["version 2", { version: 2, folders: [] }],
    ["folders not a list", { version: 1, folders: "/cards/a" }],
    ["no folders", { version: 1 }],
    ["a list at the top", []],
  ])("refuses %s with the sentence", (_, doc) => {
    expect(() => readJobFile(JSON.stringify(doc), newJobState())).toThrow(NOT_A_JOB_FILE);
  });

  it("refuses text that is no JSON and a key of the wrong kind, naming the key", () => {
    expect(() => readJobFile("{not json", newJobState())).toThrow(NOT_A_JOB_FILE);
    expect(() => readJobFile(JSON.stringify({ version: 1, folders: [], excluded: "x" }), newJobState()))
      .toThrow(/"excluded"/);
  });

  it.each([
    ["pins", [null, { id: "p", name: "Camp", lat: 1, lon: 2, paths: ["/a", 3] }, { id: 4, name: "x", lat: 1, lon: 2, paths: [] }, { id: "q", lat: "1" }],
      (s: JobFileState) => s.pins, [{ id: "p", name: "Camp", lat: 1, lon: 2, paths: ["/a"] }]],
    ["fieldReleases", [null, 7, { id: "r1", t: 5 }, { t: 1 }], (s: JobFileState) => s.fieldReleases, [{ id: "r1", t: 5 }]],
    ["fieldTakes", [[], { id: "c1", t: "soon" }, { id: "c2", t: 9 }], (s: JobFileState) => s.fieldTakes, [{ id: "c2", t: 9 }]],
    ["namedPlaces", [null, { name: "Camp", lat: 1 }, { lat: 1 }], (s: JobFileState) => s.namedPlaces, [{ name: "Camp", lat: 1 }]],
    ["crew", [null, { name: "Ana", role: "Sound" }, { name: "Bo" }, { role: "Grip" }], (s: JobFileState) => s.crew,
      [{ name: "Ana", role: "Sound" }, { name: "Bo", role: "" }]],
    ["fills", [null, { person: "Bo", from: 1, to: 2, use: "Ana" }, { person: "Bo", from: "1", to: 2, use: "Ana" }], (s: JobFileState) => s.fills,
      [{ person: "Bo", from: 1, to: 2, use: "Ana" }]],
    ["fieldLogs", [null, { t: 1, kind: "good", text: "" }, { t: 1, kind: "good" }], (s: JobFileState) => s.fieldLogs, [{ t: 1, kind: "good", text: "" }]],
    ["people", { on: true, faces: null, groups: [null, { id: "g1" }], notIn: { a: 5, b: ["g1", 2], c: null }, nameKeywords: "yes" },
      (s: JobFileState) => s.people, { on: true, faces: [], groups: [{ id: "g1" }], notIn: { b: ["g1"] }, nameKeywords: true }],
    ["protection", { on: "no", words: null, mode: "remove", inFiles: false }, (s: JobFileState) => [s.protection.on, s.protection.words.length, s.protection.mode, s.protection.inFiles],
      [true, 7, "remove", false]],
    ["kitNotes", { "/t.gpx": [{ t: 1 }], "/u.gpx": 5 }, (s: JobFileState) => s.kitNotes, { "/t.gpx": [{ t: 1 }] }],
  ] as [keyof JobFileState, unknown, (s: JobFileState) => unknown, unknown][])("drops what isn't usable in %s, and the job merges", (key, value, get, want) => {
    const other = readJobFile(JSON.stringify({ version: 1, folders: [], [key]: value }), newJobState()).state;
    expect(get(other)).toEqual(want);
    const mine = newJobState();
    mine.folders = ["/cards/a"];
    expect(() => [mergeJobStates(mine, other), mergeJobStates(other, mine)]).not.toThrow();
  });

  it("keeps only texts in maps of texts and lists of days", () => {
    const s = open({ cameraCredit: { a: "Ana", b: 5 }, photoPlace: { "/x": null, "/y": "g" }, cameraSplits: { cam: ["2026-05-01", 3], other: "2026-05-02" } });
    expect([s.cameraCredit, s.photoPlace, s.cameraSplits]).toEqual([{ a: "Ana" }, { "/y": "g" }, { cam: ["2026-05-01"] }]);
  });

  it("writes every key in order with one blank of indentation and reads back what it wrote", () => {
    const s = newJobState();
    s.folders = ["/cards/a"];
    s.excluded = ["/cards/a/x.jpg"];
    s.step = 4;
    s.setupDone = true;
    const text = jobFileText(s, new Date("2026-05-01T10:00:00Z"));
    const keys = Object.keys(JSON.parse(text));
    expect(keys).toEqual(JOB_FILE_KEYS.filter((k) => k !== "edits"));
    expect(JOB_FILE_KEYS.indexOf("step")).toBe(58);
    expect(text.split("\n")[1]).toBe(' "version": 1,');
    expect(readJobFile(text, newJobState()).state).toEqual(s);
    s.edits = { "/cards/a/x.jpg": { exposure: 1 } };
    expect(Object.keys(JSON.parse(jobFileText(s, new Date()))).indexOf("edits")).toBe(3);
  });
});

describe("merging another job", () => {
  const mine = () => {
    const s = newJobState();
    s.folders = ["/cards/a"];
    s.pins = [{ id: "p1", name: "Mine", lat: 1, lon: 2, paths: [] }];
    s.crew = [{ name: "Ana", role: "Camera" }];
    s.clocks = { cam: { offset: 1 } };
    s.job = "";
    s.client = "Keep";
    s.nativeGps = [["/cards/a/1.nef", { lat: 1, lon: 1 }]];
    s.fieldReleases = [{ id: "r1", t: 5 }];
    return s;
  };
  const other = () => {
    const s = newJobState();
    s.folders = ["/cards/a", "/cards/b"];
    s.pins = [{ id: "p1", name: "Theirs", lat: 9, lon: 9, paths: [] }, { id: "p2", name: "New", lat: 3, lon: 3, paths: [] }];
    s.crew = [{ name: "Ana", role: "Sound" }, { name: "Bo", role: "Grip" }];
    s.clocks = { cam: { offset: 99 }, other: { offset: 2 } };
    s.job = "Vadivu";
    s.client = "Theirs";
    s.nativeGps = [["/cards/a/1.nef", { lat: 9, lon: 9 }], ["/cards/b/2.nef", { lat: 2, lon: 2 }]];
    s.fills = [{ person: "Bo", from: 1, to: 2, use: "Ana" }];
    s.excluded = ["/cards/b/x.jpg"];
    s.pickFirst = true;
    s.fieldReleases = [{ id: "r0", t: 1 }, { id: "r1", t: 5, changed: true } as { id: string; t: number }];
    return s;
  };

  it.each([
    ["same pin id keeps this job's pin", (s: JobFileState) => s.pins.map((p) => p.name), ["Mine", "New"]],
    ["same crew name keeps this job's role", (s: JobFileState) => s.crew, [{ name: "Ana", role: "Camera" }, { name: "Bo", role: "Grip" }]],
    ["maps: this job wins on the same key", (s: JobFileState) => s.clocks, { cam: { offset: 1 }, other: { offset: 2 } }],
    ["job taken when blank here", (s: JobFileState) => s.job, "Vadivu"],
    ["client kept when set here", (s: JobFileState) => s.client, "Keep"],
    ["camera positions: only new paths", (s: JobFileState) => s.nativeGps.map(([p, g]) => `${p}@${g.lat}`), ["/cards/a/1.nef@1", "/cards/b/2.nef@2"]],
    ["folders appended once", (s: JobFileState) => s.folders, ["/cards/a", "/cards/b"]],
    ["excluded joined", (s: JobFileState) => s.excluded, ["/cards/b/x.jpg"]],
    ["pickFirst when either", (s: JobFileState) => s.pickFirst, true],
    ["releases by id, changed replaces, sorted by time", (s: JobFileState) => s.fieldReleases,
      [{ id: "r0", t: 1 }, { id: "r1", t: 5, changed: true }]],
    ["fills added when new", (s: JobFileState) => s.fills.length, 1],
  ] as [string, (s: JobFileState) => unknown, unknown][])("%s", (_, get, want) => {
    const o = other();
    const before = JSON.stringify(o);
    const r = mergeJobStates(mine(), o);
    expect(get(r.state)).toEqual(want);
    expect(JSON.stringify(o)).toBe(before);
  });

  it("a job merged into itself changes nothing", () => {
    const s = other();
    const r = mergeJobStates(s, structuredClone(s));
    expect(r.state).toEqual(s);
    expect(r.newFolders).toEqual([]);
    expect(r.newTracks).toEqual([]);
  });
});
