// The verdict's reading of the program's outcome: the kinds it sends beside its sentences, and
// the "verified before" warnings held by the table of cases the program's test reads too
// (tests/offload_runs/warning_cases_test.cpp).
import { describe, expect, it } from "vitest";
import type { DestState, HistoryRow, Outcome } from "../../client/answers/offload";
import cases from "./warnings.cases.json";
import { OFFLOAD_TEXTS as T } from "./texts";
import {
  cachedWarningsByDrive, fullyVerifiedDrives, heldByUntouchedCopies, safeVerdict, speedLine, verdictLine, verifiedBeforeOf,
} from "./verdict";

const row: HistoryRow = {
  id: "o1", started: "2026-12-16T10:00:00Z", finished: "2026-12-16T10:10:00Z", status: "done", source: "/run/media/u/CARD",
  volumeName: "CARD", fingerprint: "f", volumeSerial: null, rollPath: "A001", dests: ["/a/A001", "/b/A001"], files: 2,
  bytes: 10, verifiedEverywhere: 1, safe: true, acknowledged: false, cardLabel: null, evidence: null, notSafeBecause: [],
  error: null, reports: [], speedSummary: [],
};
const verified: DestState = { state: "verified", hash: "h", existing: false };
const outcome = (second: DestState): Outcome => ({
  id: "o1", source: "/run/media/u/CARD", algorithm: "xxh64", fullVerify: false, started: "", finished: "",
  files: [
    { rel: "DCIM/1.JPG", size: 5, sourceHash: "h", sourceVerified: false, dests: [verified, verified] },
    { rel: "DCIM/2.JPG", size: 5, sourceHash: "h", sourceVerified: false, dests: [second, verified] },
  ],
  dests: ["/a/A001", "/b/A001"].map((path, i) => ({
    path, volume: { device: `sd${"ab"[i]}`, physical: true, network: false, fsType: "ext4" }, stopped: null, mhl: "x", verifiedFiles: 2,
    cachedReadbacks: 0,
  })),
  links: [], cardChanged: [], cancelled: false, warnings: [], notes: [], speeds: null,
});

describe("the program's warnings the page reads back", () => {
  it.each(cases.cases as [string, string, string, string][])("%s: %s on %s", (kind, file, drive, text) =>
    expect(verifiedBeforeOf(text)).toEqual({ kind, file, drive }));

  it.each(cases.cachedReadBacks as [string, number, string][])("the cached read-backs of %s stand beside it", (path, n, text) => {
    const o = outcome(verified);
    o.dests[1] = { ...o.dests[1], path, cachedReadbacks: n };
    o.warnings = ["another warning", text];
    expect(cachedWarningsByDrive(o)).toEqual([null, text]);
  });

  it.each(cases.speedLines as [number, unknown, string[], string][])("of the speed notes of a card read at %s MB/s the row shows its slowest link, or the last", (_, __, notes, shown) =>
    expect(speedLine(notes)).toBe(shown));

  it("takes no other warning for one", () => {
    expect(verifiedBeforeOf("/a: 2 read-backs went through this computer's cache")).toBeNull();
  });
});

describe("an offload without an outcome", () => {
  const crashed = "Mavikord stopped before this offload finished. It can be resumed.";
  it.each<[string, Partial<HistoryRow>, string[]]>([
    ["a finished one has no record of its result", {}, ["There's no record of the result."]],
    ["a failed one has its error and no record", { status: "failed", safe: false, error: "The card was unreadable." }, ["The card was unreadable.", "There's no record of the result."]],
    ["a stopped one is still to be resumed from its journal", { status: "stopped", safe: false, notSafeBecause: [crashed] }, [crashed]],
  ])("%s", (_, over, reasons) => {
    const v = safeVerdict({ ...row, ...over }, null, false, true);
    expect(v.reasons).toEqual(reasons);
    expect(v.safe).toBe(false);
  });
});

describe("a copy Mavikord wrote into since", () => {
  it("counts as the card's file on its drive by its kind, not its words", () => {
    const reason = "Mavikord wrote keywords, positions or credits into this copy after offloading it; …";
    const kept = outcome({ state: "failed", reason, kind: "writtenIntoSinceCopied" });
    expect(fullyVerifiedDrives(kept)).toEqual(["/a/A001", "/b/A001"]);
    expect(verdictLine(safeVerdict(row, kept, false, true), "this computer")).toContain("verified on 2 separate drives");
    expect(fullyVerifiedDrives(outcome({ state: "failed", reason }))).toEqual(["/b/A001"]);
    expect(fullyVerifiedDrives(outcome({ state: "failed", reason, kind: "readBack" }))).toEqual(["/b/A001"]);
  });
  // Under a kept Safe to format the row says why: which files are held by their untouched copies.
  it("is named under the verdict as held by the untouched copy beside it", () => {
    const kept = outcome({ state: "failed", reason: "any words", kind: "writtenIntoSinceCopied" });
    expect(heldByUntouchedCopies(kept)).toEqual(["DCIM/2.JPG"]);
    expect(heldByUntouchedCopies(outcome({ state: "failed", reason: "any words" }))).toEqual([]);
    expect(heldByUntouchedCopies(null)).toEqual([]);
    expect(T.heldByUntouched(["DCIM/2.JPG"], false)).toBe(
      "Mavikord wrote keywords, positions or credits into 1 file after offloading it (DCIM/2.JPG): the untouched copy it "
      + "kept beside it was read back and matches the card.");
    expect(T.heldByUntouched(["a", "b", "c", "d", "e"], true)).toBe(
      "Mavikord wrote keywords, positions or credits into 5 files after offloading them (a, b, c, and 2 more): the "
      + "untouched copies it kept beside them were read back and match the folder.");
  });
});
