import { describe, expect, it } from "vitest";
import type { HistoryRow, Outcome } from "../../client/answers/offload";
import {
  addSample, cardEstimate, durationText, isWholeVolumePath, ledOf, liveRate, phaseText, remainingSeconds,
  runningSpeed, sizeText, statusText, totalSeconds, waitingSeconds,
} from "./progress";
import { groupedWarnings, safeVerdict, verdictLine } from "./verdict";

describe("sizes and durations", () => {
  it.each<[number, string]>([
    [0, "0 bytes"], [999, "999 bytes"], [1000, "1.0 KB"], [1500, "1.5 KB"], [99_940, "99.9 KB"],
    [99_960, "100 KB"], [100_000, "100 KB"], [999_499, "999 KB"], [1_000_000, "1.0 MB"],
    [64_000_000_000, "64.0 GB"], [256_000_000_000, "256 GB"], [2_500_000_000_000, "2.5 TB"],
    [4_000_000_000_000_000, "4000 TB"],
  ])("%d bytes read %s", (bytes, text) => expect(sizeText(bytes)).toBe(text));

  it.each<[number, string]>([
    [0, "under a minute"], [49.9, "under a minute"], [50, "about 1 min"], [89, "about 1 min"], [91, "about 2 min"],
    [3569, "about 59 min"], [3571, "about 1 h 0 min"], [3900, "about 1 h 5 min"], [3 * 3600 + 40 * 60, "about 3 h 40 min"],
  ])("%d s reads %s", (s, text) => expect(durationText(s)).toBe(text));
});

describe("estimates", () => {
  const GB = 1e9;
  it.each<[string, number, number | null, [number | null, number | null][], boolean, number | null]>([
    ["nothing to copy", 0, 100, [[100, 100]], true, null],
    ["no destination", GB, 100, [], true, null],
    ["a write speed unknown", GB, 100, [[100, 100], [null, 100]], true, null],
    ["slowest write, slowest read-back", GB, null, [[200, 400], [100, 500]], false, 10 + 2.5 + 3],
    ["read-back unknown uses the slowest write", GB, null, [[100, null]], false, 10 + 10 + 3],
    ["a slower card caps the write", GB, 50, [[100, 400]], false, 20 + 2.5 + 3],
    ["full verification re-reads the card", GB, 200, [[400, 500]], true, 5 + 5 + 3],
    ["without full verification the card does not cap the read-back", GB, 200, [[400, 500]], false, 5 + 2 + 3],
  ])("%s", (_, bytes, card, dests, full, seconds) => {
    const got = cardEstimate(bytes, card, dests.map(([w, r]) => ({ writeMbS: w, readBackMbS: r })), full);
    if (seconds === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(seconds, 6);
  });

  it("measures the live rate over the last minute, only across ten seconds or more", () => {
    let samples = [{ atMs: 0, workDone: 0 }];
    samples = addSample(samples, { atMs: 5_000, workDone: 1_000_000 });
    expect(liveRate(samples, 5_000)).toBeNull();
    samples = addSample(samples, { atMs: 10_000, workDone: 2_000_000 });
    expect(liveRate(samples, 10_000)).toBe(100_000);
    // old samples fall out of the minute: 70 s on only the last two count
    samples = addSample(samples, { atMs: 70_000, workDone: 14_000_000 });
    expect(liveRate(samples, 70_000)).toBe((14_000_000 - 2_000_000) / 2 / 60);
    samples = addSample(samples, { atMs: 101_000, workDone: 16_000_000 });
    expect(samples.map((s) => s.atMs)).toEqual([70_000, 101_000]);
  });

  it("works out the time left and the speed of a running card", () => {
    const p = { workDone: 600, workTotal: 1000, doneBytes: 300, totalBytes: 500, workBase: 200 };
    expect(remainingSeconds(p, 10, 999)).toBe(20);
    expect(remainingSeconds(p, null, 100)).toBeCloseTo(40);
    expect(remainingSeconds({ doneBytes: 1 }, 10, 77)).toBe(77);
    expect(remainingSeconds(p, null, null)).toBeNull();
    expect(runningSpeed(p, null, 0, 500)).toBeNull();
    expect(runningSpeed(p, null, 0, 2_000)).toBe(100);
    expect(runningSpeed({ doneBytes: 3000 }, null, 0, 3_000)).toBe(1000);
    expect(runningSpeed(p, 42, 0, 2_000)).toBe(42);
    expect(waitingSeconds(1000, null, 10)).toBe(100);
    expect(waitingSeconds(1000, 5, 10)).toBe(5);
    expect(totalSeconds([1, 2, null])).toBeNull();
    expect(totalSeconds([1, 2, 3])).toBe(6);
  });
});

describe("status texts", () => {
  it.each<[string | undefined, boolean, string]>([
    ["copying", false, "Copying and checking each copy"],
    ["verifying", true, "Reading the copies back from the drives (and the folder again)"],
    ["checking the card", false, "Listing the card again to check nothing on it changed"],
    ["no drive", true, "No drive can take this folder: nothing is being copied"],
    ["rewinding", false, "Rewinding"],
    ["", false, "Starting"],
    [undefined, false, "Starting"],
  ])("phase %j (folder %s) reads %s", (phase, folder, text) => expect(phaseText(phase, folder)).toBe(text));

  const done = (safe: boolean, folder = false, allVerified = false, waitsForWarnings = false) =>
    ({ safe, folder, allVerified, waitsForWarnings });
  it.each<[Parameters<typeof statusText>[0], Parameters<typeof statusText>[1], string, string]>([
    ["waiting", {}, "Waiting", "off"],
    ["waiting", { waitSeconds: 600 }, "Waiting · about 10 min", "off"],
    ["running", { phase: "copying" }, "Copying and checking each copy", "running"],
    ["running", { phase: "copying", stopping: true }, "Stopping…", "running"],
    ["failed", {}, "Failed", "amber"],
    ["stopped", {}, "Not finished", "amber"],
    ["done", { finished: done(true) }, "Safe to format", "green"],
    ["done", { finished: done(false, true, true) }, "Verified on every drive", "green"],
    ["done", { finished: done(false, false, true, true) }, "Verified: read the warnings to mark it Safe", "amber"],
    ["done", { finished: done(false) }, "Not safe to format yet", "amber"],
  ])("%s %j reads %s", (state, opts, text, led) => {
    expect(statusText(state, opts)).toBe(text);
    expect(ledOf(state, opts.finished ?? null)).toBe(led);
  });

  it.each<[string, boolean]>([
    ["E:", true], ["E:\\", true], ["/Volumes/A001", true], ["/Volumes/A001/", true],
    ["E:\\DCIM", false], ["/Volumes/A001/DCIM", false], ["/Volumes/", false], ["/media/u/CARD", false],
  ])("%s is a whole volume: %s", (path, whole) => expect(isWholeVolumePath(path)).toBe(whole));
});

const row = (over: Partial<HistoryRow> = {}): HistoryRow => ({
  id: "o1", started: "2026-12-16T10:00:00Z", finished: "2026-12-16T10:10:00Z", status: "done", source: "/media/CARD/",
  volumeName: "CARD", fingerprint: "f", volumeSerial: null, rollPath: "A001", dests: ["/a/A001", "/b/A001"], files: 2,
  bytes: 10, verifiedEverywhere: 2, safe: true, acknowledged: false, cardLabel: null, evidence: null, notSafeBecause: [],
  error: null, reports: [], speedSummary: [], ...over,
});
const verified = { state: "verified" as const, hash: "h", existing: false };
const outcome = (warnings: string[] = [], second = verified as Outcome["files"][number]["dests"][number]): Outcome => ({
  id: "o1", source: "/media/CARD/", algorithm: "xxh64", fullVerify: true, started: "", finished: "",
  files: [
    { rel: "DCIM/1.JPG", size: 5, sourceHash: "h", sourceVerified: true, dests: [verified, verified] },
    { rel: "DCIM/2.JPG", size: 5, sourceHash: "h", sourceVerified: true, dests: [verified, second] },
  ],
  dests: [
    { path: "/a/A001", volume: { device: "sda", physical: true, network: false, fsType: "ext4" }, stopped: null, mhl: "x", verifiedFiles: 2, cachedReadbacks: 0 },
    { path: "/b/A001", volume: { device: "sdb", physical: true, network: false, fsType: "ext4" }, stopped: null, mhl: "x", verifiedFiles: 2, cachedReadbacks: 0 },
  ],
  links: [], cardChanged: [], cancelled: false, warnings, notes: [], speeds: null,
});

describe("the safe verdict", () => {
  it.each<[string, HistoryRow, Outcome | null, boolean, boolean, boolean, string[]]>([
    ["clean whole card", row(), outcome(), false, true, true, []],
    ["row not safe", row({ safe: false, notSafeBecause: ["Only one drive holds every file."] }), outcome(), false, true, false,
      ["Only one drive holds every file."]],
    ["failed row", row({ status: "failed", safe: true, error: "The card went away." }), outcome(), false, true, false, ["The card went away."]],
    ["failed row without its error", row({ status: "failed", safe: false }), outcome(), false, true, false, ["The offload failed."]],
    ["no outcome", row(), null, false, true, false, ["There's no record of the result."]],
    ["unread warnings", row(), outcome(["w1", "w2"]), false, true, false, ["2 warnings not yet read and acknowledged."]],
    ["warnings ticked here", row(), outcome(["w1"]), true, true, true, []],
    ["warnings acknowledged in the row", row({ acknowledged: true }), outcome(["w1"]), false, true, true, []],
    ["a folder is never safe", row(), outcome(), false, false, false, []],
    ["a stopped row that says safe is not", row({ status: "stopped" }), outcome(), false, true, false, []],
  ])("%s", (_, r, o, ticked, whole, safe, reasons) => {
    const v = safeVerdict(r, o, ticked, whole);
    expect(v.safe).toBe(safe);
    expect(v.reasons).toEqual(reasons);
  });

  it("names the drives holding every file in its one line", () => {
    const v = safeVerdict(row(), outcome(), false, true);
    expect(verdictLine(v, "this computer")).toBe(
      "Safe to format. Every file is verified on 2 separate drives, with an ASC MHL record on each. Format it in the camera, not on this computer.");
    const partly = safeVerdict(row({ safe: false }), outcome([], { state: "failed", reason: "x" }), false, true);
    expect(partly.verifiedDrives).toEqual(["/a/A001"]);
    expect(verdictLine(partly, "this computer")).toBe("Not safe to format yet.");
    expect(verdictLine(safeVerdict(row(), outcome(), false, false), "x")).toBe("A folder, not a card: verified copies only.");
  });

  it("gathers files gone from a drive per drive", () => {
    const gone = (f: string, d: string) => `${f} was verified on ${d} before but isn't there now; copying again.`;
    expect(groupedWarnings(["first", gone("a", "X"), gone("b", "Y"), gone("c", "X"), gone("d", "X"), gone("e", "X"), "last"])).toEqual([
      "first",
      "4 files were verified on X before but weren't there any more, so they were copied again (a, c, d, …). If you didn't delete them, check that drive.",
      "b was verified on Y before but isn't there now; it was copied again.",
      "last",
    ]);
  });

  it("never says a copy changed on a drive since it was verified was copied again", () => {
    const changed = (f: string, d: string) => `${f} was verified on ${d} before but has changed there since; it was left as it is, not copied again.`;
    const gone = (f: string, d: string) => `${f} was verified on ${d} before but isn't there now; copying again.`;
    const shown = groupedWarnings([changed("DCIM/1.JPG", "X"), gone("a", "X"), changed("b", "Y"), changed("c", "Y")]);
    expect(shown).toEqual([
      "DCIM/1.JPG was verified on X before but has changed there since; it was left as it is, not copied again.",
      "a was verified on X before but isn't there now; it was copied again.",
      "2 files were verified on Y before but have changed there since, so they were left as they are, not copied again (b, c). Move them aside on that drive, then Resume.",
    ]);
  });

  it("never tells the user to move aside masters Mavikord wrote keywords into", () => {
    const written = (f: string, d: string) =>
      `${f} was verified on ${d} before and Mavikord has written keywords, positions or credits into it since; it was left as it is.`;
    expect(groupedWarnings([written("DCIM/1.JPG", "X"), written("DCIM/2.JPG", "X"), written("DCIM/3.JPG", "Y")])).toEqual([
      "2 files were verified on X before and Mavikord has written keywords, positions or credits into them since, so they were left as they are (DCIM/1.JPG, DCIM/2.JPG). Their untouched copies beside them are what is compared with the card.",
      written("DCIM/3.JPG", "Y"),
    ]);
  });
});
