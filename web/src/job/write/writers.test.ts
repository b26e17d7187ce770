// @vitest-environment jsdom
// Save positions and Save credits and places go through the same preparation as Save keywords:
// the page's raw question with its makers, the room for the backups, the write check and the
// sidecars, against a program that answers from a table.
import { beforeAll, describe, expect, it } from "vitest";
import { saveDeps } from "../location/state";
import { creditFailures, loadPlacesFiles, saveCreditsAndPlaces, setCredit } from "../places/step";
import { state } from "../store";
import { freshJob, installFakeProgram, logged, program, still } from "./fakeProgram";
import { PREPARE_TEXTS } from "./prepare";
import { runPreviewBatch } from "./previews";

beforeAll(installFakeProgram);

const okRun = (items: unknown[]) => ({ ok: true, updated: items.length, stdout: "", stderr: "", failed: [] });
const RAW = "/media/card/A.ARW";
const JPG = "/media/card/B.JPG";

describe("Save positions' preparation", () => {
  it("asks the page's raw question with the maker's program, and a consent is logged and kept", async () => {
    freshJob([still(RAW)]);
    program.button = PREPARE_TEXTS.writeRaws;
    const prep = saveDeps().prep;
    expect(await prep.confirmRawWrite([RAW])).toBe(true);
    expect(program.asked.map((q) => q.title)).toEqual(["Write into 1 raw file?"]);
    expect(program.asked[0].lines).toContain(PREPARE_TEXTS.tested({ maker: "Sony", program: "Sony Imaging Edge", tested: true }));
    expect(program.confirmed).toEqual([]);
    expect(logged()).toContain("warn: Writing into 1 raw file, chosen after the warning about Sony Imaging Edge.");
    expect(await prep.confirmRawWrite(["/media/card/C.ARW"])).toBe(true);
    expect(program.asked).toHaveLength(1);
  });
});

describe("Save credits and places' preparation", () => {
  async function creditsJob() {
    freshJob([still(RAW), still(JPG)]);
    await loadPlacesFiles();
    setCredit("creator", "Ana");
    creditFailures.value = [];
    program.answers.write_tags = (a) => okRun(a.items as unknown[]);
  }

  it("stops at the raw question's Cancel and at the low-space question, writing nothing", async () => {
    await creditsJob();
    program.button = PREPARE_TEXTS.cancel;
    expect(await saveCreditsAndPlaces()).toMatchObject({ written: 0 });
    expect(program.asked.map((q) => q.title)).toEqual(["Write into 1 raw file?"]);
    program.button = PREPARE_TEXTS.writeRaws;
    program.answers.space_check = () => [{ volume: "/media/card", needed: 3e9, free: 1e9 }];
    expect(await saveCreditsAndPlaces()).toMatchObject({ written: 0 });
    expect(program.callsOf("space_check")).toEqual([{ files: [RAW, JPG] }]);
    expect(program.asked.map((q) => q.title)).toEqual(["Write into 1 raw file?", "Write into 1 raw file?", "Low disk space"]);
    expect(program.callsOf("write_tags")).toEqual([]);
  });

  it("choosing sidecars writes the raw's sidecar, leaves out what can't be written and lists it", async () => {
    await creditsJob();
    program.button = PREPARE_TEXTS.useSidecars;
    program.answers.write_check = () => [{ path: JPG, message: "Read-only file system (os error 30)" }];
    program.answers.ensure_still_sidecars = (a) => ({
      sidecars: Object.fromEntries((a.paths as string[]).map((p) => [p, p.replace(/\.ARW$/, ".xmp")])),
      prepared: (a.paths as string[]).length,
      failed: [],
    });
    expect(await saveCreditsAndPlaces()).toMatchObject({ written: 1, failed: 1 });
    expect(state.value.stillWrite).toBe("sidecar");
    expect(program.callsOf("ensure_still_sidecars")).toEqual([{ paths: [RAW] }]);
    expect(program.callsOf("write_tags").flatMap((a) => (a.items as { path: string }[]).map((i) => i.path))).toEqual(["/media/card/A.xmp"]);
    expect(creditFailures.value).toEqual([{ path: JPG, message: "Read-only file system (os error 30)" }]);
    expect(logged()).toContain("warn: 1 file can't be saved into: Read-only file system (os error 30).");
  });
});

describe("Save positions and the background previews", () => {
  it("waits for the running preview batch before writing", async () => {
    let end!: () => void;
    const batch = runPreviewBatch(() => new Promise<void>((r) => (end = r)));
    await new Promise((r) => setTimeout(r, 0));
    let waited = false;
    const idle = saveDeps().previewsIdle().then(() => void (waited = true));
    await new Promise((r) => setTimeout(r, 20));
    expect(waited).toBe(false);
    end();
    await batch;
    await idle;
    expect(waited).toBe(true);
  });
});
