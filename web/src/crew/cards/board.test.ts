import { describe, expect, it } from "vitest";
import type { HistoryRow } from "../../client/answers/offload";
import { cardBoard, hereCell, normaliseLabel, rowForVolume, sameLabel, shownOnBoard, verifiedHere, wrapVerifiedText, type CardBoardRow } from "./board";
import { recentDays } from "./days";

const T = (iso: string) => Date.parse(iso);
const hist = (over: Partial<HistoryRow>): HistoryRow => ({
  id: "h", started: "2026-12-10T09:00:00Z", finished: "2026-12-10T10:00:00Z", status: "done", source: "/media/A001", volumeName: "A001",
  fingerprint: "f", volumeSerial: null, rollPath: "/mnt/r/A001", dests: ["/mnt/r"], files: 12, bytes: 1, verifiedEverywhere: 12, safe: true,
  acknowledged: false, cardLabel: null, evidence: null, notSafeBecause: [], error: null, reports: [], speedSummary: [], ...over,
} as HistoryRow);
const row = (over: Partial<CardBoardRow>): CardBoardRow => ({
  id: "c", label: "A001", camera: "", state: "formatted", who: "Ada", person: "Ada", t: T("2026-12-10T18:00:00Z"), since: T("2026-12-10T08:00:00Z"),
  note: "", steps: 3, ...over,
});

describe("card labels", () => {
  it.each([
    ["A001.RDM", "A001", true], ["a-001", "A001", true], ["Карта 1", "КАРТА1", true], ["ＡＢ１", "AB1", true],
    ["—", "", false], ["—", "Карта", false], ["", "", false], ["A001", "A002", false],
  ])("%s against %s", (a, b, same) => expect(sameLabel(a, b)).toBe(same));

  it("keeps letters of any script", () => expect(normaliseLabel("Карта-7.mov")).toBe("КАРТА7"));
});

describe("card board", () => {
  it("merges entries per card, newest state wins, first entry stays as since, newest first", () => {
    const rows = cardBoard([
      { person: "Ada", custody: [{ id: "1", label: "A001", state: "inCamera", t: 1, camera: "A", who: "Ada" }, { id: "2", label: "B001", state: "full", t: 5 }] },
      { person: "Bo", custody: [{ id: "1", label: "A001", state: "withDIT", t: 3, who: "Bo" }, { id: "1", label: "A001", state: "full", t: 2 }] },
    ]);
    expect(rows.map((r) => [r.id, r.state, r.camera, r.who, r.person, r.since, r.t, r.steps])).toEqual([
      ["2", "full", "", "", "Ada", 5, 5, 1], ["1", "withDIT", "A", "Bo", "Bo", 1, 3, 3],
    ]);
    expect(shownOnBoard([row({ t: 0 }), row({ state: "full", t: 0 })], 3 * 86_400_000).map((r) => r.state)).toEqual(["full"]);
    expect(rowForVolume(rows, "B001.RDM")?.id).toBe("2");
  });

  it("finds the verified copy here: done, every file verified, not before the card's first entry, label matched, safe preferred", () => {
    const r = row({});
    expect(verifiedHere(r, [hist({ id: "unsafe", safe: false }), hist({ id: "safe" })])?.id).toBe("safe");
    expect(verifiedHere(r, [hist({ id: "unsafe", safe: false })])?.id).toBe("unsafe");
    for (const miss of [{ status: "failed" as const }, { verifiedEverywhere: 11 }, { files: 0, verifiedEverywhere: 0 },
      { finished: "2026-12-10T07:59:00Z" }, { volumeName: "A002" }, { cardLabel: "B001" }]) {
      expect(verifiedHere(r, [hist(miss)])).toBeNull();
    }
    expect(verifiedHere(r, [hist({ volumeName: "X", cardLabel: "a001" })])).not.toBeNull();
    // A card nobody copied, labelled with nothing comparable, is never "verified".
    expect(verifiedHere(row({ label: "—" }), [hist({ volumeName: "Карта", cardLabel: null })])).toBeNull();
    expect(hereCell(row({ label: "—" }), [hist({ volumeName: "—" })])).toEqual({ text: "Formatted, never verified on this computer", bad: true });
  });

  it("words the Here and Verified here cells", () => {
    const e = { cameraModel: "V-RAPTOR", cameraSerial: "123" };
    expect(hereCell(row({}), [hist({ evidence: e })])).toEqual({ text: "Verified: /mnt/r/A001", detail: "V-RAPTOR · serial 123 · 12 files" });
    expect(hereCell(row({}), [hist({ safe: false })])).toEqual({ text: "Copied, not Safe" });
    expect(hereCell(row({ state: "full" }), [])).toEqual({ text: "—" });
    expect(wrapVerifiedText(row({}), [hist({ evidence: e })], (iso) => iso.slice(0, 10))).toBe("/mnt/r/A001 (2026-12-10), V-RAPTOR serial 123, 12 files");
    expect(wrapVerifiedText(row({}), [hist({ safe: false })], String)).toBe("");
  });

  it("considers the downloaded days of the last 31 and counts those still in the cloud", () => {
    const now = T("2026-12-31T12:00:00Z");
    const info = { folder: "/f", phones: [], days: [
      { day: "2026-11-30", path: "a", downloaded: true }, { day: "2026-12-01", path: "b", downloaded: true },
      { day: "2026-12-31", path: "c", downloaded: false }, { day: "2027-01-01", path: "d", downloaded: true },
    ] };
    expect(recentDays(info, now)).toEqual({ days: [info.days[1]], notDownloaded: 1 });
  });
});
