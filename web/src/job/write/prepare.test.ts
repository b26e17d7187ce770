// @vitest-environment jsdom
// The preparation every write passes, against a program that answers from a table.
import { beforeAll, describe, expect, it } from "vitest";
import { state } from "../store";
import { freshJob, installFakeProgram, logged, program, still } from "./fakeProgram";
import { checkWritable, confirmRawWrite, confirmSpace, prepareSidecars, PREPARE_TEXTS } from "./prepare";

beforeAll(installFakeProgram);

const sidecarJob = () => {
  freshJob([]);
  state.value = { ...state.value, stillWrite: "sidecar" };
};

describe("confirmRawWrite", () => {
  it("asks nothing in sidecar mode, nor without raws of the listed makers", async () => {
    sidecarJob();
    expect(await confirmRawWrite(["/c/A.ARW"])).toBe(true);
    freshJob([]);
    expect(await confirmRawWrite(["/c/A.JPG", "/c/B.DNG", "/c/C.tif"])).toBe(true);
    expect(program.asked).toEqual([]);
  });

  it("names each maker once, Sony as tested, and asks once per job after consent", async () => {
    freshJob([]);
    program.button = PREPARE_TEXTS.writeRaws;
    expect(await confirmRawWrite(["/c/A.ARW", "/c/B.arw", "/c/C.NEF", "/c/D.jpg"])).toBe(true);
    expect(program.asked).toHaveLength(1);
    const [q] = program.asked;
    expect(q.title).toBe("Write into 3 raw files?");
    expect(q.lines.filter((l) => l.startsWith("Sony Imaging Edge"))).toEqual([
      `Sony Imaging Edge won't open Sony raws once Mavikord has written into them (it says "The file format is not supported"). Tested.`,
    ]);
    expect(q.lines).toContain("Nikon NX Studio hasn't been tested. It may refuse the changed files, as Sony's software does.");
    expect(q.buttons).toEqual(["Use XMP sidecars (recommended)", "Write into the raw files", "Cancel"]);
    expect(state.value.rawWriteOk).toBe(true);
    expect(logged()).toContain("warn: Writing into 3 raw files, chosen after the warning about Sony Imaging Edge, Nikon NX Studio.");
    expect(await confirmRawWrite(["/c/E.ARW"])).toBe(true);
    expect(program.asked).toHaveLength(1);
  });

  it.each([
    ["Use XMP sidecars (recommended)", true, "sidecar", true],
    ["Cancel", false, "inside", false],
    [null, false, "inside", false],
  ])("answered %s: goes on %s, mode %s", async (button, goesOn, mode, rescanned) => {
    freshJob([still("/media/card/A.ARW")]);
    program.button = button;
    expect(await confirmRawWrite(["/media/card/A.ARW"])).toBe(goesOn);
    expect(state.value.stillWrite).toBe(mode);
    expect(state.value.rawWriteOk).toBe(false);
    expect(program.callsOf("scan_raws").map((a) => a.sidecars)).toEqual(rescanned ? [true] : []);
  });
});

describe("confirmSpace", () => {
  it("leaves raws out in sidecar mode and asks nothing when nothing is counted", async () => {
    sidecarJob();
    program.answers.space_check = () => [];
    expect(await confirmSpace(["/c/A.ARW"])).toBe(true);
    expect(program.callsOf("space_check")).toEqual([]);
    expect(await confirmSpace(["/c/A.ARW", "/c/A.JPG"])).toBe(true);
    expect(program.callsOf("space_check")).toEqual([{ files: ["/c/A.JPG"] }]);
  });

  it("asks in the page with each short volume in GB, and goes on when the check can't run", async () => {
    freshJob([]);
    program.answers.space_check = () => [{ volume: "/media/card", needed: 2_345_000_000, free: 1_050_000_000, spare: 2 ** 30 }];
    program.button = "Cancel";
    expect(await confirmSpace(["/media/card/A.ARW"])).toBe(false);
    expect(program.confirmed).toEqual([]);
    expect(program.asked[0]).toEqual({
      title: "Low disk space",
      lines: [
        "There may not be enough free space.",
        "/media/card: about 2.3 GB needed for the backup copies, 1.1 GB free.",
        "The first write to each file keeps an untouched copy beside it. If the disk fills up mid-way, some files are left unchanged. Free some space, or write anyway?",
      ],
      buttons: ["Write anyway", "Cancel"],
    });
    // Short only by the room the check keeps spare: the line says so instead of "0.0 GB needed";
    // a small drive keeps a tenth of itself, never more than it holds.
    program.answers.space_check = () => [
      { volume: "/media/card", needed: 31_000_000, free: 820_000_000, spare: 2 ** 30 },
      { volume: "/media/b", needed: 600_000_000, free: 900_000_000 },
      { volume: "/media/small", needed: 10_000_000, free: 90_000_000, spare: 100_000_000 },
    ];
    program.button = null;
    expect(await confirmSpace(["/media/card/A.ARW"])).toBe(false);
    expect(program.asked[1].lines.slice(1, 4)).toEqual([
      "/media/card: under 0.1 GB needed for the backup copies and 1.1 GB kept spare, 0.8 GB free.",
      "/media/b: about 0.6 GB needed for the backup copies and 1.1 GB kept spare, 0.9 GB free.",
      "/media/small: under 0.1 GB needed for the backup copies and 0.1 GB kept spare, a tenth of the drive, 0.1 GB free.",
    ]);
    program.button = "Write anyway";
    expect(await confirmSpace(["/media/card/A.ARW"])).toBe(true);
    program.answers.space_check = () => {
      throw "statvfs failed";
    };
    expect(await confirmSpace(["/media/card/A.ARW"])).toBe(true);
    expect(program.asked).toHaveLength(3);
  });
});

describe("checkWritable", () => {
  it.each([
    [[{ path: "/c/A.ARW", message: "Read-only file system" }], "warn: 1 file can't be saved into: Read-only file system."],
    [[{ path: "/c/A.ARW", message: "gone" }, { path: "/c/B.ARW", message: "x" }],
      "warn: 2 files can't be saved into: gone (and others; see the list on the step)."],
  ])("gives the failures and says so: %#", async (rows, line) => {
    freshJob([]);
    program.answers.write_check = () => rows;
    expect(await checkWritable(["/c/A.ARW", "/c/B.ARW"])).toEqual(rows);
    expect(logged()).toEqual([line]);
  });

  it("finds nothing when the check can't run", async () => {
    freshJob([]);
    program.answers.write_check = () => {
      throw "Command write_check not found";
    };
    expect(await checkWritable(["/c/A.ARW"])).toEqual([]);
  });
});

describe("prepareSidecars", () => {
  it("maps every path to itself outside sidecar mode", async () => {
    freshJob([]);
    const p = await prepareSidecars(["/c/A.ARW"]);
    expect(p.to("/c/A.ARW")).toBe("/c/A.ARW");
    expect(program.callsOf("ensure_still_sidecars")).toEqual([]);
  });

  it("readies 401 raws in three batches; a raw with neither sidecar nor failure is skipped with a reason", async () => {
    sidecarJob();
    const raws = Array.from({ length: 401 }, (_, i) => `/c/R${i}.ARW`);
    const quiet = "/c/R7.ARW";
    const broken = "/c/R300.ARW";
    program.answers.ensure_still_sidecars = (a) => {
      const paths = (a.paths as string[]).filter((p) => p !== quiet && p !== broken);
      return {
        sidecars: Object.fromEntries(paths.map((p) => [p, p.replace(/\.ARW$/, ".xmp")])),
        prepared: paths.length,
        failed: (a.paths as string[]).includes(broken) ? [{ path: broken, message: "Permission denied" }] : [],
      };
    };
    const p = await prepareSidecars([...raws, "/c/J.JPG"]);
    expect(program.callsOf("ensure_still_sidecars").map((a) => (a.paths as string[]).length)).toEqual([200, 200, 1]);
    expect(program.callsOf("ensure_still_sidecars").flatMap((a) => a.paths as string[])).not.toContain("/c/J.JPG");
    expect(logged()).toEqual([
      "info: 199 XMP sidecars made ready beside the raws.",
      "info: 199 XMP sidecars made ready beside the raws.",
      "info: 1 XMP sidecar made ready beside the raw.",
    ]);
    expect(p.failed).toEqual([
      { path: broken, message: "Permission denied" },
      { path: quiet, message: "No XMP sidecar could be made ready for this raw." },
    ]);
    expect(p.skip.sort()).toEqual([broken, quiet].sort());
    expect(p.to("/c/R1.ARW")).toBe("/c/R1.xmp");
    expect(p.to("/c/J.JPG")).toBe("/c/J.JPG");
    expect(p.back({ path: "/c/R1.xmp", message: "m" })).toEqual({ path: "/c/R1.ARW", message: "m" });
  });
});
