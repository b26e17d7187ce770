// @vitest-environment jsdom
// The background run and "Make previews" against a fake program: batches of 25 one at a time,
// going on the moment a busy task ends, failures kept and not sent again, the running batch's
// files never sent twice, clips' frames by their length.
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { busyTask } from "../../shell/activity";
import { readingFiles } from "../../shell/jobState";
import { freshJob, installFakeProgram, program, still } from "../write/fakeProgram";
import { clipOf } from "../records";
import { change, clips, keywords, scanFolders } from "../store";
import { keepPreviewsMade, makePreviews, previewFailures } from "./run";

beforeAll(installFakeProgram);
let stop: (() => void) | null = null;
afterEach(() => {
  stop?.();
  stop = null;
  vi.useRealTimers();
});

const stills = (n: number) => Array.from({ length: n }, (_, i) => still(`/media/card/P${String(i).padStart(3, "0")}.ARW`));
const row = (raw: string) => ({ raw, result: { raw, preview: `/job/previews/${raw.split("/").pop()}.jpg`, method: "embedded", width: 2048, height: 1365 }, error: null });

function start(files: ReturnType<typeof stills>) {
  freshJob(files);
  previewFailures.value = {};
  readingFiles.value = false;
  change((s) => void (s.outDir = "/job/previews"));
}

describe("previews in the background", () => {
  it("sends every still once, 25 at a time and one batch at a time, recording failures", async () => {
    start(stills(60));
    let open = 0;
    let most = 0;
    program.answers.extract_previews = async (a) => {
      open++;
      most = Math.max(most, open);
      await new Promise((r) => setTimeout(r, 5));
      open--;
      const raws = a.raws as string[];
      return raws.map((r, i) => (i === 0 ? { raw: r, result: null, error: "" } : row(r)));
    };
    stop = keepPreviewsMade();
    await vi.waitFor(() => expect(program.callsOf("extract_previews")).toHaveLength(3));
    await new Promise((r) => setTimeout(r, 30));
    const sent = program.callsOf("extract_previews").map((a) => a.raws as string[]);
    expect(sent.map((b) => b.length)).toEqual([25, 25, 10]);
    expect(new Set(sent.flat()).size).toBe(60);
    expect(most).toBe(1);
    expect(Object.keys(keywords.value.previews)).toHaveLength(57);
    expect(previewFailures.value["/media/card/P000.ARW"]).toBe("No preview was made.");
    expect(program.callsOf("extract_previews")).toHaveLength(3);
  });

  it("waits while a task holds the window and goes on the moment it ends", async () => {
    start(stills(2));
    busyTask.value = { label: "Writing keywords", stop: false };
    program.answers.extract_previews = (a) => (a.raws as string[]).map(row);
    vi.useFakeTimers();
    stop = keepPreviewsMade();
    await vi.advanceTimersByTimeAsync(2500);
    expect(program.callsOf("extract_previews")).toHaveLength(0);
    busyTask.value = null;
    await vi.advanceTimersByTimeAsync(10);
    expect(program.callsOf("extract_previews")).toHaveLength(1);
  });
});

describe("Make previews", () => {
  it("leaves the running batch's files alone and makes clips' frames by their length", async () => {
    start(stills(30));
    clips.value = [
      clipOf({ path: "/media/card/C1.MP4", fileName: "C1.MP4", make: "", model: "", serial: "", captured: null, lat: null, lon: null, durationSec: 10 }),
      clipOf({ path: "/media/card/C2.MP4", fileName: "C2.MP4", make: "", model: "", serial: "", captured: null, lat: null, lon: null, durationSec: 95 }),
    ];
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    program.answers.extract_previews = async (a) => {
      if (program.callsOf("extract_previews").length === 1) await held;
      return (a.raws as string[]).map(row);
    };
    program.answers.extract_frames = (a) => Array.from({ length: a.count as number }, (_, i) => `/job/previews/${String(a.clip).split("/").pop()}-${i}.jpg`);
    stop = keepPreviewsMade();
    await vi.waitFor(() => expect(program.callsOf("extract_previews")).toHaveLength(1));
    const making = makePreviews();
    await new Promise((r) => setTimeout(r, 20));
    release();
    const counts = await making;
    const batches = program.callsOf("extract_previews").map((a) => a.raws as string[]);
    expect(new Set(batches.flat()).size).toBe(batches.flat().length);
    expect(program.callsOf("extract_frames").map((a) => [a.clip, a.count, a.durationSec])).toEqual([
      ["/media/card/C1.MP4", 3, 10],
      ["/media/card/C2.MP4", 5, 95],
    ]);
    expect(keywords.value.previews["/media/card/C2.MP4"]).toMatchObject({ method: "frames", perMin: 3, width: 0, height: 0, preview: "/job/previews/C2.MP4-0.jpg" });
    expect(counts?.failed).toBe(0);
  });
});

describe("Make previews while the folders are read", () => {
  it("waits for the clip scan, so a clip still being read is not left out", async () => {
    start([]);
    const clip = { path: "/media/card/C1.MP4", fileName: "C1.MP4", make: "", model: "", serial: "", captured: null, lat: null, lon: null, durationSec: 10 };
    let releaseClips!: () => void;
    const clipsRead = new Promise<void>((r) => (releaseClips = r));
    program.answers.scan_raws = () => [still("/media/card/P1.ARW")];
    program.answers.scan_videos = async () => {
      await clipsRead;
      return [clip];
    };
    program.answers.extract_previews = (a) => (a.raws as string[]).map(row);
    program.answers.extract_frames = (a) => Array.from({ length: a.count as number }, (_, i) => `/job/previews/C1.MP4-${i}.jpg`);
    const scan = scanFolders(["/media/card"], true);
    await vi.waitFor(() => expect(program.callsOf("scan_raws")).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 20));
    // The stills are in; the clip is not yet, so the files are still being read.
    expect(readingFiles.value).toBe(true);
    const making = makePreviews();
    await new Promise((r) => setTimeout(r, 50));
    releaseClips();
    await scan;
    const counts = await making;
    expect(program.callsOf("extract_frames").map((a) => a.clip)).toEqual(["/media/card/C1.MP4"]);
    expect(counts?.ready).toBe(2);
    expect(readingFiles.value).toBe(false);
  });
});

describe("quick pictures", () => {
  it("go to a folder of their own, so a job's preview of the same name is never overwritten", async () => {
    start(stills(1));
    const { quickPictures } = await import("../places/step");
    program.answers.extract_previews = (a) => (a.raws as string[]).map(row);
    program.answers.extract_frames = () => ["/x.jpg"];
    quickPictures.reset();
    quickPictures.want([{ path: "/media/card/P000.ARW", clip: false }, { path: "/media/card/C.MP4", clip: true, durationSec: 30 }]);
    await quickPictures.idle();
    expect(program.callsOf("extract_previews").map((a) => a.outDir)).toEqual(["/job/previews/quick pictures"]);
    expect(program.callsOf("extract_frames").map((a) => [a.outDir, a.count, a.maxPx])).toEqual([["/job/previews/quick pictures", 1, 480]]);
    expect(keywords.value.previews).toEqual({});
  });
});
