// @vitest-environment jsdom
// Track files the program was opened with: asked for at start and on every "open-files", kept
// while no job is open, and added to the job that opens next.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { detachedTransport, useTransport, type EventHub } from "../client/transport";
import { openJob, startJob, state, tracks } from "./store";
import { activityLog } from "../shell/activity";
import { resetWaiting } from "../shell/openedFiles";
import { currentToast } from "../shell/toast";

const gpx = (minute: number) =>
  `<?xml version="1.0"?><gpx version="1.1" creator="t"><trk><trkseg>` +
  `<trkpt lat="-1.2" lon="36.8"><time>2026-05-01T10:${String(minute).padStart(2, "0")}:00Z</time></trkpt>` +
  `<trkpt lat="-1.3" lon="36.9"><time>2026-05-01T10:${String(minute + 1).padStart(2, "0")}:00Z</time></trkpt>` +
  `</trkseg></trk></gpx>`;

const disk = new Map<string, string>([
  ["/jobs/a/mavikord-job.json", JSON.stringify({ version: 1, savedAt: "2026-05-01T12:00:00Z", folders: ["/shoot"], tracks: [{ path: "/shoot/own.gpx", kind: "gpx" }] })],
  ["/shoot/own.gpx", gpx(0)],
  ...[1, 2, 3, 4].map((k): [string, string] => [`/shoot/day${k}.gpx`, gpx(k * 5)]),
]);
/** What the program holds for take_opened_files; each call hands it out and empties it. */
let opened: string[] = [];
const calls: string[] = [];
const read: string[] = [];
let hub: EventHub;
let stop: () => void = () => {};

const settle = async () => {
  for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 0));
};
const logged = () => activityLog.value.map((e) => e.text);

beforeAll(() => {
  const base = detachedTransport({ platform: "linux", separator: "/" } as never);
  hub = base.hub as EventHub;
  useTransport({
    ...base,
    invoke: async (command, args) => {
      const a = args as Record<string, unknown>;
      calls.push(command);
      switch (command) {
        case "take_opened_files": return opened.splice(0);
        case "read_text_file": {
          read.push(a.path as string);
          const t = disk.get(a.path as string);
          if (t === undefined) throw "No such file (os error 2)";
          return t;
        }
        case "file_exists": return disk.has(a.path as string);
        default: return null;
      }
    },
  });
});
afterAll(() => stop());
beforeEach(() => {
  activityLog.value = [];
  currentToast.value = null;
});

describe("tracks the program was opened with", () => {
  it("wait while no job is open, then join the job that opens next beside its own tracks", async () => {
    resetWaiting();
    opened = ["/shoot/day1.gpx", "/shoot/day2.gpx"];
    stop = startJob();
    await settle();
    expect(calls.filter((c) => c === "take_opened_files")).toHaveLength(1);
    expect(logged()).toEqual(["2 track files are waiting until a job is open."]);

    // The event's payload is not what counts: the program's list is.
    opened = ["/shoot/day3.gpx"];
    hub.emit("open-files", ["/elsewhere/not-asked-for.gpx"]);
    await settle();
    expect(calls.filter((c) => c === "take_opened_files")).toHaveLength(2);
    expect(logged()).toContain("1 track file is waiting until a job is open.");
    expect(tracks.value).toEqual([]);
    expect(currentToast.value).toBeNull();

    expect(await openJob("/jobs/a/mavikord-job.json")).toBe(true);
    await settle();
    expect(tracks.value.map((t) => t.path)).toEqual(["/shoot/own.gpx", "/shoot/day1.gpx", "/shoot/day2.gpx", "/shoot/day3.gpx"]);
    expect(state.value.tracks.map((t) => t.path)).toEqual(["/shoot/own.gpx", "/shoot/day1.gpx", "/shoot/day2.gpx", "/shoot/day3.gpx"]);
    expect(currentToast.value?.text).toBe("Added 3 track files to this job.");
    expect(read).not.toContain("/elsewhere/not-asked-for.gpx");
  });

  it("join an open job at once; an empty list says nothing", async () => {
    opened = ["/shoot/day4.gpx", "/shoot/day1.gpx"];
    hub.emit("open-files", null);
    await settle();
    expect(tracks.value.map((t) => t.path).slice(-1)).toEqual(["/shoot/day4.gpx"]);
    // A path the job already has is skipped, and the count says so.
    expect(currentToast.value?.text).toBe("Added 1 track file to this job.");
    expect(logged()).toEqual([]);

    currentToast.value = null;
    opened = [];
    hub.emit("open-files", ["/shoot/day2.gpx"]);
    await settle();
    expect(currentToast.value).toBeNull();
    expect(logged()).toEqual([]);
    expect(tracks.value).toHaveLength(5);
  });
});
