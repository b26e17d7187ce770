import { describe, expect, it } from "vitest";
import { emptyKeywords, fieldInfoOf, newWatch, noteAction, placeJob, unionKeywords, watchStep, type PathDeps } from "./folders";
import { pathRules } from "../client/paths";

const posix = pathRules("posix");

function deps(files: Record<string, string>, workDirFails = false): PathDeps {
  return {
    separator: "/",
    baseName: posix.baseName,
    defaultWorkDir: async (name) => {
      if (workDirFails) throw "no Pictures folder";
      return `/home/u/Pictures/Mavikord/${name}`;
    },
    fileExists: async (p) => p in files,
    readTextFile: async (p) => {
      if (!(p in files)) throw "not found";
      return files[p];
    },
  };
}
const jobWith = (folders: string[]) => JSON.stringify({ version: 1, folders });

describe("where a job lives", () => {
  it("saves into the work folder named after the first folder, not into the card", async () => {
    expect(await placeJob(["/media/cards/Day1"], deps({}))).toEqual({
      jobFile: "/home/u/Pictures/Mavikord/Day1/mavikord-job.json",
      workDir: "/home/u/Pictures/Mavikord/Day1",
      previews: "/home/u/Pictures/Mavikord/Day1/previews",
      exports: "/home/u/Pictures/Mavikord/Day1/exports",
    });
  });

  it("takes the first free numbered name when the file there is another job's", async () => {
    const files = {
      "/home/u/Pictures/Mavikord/DCIM/mavikord-job.json": jobWith(["/media/a/DCIM"]),
      "/home/u/Pictures/Mavikord/DCIM 2/mavikord-job.json": "not a job",
    };
    const got = await placeJob(["/media/b/DCIM"], deps(files));
    expect(got.jobFile).toBe("/home/u/Pictures/Mavikord/DCIM 3/mavikord-job.json");
    expect(got.previews).toBe("/home/u/Pictures/Mavikord/DCIM 3/previews");
    const again = await placeJob(["/media/a/DCIM", "/x"], deps(files));
    expect(again.jobFile).toBe("/home/u/Pictures/Mavikord/DCIM/mavikord-job.json");
  });

  it("falls back beside the first folder and takes a previews folder there that has a keywords file", async () => {
    const got = await placeJob(["/media/card"], deps({ "/media/card/Mavikord previews/mavikord-keywords.json": "{}" }, true));
    expect(got).toEqual({
      jobFile: "/media/card/Mavikord exports/mavikord-job.json",
      workDir: "/media/card/Mavikord",
      previews: "/media/card/Mavikord previews",
      exports: "/media/card/Mavikord/exports",
    });
  });
});

describe("watching the folders", () => {
  const sig = (files: number, bytes: number, newest = 1) => ({ files, bytes, newest });

  it("reports only a change seen twice in a row, with the new file count", () => {
    const seq = [sig(10, 100), sig(12, 150), sig(14, 190), sig(14, 190), sig(14, 190)];
    let state = newWatch();
    const reports = seq.map((s) => {
      const r = watchStep(state, s);
      state = r.state;
      return r.report;
    });
    expect(reports).toEqual([null, null, null, 4, null]);
  });

  it("sees a rewrite of the same size through the newest time", () => {
    let state = watchStep(newWatch(), sig(3, 30, 100)).state;
    state = watchStep(state, sig(3, 30, 200)).state;
    expect(watchStep(state, sig(3, 30, 200)).report).toBe(0);
  });

  it("a change that goes back before it settles stays quiet", () => {
    let state = watchStep(newWatch(), sig(1, 1)).state;
    state = watchStep(state, sig(2, 2)).state;
    const back = watchStep(state, sig(1, 1));
    expect(back.report).toBeNull();
    expect(back.state.pending).toBeNull();
  });
});

describe("hand-off notes", () => {
  const inside = posix.isInsideFolder;
  const note = (lines: string[]) => lines.join("\n");
  it.each([
    ["a plain note", note(["format\t1", "destination\t/mnt/ssd/A001", "preset\tDaily"]), false],
    ["BOM and CR LF", "\uFEFFformat\t1\r\ndestination\t/mnt/ssd/A001\r\n", false],
    ["format 2", note(["format\t2", "destination\t/mnt/ssd/A001"]), true],
    ["a { in the destination", note(["format\t1", "destination\t/mnt/ssd/{date}"]), true],
    ["a relative destination", note(["format\t1", "destination\tssd/A001"]), true],
    ["inside a job folder", note(["format\t1", "destination\t/job/cards/A001"]), true],
    ["the job folder itself", note(["format\t1", "destination\t/job/cards"]), true],
  ])("%s", (_, text, skip) => {
    expect(noteAction(text, ["/job/cards"], inside).skip).toBe(skip);
  });
});

describe("the shared keywords file", () => {
  it("keeps what another window wrote and takes this window's own changes", () => {
    const mine = { ...emptyKeywords(), tags: { "/a": { v: "mine" }, "/b": { v: "old" } } };
    const disk = { ...emptyKeywords(), tags: { "/b": { v: "theirs" }, "/c": { v: "theirs" }, "/d": { v: "gone here" } } };
    const out = unionKeywords(mine, disk, { tags: new Set(["/a", "/d"]), previews: new Set(), transcripts: new Set() });
    expect(out.tags).toEqual({ "/a": { v: "mine" }, "/b": { v: "theirs" }, "/c": { v: "theirs" } });
  });
});

describe("the field summary", () => {
  // field_info's answer as the program writes it: its own days, a paired phone's, a member's.
  const answer = JSON.parse(`{"folder":"/home/a/iCloudDrive/iCloud~com~querbalt~mavikord~field/Documents","days":[
    {"day":"2024-05-02","path":"/s/field-phones/0123456789abcdef/Days/2024-05-02.gpx","downloaded":true,"phone":"Anna's Pixel"},
    {"day":"2024-05-01","path":"/f/Days/2024-05-01.gpx","downloaded":false},
    {"day":"2024-05-01","path":"/s/field-shoots/s1/m1/Days/2024-05-01.gpx","downloaded":true,"person":"Bea","shoot":"s1","phone":"Bea"}],
    "phones":[{"id":"0123456789abcdef","name":"","device":"Anna's Pixel","platform":"android","host":"10.0.0.5","port":8777,"pairedAt":1,"synced":2}]}`);

  it("reads the days and names the phones by device", () => {
    const f = fieldInfoOf(answer);
    expect(f.folder).toBe(answer.folder);
    expect(f.phones).toEqual(["Anna's Pixel"]);
    expect(f.days.map((d) => [d.day, d.downloaded, d.person, d.phone])).toEqual([
      ["2024-05-02", true, "", "Anna's Pixel"],
      ["2024-05-01", false, "", ""],
      ["2024-05-01", true, "Bea", "Bea"],
    ]);
  });

  it("takes null, the answer when nothing is held, as no field folder", () => {
    expect(fieldInfoOf(null)).toEqual({ folder: null, phones: [], days: [] });
    expect(fieldInfoOf({ ...answer, folder: null }).folder).toBeNull();
  });
});
