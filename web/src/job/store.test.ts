// @vitest-environment jsdom
// The job against a program that answers from a table of files: what is written, when, and
// what a refused or broken job file leaves behind.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { detachedTransport, useTransport } from "../client/transport";
import { jobFileText, newJobState } from "./jobFile";
import {
  addFolders, changeKeywords, flushWrites, jobPath, keywords, KEYWORDS_MOST_MS, lists, mergeJob, name, openJob, photos, scanFolders,
  startJob, state,
} from "./store";
import type { PhotoRecord } from "../client/answers/photos";
import type { LibraryJob } from "../client/answers/find";
import { activityLog } from "../shell/activity";
import { appFiles } from "../shell/settings";

// A merge that breaks part-way, for the promise that it then leaves the job as it was.
const fault = vi.hoisted(() => ({ merge: null as string | null, appFile: null as string | null, jobWriteUnanswered: false }));
vi.mock("./jobFile", async (original) => {
  const real = await original<typeof import("./jobFile")>();
  return {
    ...real,
    mergeJobStates: (...a: Parameters<typeof real.mergeJobStates>) => {
      if (fault.merge) throw new TypeError(fault.merge);
      return real.mergeJobStates(...a);
    },
  };
});

const disk = new Map<string, string>();
const indexed: LibraryJob[] = [];
const writes: string[] = [];
const appSaves: { name: string; contents: string }[] = [];
let scanAnswer: (folders: string[]) => Promise<unknown> = async () => [];
let clipAnswer: (targets: string[]) => Promise<unknown> = async () => [];

const still = (path: string): PhotoRecord => ({
  path, fileName: path.split("/").pop()!, make: "Nikon", model: "Z 8", serial: "1", captured: "2026:05:01 10:00:00",
  tzOffset: null, lat: null, lon: null, keywords: [], caption: null, hasBackup: false,
});

beforeAll(() => {
  const base = detachedTransport({ platform: "linux", separator: "/" } as never);
  useTransport({
    ...base,
    invoke: async (command, args) => {
      const a = args as Record<string, unknown>;
      switch (command) {
        case "default_work_dir": return `/home/u/Pictures/Mavikord/${a.job}`;
        case "file_exists": return disk.has(a.path as string);
        case "read_text_file": {
          const t = disk.get(a.path as string);
          if (t === undefined) throw "No such file (os error 2)";
          return t;
        }
        case "write_text_file":
          writes.push(a.path as string);
          disk.set(a.path as string, a.contents as string);
          // The write reached the program, but the page went before its answer came back.
          if (fault.jobWriteUnanswered && (a.path as string).endsWith("mavikord-job.json")) return new Promise(() => {});
          return null;
        case "scan_raws": return scanAnswer(a.folders as string[]);
        case "scan_videos": return clipAnswer(a.targets as string[]);
        case "library_index_job": indexed.push(a.job as LibraryJob); return 0;
        case "save_app_file":
          if (fault.appFile) throw fault.appFile;
          appSaves.push({ name: a.name as string, contents: a.contents as string });
          return null;
        default: return null;
      }
    },
  });
  vi.useFakeTimers();
  startJob();
});
afterAll(() => vi.useRealTimers());
beforeEach(() => {
  writes.length = 0;
});

const jobFileAt = "/home/u/Pictures/Mavikord/DCIM/mavikord-job.json";

describe("the open job", () => {
  it("is saved a second after the first folder, in the work folder, keys in order", async () => {
    scanAnswer = async () => [still("/media/a/DCIM/1.NEF")];
    await addFolders(["/media/a/DCIM"]);
    expect(jobPath.value).toBe(jobFileAt);
    await vi.advanceTimersByTimeAsync(900);
    expect(writes).not.toContain(jobFileAt);
    await vi.advanceTimersByTimeAsync(200);
    expect(writes).toContain(jobFileAt);
    expect(JSON.parse(disk.get(jobFileAt)!).folders).toEqual(["/media/a/DCIM"]);
    expect(lists.value.files).toHaveLength(1);
    expect(activityLog.value.filter((e) => e.tone === "error")).toEqual([]);
  });

  it("a job file that fails part-way changes nothing and saves nothing", async () => {
    const before = JSON.stringify(state.value);
    const saved = disk.get(jobFileAt);
    disk.set("/other/mavikord-job.json", JSON.stringify({ version: 1, folders: ["/x"], tracks: "oops" }));
    disk.set("/other/foreign.json", JSON.stringify({ name: "not a job" }));
    expect(await openJob("/other/mavikord-job.json")).toBe(false);
    expect(await openJob("/other/foreign.json")).toBe(false);
    await vi.advanceTimersByTimeAsync(2000);
    expect(JSON.stringify(state.value)).toBe(before);
    expect(jobPath.value).toBe(jobFileAt);
    expect(disk.get(jobFileAt)).toBe(saved);
    expect(writes).toEqual([]);
  });

  it("a change younger than a second is written before another job opens", async () => {
    scanAnswer = async () => [];
    const other = newJobState();
    other.folders = ["/media/b/DCIM"];
    other.step = 3;
    other.outDir = "/jobs/b/previews";
    disk.set("/jobs/b/mavikord-job.json", jobFileText(other, new Date()));
    state.value = { ...state.value, excluded: ["/media/a/DCIM/1.NEF"] };
    await vi.advanceTimersByTimeAsync(100);
    expect(await openJob("/jobs/b/mavikord-job.json")).toBe(true);
    expect(JSON.parse(disk.get(jobFileAt)!).excluded).toEqual(["/media/a/DCIM/1.NEF"]);
    expect(state.value.folders).toEqual(["/media/b/DCIM"]);
    expect(state.value.step).toBe(3);
  });

  it("closing the window writes a change younger than a second first, then closes it", async () => {
    state.value = { ...state.value, excluded: ["/closing"] };
    await vi.advanceTimersByTimeAsync(100);
    expect(window.__mavikordCloseRequested!()).toBe(true);
    for (let i = 0; i < 20; i++) await Promise.resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(JSON.parse(disk.get(jobPath.value)!).excluded).toEqual(["/closing"]);
    expect(window.__mavikordCloseRequested!()).toBe(false);
  });

  it("merging reads the other file and never writes it", async () => {
    const a = newJobState();
    a.folders = ["/media/a/DCIM"];
    a.pins = [{ id: "p", name: "Camp", lat: 1, lon: 1, paths: [] }];
    const text = jobFileText(a, new Date());
    disk.set("/jobs/a/mavikord-job.json", text);
    expect(await mergeJob("/jobs/a/mavikord-job.json")).toBe(true);
    await vi.advanceTimersByTimeAsync(2000);
    expect(disk.get("/jobs/a/mavikord-job.json")).toBe(text);
    expect(writes).not.toContain("/jobs/a/mavikord-job.json");
    expect(state.value.folders).toEqual(["/media/b/DCIM", "/media/a/DCIM"]);
    expect(state.value.pins.map((p) => p.id)).toEqual(["p"]);
  });

  it("a job file with unusable pins merges without them; a merge that fails says so and changes nothing", async () => {
    disk.set("/jobs/c/mavikord-job.json", '{"version": 1, "folders": ["/media/c/DCIM"], "pins": [null]}');
    expect(await mergeJob("/jobs/c/mavikord-job.json")).toBe(true);
    expect(state.value.folders).toContain("/media/c/DCIM");
    const before = JSON.stringify(state.value);
    fault.merge = "Cannot read properties of null (reading 'id')";
    try {
      disk.set("/jobs/d/mavikord-job.json", jobFileText({ ...newJobState(), folders: ["/media/d/DCIM"] }, new Date()));
      expect(await mergeJob("/jobs/d/mavikord-job.json")).toBe(false);
    } finally {
      fault.merge = null;
    }
    expect(JSON.stringify(state.value)).toBe(before);
    expect(activityLog.value.at(-1)).toMatchObject({
      text: "Couldn't merge the job: Cannot read properties of null (reading 'id')", tone: "error",
    });
  });

  it("drops the answer of a scan overtaken by a newer one", async () => {
    let release: (v: unknown) => void = () => {};
    scanAnswer = () => new Promise((r) => (release = r));
    const first = scanFolders(["/old"], false);
    const firstRelease = release;
    scanAnswer = async () => [still("/new/2.NEF")];
    await scanFolders(["/new"], false);
    firstRelease([still("/old/1.NEF")]);
    await first;
    expect(photos.value.map((p) => p.path)).toEqual(["/new/2.NEF"]);
  });

  it("says when the clips can't be read, whatever the program answers, and keeps the stills", async () => {
    scanAnswer = async () => [still("/clips/1.NEF")];
    for (const answer of ["Command scan_videos not found", "The command ended abnormally.", "ffprobe is missing"]) {
      clipAnswer = async () => { throw answer; };
      const before = activityLog.value.length;
      await scanFolders(["/clips"]);
      expect(activityLog.value.slice(before).filter((e) => e.tone === "error").map((e) => e.text)).toEqual([answer]);
      expect(photos.value.map((p) => p.path)).toEqual(["/clips/1.NEF"]);
    }
    clipAnswer = async () => [];
  });

  it("writes the keywords file over what another window wrote, keeping its records", async () => {
    const dir = state.value.outDir;
    const file = `${dir}/mavikord-keywords.json`;
    await vi.advanceTimersByTimeAsync(10);
    disk.set(file, JSON.stringify({ tags: { "/theirs": { keywords: ["elephant"] } }, previews: {}, transcripts: {} }));
    changeKeywords((k) => (k.tags["/mine"] = { keywords: ["lion"] }), { tags: ["/mine"] });
    await vi.advanceTimersByTimeAsync(700);
    await flushWrites();
    const written = JSON.parse(disk.get(file)!);
    expect(Object.keys(written.tags).sort()).toEqual(["/mine", "/theirs"]);
    expect(keywords.value.tags["/mine"]).toBeTruthy();
  });

  it("writes the keywords file every few seconds while a run's answers keep coming", async () => {
    const file = `${state.value.outDir}/mavikord-keywords.json`;
    await flushWrites();
    writes.length = 0;
    // An answer every half second, for twice the longest wait: the file is written during the run.
    for (let i = 0; i < (2 * KEYWORDS_MOST_MS) / 500; i++) {
      changeKeywords((k) => (k.tags[`/run/${i}.NEF`] = { keywords: ["zebra"] }), { tags: [`/run/${i}.NEF`] });
      await vi.advanceTimersByTimeAsync(500);
    }
    const during = writes.filter((w) => w === file).length;
    expect(during).toBeGreaterThanOrEqual(2);
    expect(Object.keys(JSON.parse(disk.get(file)!).tags).filter((p) => p.startsWith("/run/")).length).toBeGreaterThanOrEqual(6);
    await vi.advanceTimersByTimeAsync(900);
    expect(Object.keys(JSON.parse(disk.get(file)!).tags).filter((p) => p.startsWith("/run/"))).toHaveLength((2 * KEYWORDS_MOST_MS) / 500);
  });

  it("a renamed job is listed under its new name and its latest save in the recent jobs", async () => {
    await vi.advanceTimersByTimeAsync(1100);
    expect(appFiles.recentJobs.value.value.map((e) => e.path)).toContain(jobPath.value);
    await vi.advanceTimersByTimeAsync(120_000);
    state.value = { ...state.value, job: "Dinard, second week" };
    await vi.advanceTimersByTimeAsync(1100);
    expect(name.value).toBe("Dinard, second week");
    const [first] = appFiles.recentJobs.value.value;
    expect(first).toMatchObject({ path: jobPath.value, name: "Dinard, second week" });
    expect(Date.now() - Date.parse(first.savedAt)).toBeLessThan(2000);
  });

  it("Recent jobs gives the time of the job file's latest save, and says when its entry couldn't be updated", async () => {
    await vi.advanceTimersByTimeAsync(1100);
    const savedAt = () => JSON.parse(disk.get(jobPath.value)!).savedAt as string;
    for (const job of ["Dinard, third week", "Dinard, third week, day 2"]) {
      await vi.advanceTimersByTimeAsync(5000);
      state.value = { ...state.value, job };
      await vi.advanceTimersByTimeAsync(1100);
      expect(appFiles.recentJobs.value.value[0]).toEqual({ path: jobPath.value, name: job, savedAt: savedAt() });
    }
    await vi.advanceTimersByTimeAsync(5000);
    state.value = { ...state.value, pins: [] };
    await vi.advanceTimersByTimeAsync(1100);
    expect(appFiles.recentJobs.value.value[0].savedAt).toBe(savedAt());
    // A reload right after an edit: the job file's write is the last thing the page sends, and
    // its answer never comes; the entry goes with it all the same.
    fault.jobWriteUnanswered = true;
    try {
      appSaves.length = 0;
      await vi.advanceTimersByTimeAsync(5000);
      state.value = { ...state.value, job: "Dinard, third week, day 3" };
      await vi.advanceTimersByTimeAsync(1100);
      const sent = appSaves.filter((w) => w.name === "recent-jobs.json").map((w) => JSON.parse(w.contents) as { path: string; name: string; savedAt: string }[]);
      expect(sent.at(-1)?.[0]).toEqual({ path: jobPath.value, name: "Dinard, third week, day 3", savedAt: savedAt() });
    } finally {
      fault.jobWriteUnanswered = false;
    }
    fault.appFile = "No space left on device (os error 28)";
    try {
      state.value = { ...state.value, job: "Dinard, fourth week" };
      await vi.advanceTimersByTimeAsync(1100);
      expect(activityLog.value.at(-1)).toMatchObject({
        text: "Couldn't update this job in Recent jobs: No space left on device (os error 28)", tone: "warn",
      });
    } finally {
      fault.appFile = null;
    }
  });

  it("indexes each file with the place names Credits & places gave it", async () => {
    const job = newJobState();
    job.folders = ["/media/dinard"];
    job.client = "Maison Rance";
    const group = { country: "France", countryCode: "FR", state: "Brittany", city: "Dinard", location: "Pointe du Moulinet" };
    job.placeGroups = { g1: group, g2: { ...group, location: "" } };
    job.photoPlace = { "/media/dinard/1.NEF": "g1", "/media/dinard/2.NEF": "g1", "/media/dinard/3.NEF": "g2" };
    job.namedPlaces = [{ id: "v", name: "Villa Les Roches", lat: 48.64, lon: -2.06, radiusM: 500 }] as never;
    job.pins = [{ id: "p", name: "Harbour steps", lat: 48.633, lon: -2.055, paths: ["/media/dinard/2.NEF"] }];
    disk.set("/jobs/dinard/mavikord-job.json", jobFileText(job, new Date()));
    scanAnswer = async () => [
      { ...still("/media/dinard/1.NEF"), lat: 48.6401, lon: -2.0601 },
      still("/media/dinard/2.NEF"), still("/media/dinard/3.NEF"), still("/media/dinard/4.NEF"),
    ];
    expect(await openJob("/jobs/dinard/mavikord-job.json")).toBe(true);
    indexed.length = 0;
    await vi.advanceTimersByTimeAsync(8100);
    const last = indexed.at(-1)!;
    expect(last).toMatchObject({ jobFile: "/jobs/dinard/mavikord-job.json", client: "Maison Rance" });
    const places = Object.fromEntries(last.files.map((f) => [f.fileName, [f.place, f.estate, f.town, f.country]]));
    expect(places).toEqual({
      // The group's location; the named place around the file's own position.
      "1.NEF": ["Pointe du Moulinet", "Villa Les Roches", "Dinard", "France"],
      // A pin names the file's place before its group does.
      "2.NEF": ["Harbour steps", "", "Dinard", "France"],
      // A group without a location of its own still gives the town and the country.
      "3.NEF": ["", "", "Dinard", "France"],
      "4.NEF": ["", "", "", ""],
    });
  });

  it.each([
    ["only previews", { tags: {}, previews: { "/a.NEF": { raw: "/a.NEF", preview: "/pvk/a.jpg" } }, transcripts: {} }, false],
    ["tag records without keywords", { tags: { "/a.NEF": { keywords: [], caption: "" } }, previews: {}, transcripts: {} }, false],
    ["keywords", { tags: { "/a.NEF": { keywords: ["heron"], caption: "" } }, previews: {}, transcripts: {} }, true],
  ])("says it picked up keywords from a keywords file with %s only when there were some", async (_what, file, said) => {
    const dir = `/pvk-${_what.length}`;
    disk.set(`${dir}/mavikord-keywords.json`, JSON.stringify(file));
    activityLog.value = [];
    state.value = { ...state.value, outDir: dir };
    await vi.advanceTimersByTimeAsync(10);
    expect(activityLog.value.map((l) => l.text).includes("Picked up keywords saved from an earlier session.")).toBe(said);
  });
});
