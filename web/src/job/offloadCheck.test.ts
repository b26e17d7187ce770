// @vitest-environment jsdom
// The job's check against the offload's hash lists, through a scan of a program that answers
// from a table: the program's own writes are told apart from files changed some other way.
import { beforeAll, describe, expect, it } from "vitest";
import type { MhlRecord } from "../client/answers/offload";
import { offloadBadge } from "./offloadCheck";
import { keywords, scanFolders, state } from "./store";
import { freshJob, installFakeProgram, logged, program, still } from "./write/fakeProgram";

beforeAll(installFakeProgram);

const row = (name: string, sizeMatches: boolean | null, exists = true): MhlRecord => ({
  path: `/media/card/${name}`, size: 100, algorithm: "xxh64", hash: "ab", hashedAt: null, tool: "Mavikord",
  mhlFile: "/media/card/ascmhl/0001.mhl", exists, sizeMatches,
});

/** Scans a job whose offload listed `rows`; answers the offload line of the activity log. */
async function checkLine(rows: MhlRecord[]): Promise<string> {
  program.answers.read_offload_records = () => rows;
  await scanFolders();
  await new Promise((r) => setTimeout(r, 0));
  const lines = logged().filter((l) => l.includes("Offload checksum records"));
  expect(lines).toHaveLength(1);
  return lines[0];
}

describe("the check against the offload records", () => {
  it("counts files Mavikord wrote into apart from files changed by something else", async () => {
    freshJob([
      still("/media/card/GPS.JPG", { hasBackup: true }),
      still("/media/card/KEY.JPG"),
      still("/media/card/RAW.IIQ"),
      still("/media/card/OTHER.JPG"),
      still("/media/card/SAME.JPG"),
    ], { "/media/card/KEY.JPG": { keywords: ["lion"], caption: "", written: true } });
    state.value = { ...state.value, gpsSaved: ["/media/card/RAW.IIQ"] };
    const line = await checkLine([
      row("GPS.JPG", false), row("KEY.JPG", false), row("RAW.xmp", false), row("OTHER.JPG", false),
      row("SAME.JPG", true), row("GONE.JPG", false, false), row("ODD.JPG", null),
    ]);
    expect(line).toBe(
      "warn: Offload checksum records from Mavikord: 7 files listed, 1 here at the size recorded, " +
        "3 changed by Mavikord when it saved positions, keywords or credits (GPS.JPG, KEY.JPG, RAW.xmp), " +
        "1 a different size (OTHER.JPG), 1 not found (GONE.JPG).",
    );
  });

  it("is no warning when only Mavikord's own writes changed the files", async () => {
    freshJob([still("/media/card/A.JPG"), still("/media/card/B.JPG", { hasBackup: true })]);
    keywords.value = { ...keywords.value, tags: { "/media/card/A.JPG": { keywords: [], caption: "", ratingSaved: 3 } } };
    const line = await checkLine([row("A.JPG", false), row("B.JPG", false)]);
    expect(line).toBe(
      "info: Offload checksum records from Mavikord: 2 files listed, 0 here at the size recorded, " +
        "2 changed by Mavikord when it saved positions, keywords or credits (A.JPG, B.JPG).",
    );
  });

  it("gives each card the badge its record earns", () => {
    const own = { backedUp: new Set<string>(), written: new Set(["/media/card/OURS.JPG"]) };
    const at = (name: string, sizeMatches: boolean | null, over: Partial<MhlRecord> = {}) => offloadBadge({ ...row(name, sizeMatches), ...over }, own);
    expect(at("SAME.JPG", true, { hashedAt: "2026-10-02T09:14:55+02:00" })).toEqual({
      text: "✓ offloaded", tone: "ok",
      title: "Mavikord: xxh64 ab, hashed 2026-10-02 09:14. The file is here at the size recorded at offload (Mavikord doesn't re-hash it).",
    });
    expect(at("OTHER.JPG", false, { tool: "" })).toEqual({
      text: "⚠ differs from offload", tone: "warn",
      title: "Offload record: xxh64 ab. The file is now a different size from the one recorded at offload.",
    });
    // A size the program's own save moved keeps the tick and says why.
    expect(at("OURS.JPG", false)).toMatchObject({ text: "✓ offloaded", tone: "ok", title: expect.stringContaining("changed by Mavikord when it saved") });
    expect([at("ODD.JPG", null), offloadBadge({ ...row("GONE.JPG", false, false) }, own), offloadBadge(undefined, own)]).toEqual([null, null, null]);
  });

  it("never calls a file whose newest hash list failed its verification offloaded", async () => {
    const failure = "The hash list 0002_A002R2EC_2020-01-17_143000.mhl (generation 2) records that this file failed its verification.";
    const own = { backedUp: new Set<string>(), written: new Set<string>() };
    expect(offloadBadge({ ...row("Sidecar.txt", true), failure }, own)).toEqual({
      text: "⚠ failed verification", tone: "warn", title: `Mavikord: xxh64 ab. ${failure}`,
    });
    freshJob([still("/media/card/Sidecar.txt"), still("/media/card/SAME.JPG")]);
    const line = await checkLine([{ ...row("Sidecar.txt", true), failure }, row("SAME.JPG", true)]);
    expect(line).toBe(
      "warn: Offload checksum records from Mavikord: 2 files listed, 1 here at the size recorded, 1 failed verification (Sidecar.txt).",
    );
  });
});
