// The wrap report's card rows: one time form in a row, counted right.
import { describe, expect, it } from "vitest";
import type { HistoryRow } from "../../../client/answers/offload";
import type { CardBoardRow } from "../../../crew/cards/board";
import { wrapCards } from "./sheets";

const hist = (over: Partial<HistoryRow>): HistoryRow => ({
  id: "h", started: "2026-12-10T09:00:00Z", finished: "2026-12-10T10:00:00Z", status: "done", source: "/media/A001", volumeName: "A001",
  fingerprint: "f", volumeSerial: null, rollPath: "/mnt/r/A001", dests: ["/mnt/r"], files: 12, bytes: 1, verifiedEverywhere: 12, safe: true,
  acknowledged: false, cardLabel: null, evidence: null, notSafeBecause: [], error: null, reports: [], speedSummary: [], ...over,
} as HistoryRow);
const card: CardBoardRow = {
  id: "c", label: "A001", camera: "", state: "formatted", who: "Ada", person: "Ada", t: Date.parse("2026-12-10T18:00:00Z"),
  since: Date.parse("2026-12-10T08:00:00Z"), note: "", steps: 3,
};

describe("the wrap report's card log", () => {
  it("writes the offload's finish as the report's other times, and one file as one", () => {
    const [row] = wrapCards([card], [hist({ files: 1, verifiedEverywhere: 1 })]);
    expect(row.verified).toBe("/mnt/r/A001 (2026-12-10 10:00 UTC), 1 file");
    expect(wrapCards([card], [hist({})])[0].verified).toBe("/mnt/r/A001 (2026-12-10 10:00 UTC), 12 files");
  });
});
