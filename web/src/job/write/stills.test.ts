// @vitest-environment jsdom
// The Deliver step's stills choice and the sidecars written for every raw on request.
import { beforeAll, describe, expect, it } from "vitest";
import { state } from "../store";
import { freshJob, installFakeProgram, logged, program, still } from "./fakeProgram";
import { setStillWrite } from "./prepare";
import { rawsNeedingSidecars, writeSidecarsForRaws } from "./stills";

beforeAll(installFakeProgram);

describe("the stills block", () => {
  it("writes sidecars for raws only, 100 at a time, and says when fewer were written", async () => {
    const raws = Array.from({ length: 250 }, (_, i) => still(`/s/R${String(i).padStart(3, "0")}.ARW`));
    freshJob([...raws, still("/s/J.JPG"), still("/s/D.DNG"), still("/s/T.tif"), still("/s/H.HEIC")]);
    expect(rawsNeedingSidecars()).toHaveLength(250);
    program.answers.write_still_sidecars = (a) => ({
      ok: true, updated: (a.paths as string[]).length - ((a.paths as string[]).includes("/s/R120.ARW") ? 1 : 0),
      stdout: "", stderr: (a.paths as string[]).includes("/s/R120.ARW") ? "Warning: R120.ARW is odd" : "", failed: [],
    });
    expect(await writeSidecarsForRaws()).toBe(249);
    expect(program.callsOf("write_still_sidecars").map((a) => (a.paths as string[]).length)).toEqual([100, 100, 50]);
    expect(logged()).toEqual(["warn: Warning: R120.ARW is odd", "warn: 249 of 250 XMP sidecars written or updated beside the raw files."]);
  });

  it.each([
    ["inside", "sidecar", true, [true]],
    ["sidecar", "inside", false, [false]],
    ["inside", "inside", true, []],
  ] as const)("from %s to %s: consent cleared when back to the files, stills read again as the mode says", async (from, to, consent, scans) => {
    freshJob([still("/s/R.ARW")]);
    state.value = { ...state.value, stillWrite: from, rawWriteOk: true };
    await setStillWrite(to);
    expect(state.value.stillWrite).toBe(to);
    expect(state.value.rawWriteOk).toBe(consent);
    expect(program.callsOf("scan_raws").map((a) => a.sidecars)).toEqual(scans);
  });
});
