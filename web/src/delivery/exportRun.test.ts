import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import type { ExifRun, TagWrite } from "../client/answers/metadata";
import { newExportFormats } from "../job/jobFile";
import { releaseTags } from "../job/places/releases";
import { clip, goldenClips } from "./clips.fixture";
import { RUN_TEXTS, runExports, sidecarPath, sidecarPlan, sidecarTags, type RunDeps, type RunInput } from "./exportRun";

const none = { ...newExportFormats(), shotLog: false, resolve: false, fcp: false, avid: false, premiere: false };
const credits = { usageTerms: "Editorial only", email: "ann@example.org", website: "" };

function deps(over: Partial<RunDeps> = {}) {
  const files: string[] = [];
  const logs: [string, string][] = [];
  const batches: number[] = [];
  const d: RunDeps = {
    write: async (p) => void files.push(p),
    writeTags: async (items) => {
      batches.push(items.length);
      return { ok: true, updated: items.length, stdout: "", stderr: "", failed: [] };
    },
    log: (t, tone) => void logs.push([tone, t]),
    progress: () => {},
    releases: () => null,
    manifests: async () => ["/d/mavikord-manifest.json"],
    ...over,
  };
  return { d, files, logs, batches };
}

const input = (over: Partial<RunInput> = {}): RunInput => ({
  clips: goldenClips(), jobPaths: [], folder: "/out", separator: "/", base: "Kenya", jobName: "Kenya", formats: newExportFormats(),
  windows: false, credits, releaseTags, ...over,
});

describe("the export run", () => {
  it("writes the ticked formats in their order, the register whenever there are releases", async () => {
    const { d, files, logs } = deps({ releases: () => "register" });
    const r = await runExports(input({ formats: { ...newExportFormats(), manifest: true } }), d);
    expect(files.map((f) => f.replace("/out/Kenya_", ""))).toEqual([
      "shot-log.csv", "releases.csv", "resolve-metadata.csv", "finalcut.fcpxml", "avid_29_97fps.ale", "avid_23_976fps.ale", "avid_25fps.ale", "premiere.xml",
    ]);
    expect(r.manifests).toBe(1);
    expect(logs.at(-1)).toEqual(["info", "Exported 5 clips."]);
    const only = deps({ releases: () => "register" });
    await runExports(input({ formats: { ...none, premiere: true }, windows: true }), only.d);
    expect(only.files).toEqual(["/out/Kenya_releases.csv", "/out/Kenya_premiere.xml"]);
  });

  it("never writes Final Cut Pro XML on Windows", async () => {
    const { d, files } = deps();
    await runExports(input({ formats: { ...none, fcp: true }, windows: true, separator: "\\", folder: "C:\\out" }), d);
    expect(files).toEqual([]);
  });

  it("warns about clips without a readable rate, naming five", async () => {
    const { d, logs } = deps();
    const clips = Array.from({ length: 6 }, (_, i) => clip({ fileName: `C${i}.MP4`, noRate: true }));
    await runExports(input({ clips, formats: none }), d);
    expect(logs[0]).toEqual(["warn", "6 clips have no readable frame rate, so 25 fps is assumed in the exports: C0.MP4, C1.MP4, C2.MP4, C3.MP4, C4.MP4…"]);
  });

  it("stops at the first failed write, keeping what was written", async () => {
    const written: string[] = [];
    const { d } = deps({
      write: async (p) => {
        if (p.endsWith(".fcpxml")) throw new Error("Couldn't write finalcut.fcpxml: the drive is full.");
        written.push(p);
      },
    });
    await expect(runExports(input(), d)).rejects.toThrow("the drive is full");
    expect(written.map((p) => p.split("_").pop())).toEqual(["shot-log.csv", "resolve-metadata.csv"].map((s) => s.split("_").pop()));
  });

  it("sends sidecars in batches of 100 and names the clips that share a sidecar", async () => {
    const clips = Array.from({ length: 250 }, (_, i) => clip({ path: `/c/C${i}.MP4`, fileName: `C${i}.MP4`, description: "x" }));
    clips.push(clip({ path: "/c/A001C007.MOV", fileName: "A001C007.MOV", description: "a" }), clip({ path: "/c/A001C007.MXF", fileName: "A001C007.MXF", description: "b" }));
    clips.push(clip({ path: "/c/DSC_0001.MOV", fileName: "DSC_0001.MOV", description: "c" }), clip({ path: "/c/blank.MOV", fileName: "blank.MOV" }));
    const { d, batches, logs } = deps();
    const r = await runExports(input({ clips, jobPaths: ["/c/DSC_0001.NEF"], formats: { ...none, xmp: true }, credits: { usageTerms: "", email: "", website: "" } }), d);
    expect(batches).toEqual([100, 100, 50]);
    expect(r.sidecars).toBe(250);
    expect(logs).toContainEqual(["warn", RUN_TEXTS.sharedSidecar(["A001C007.MOV", "A001C007.MXF", "DSC_0001.NEF", "DSC_0001.MOV"])]);
  });

  it("raises the tool's words when a batch fails, and counts short writes", async () => {
    const fail = deps({ writeTags: async () => ({ ok: false, updated: 0, stdout: "", stderr: "", failed: [] }) });
    await expect(runExports(input({ formats: { ...none, xmp: true } }), fail.d)).rejects.toThrow(RUN_TEXTS.sidecarsFailed);
    const short = deps({ writeTags: async (items) => ({ ok: false, updated: items.length - 1, stdout: "", stderr: "Warning: x", failed: [] }) });
    await runExports(input({ formats: { ...none, xmp: true } }), short.d);
    expect(short.logs).toContainEqual(["warn", "Warning: x"]);
    expect(short.logs).toContainEqual(["warn", "Only 4 of 5 XMP sidecars were written. Details are above."]);
  });

  it.each([
    ["/c/A001C007.MOV", "/c/A001C007.xmp"], ["/c/NOEXT", "/c/NOEXT.xmp"], ["/c.d/clip", "/c.d/clip.xmp"], ["C:\\x\\a.b.mxf", "C:\\x\\a.b.xmp"],
  ])("sidecar of %s is %s", (p, want) => {
    expect(sidecarPath(p)).toBe(want);
  });

  it("plans no sidecar for a stem two clips share, even in another case", () => {
    const plan = sidecarPlan([clip({ path: "/c/a.mov" }), clip({ path: "/c/A.MXF" }), clip({ path: "/d/a.mov" })], []);
    expect(plan.items.map((i) => i.path)).toEqual(["/d/a.xmp"]);
  });
});

/** The write as the program runs it: one exiftool per file, "-<tag>=<value>" each, overwriting the sidecar. */
async function exiftoolWrite(items: TagWrite[]): Promise<ExifRun> {
  let updated = 0;
  let stderr = "";
  for (const item of items) {
    const args = item.tags.map(([k, v]) => `-${k}=${v ?? ""}`);
    const r = spawnSync("exiftool", [...args, "-overwrite_original", item.path], { encoding: "utf8" });
    stderr += r.stderr;
    if (r.status === 0) updated++;
  }
  return { ok: updated === items.length, updated, stdout: "", stderr, failed: [] };
}

describe("sidecars through the real exiftool", () => {
  it("carry the tags in order, one value each, GPS and releases", async () => {
    const dir = mkdtempSync(join(tmpdir(), "sidecars-"));
    const c = clip({
      path: join(dir, "A001C007.MOV"), description: "First line\n- second line", keywords: ["coffee", "harvest"], rating: 4,
      creator: "Ann", copyright: "© 2026 Ann", location: "Dudaz", country: "Kenya", countryCode: "KE", lat: -1.157123, lon: 36.835612,
      releases: { model: { status: "MR-UMR", ids: ["R-1", "R-2"] } },
    });
    expect(sidecarTags(c, credits, releaseTags).map(([k]) => k).slice(0, 5)).toEqual(["XMP-dc:Description", "XMP-dc:Subject", "XMP-dc:Subject", "XMP-xmp:Rating", "XMP-xmpDM:LogComment"]);
    const r = await runExports(input({ clips: [c], formats: { ...none, xmp: true } }), deps({ writeTags: exiftoolWrite }).d);
    expect(r.sidecars).toBe(1);
    const side = join(dir, "A001C007.xmp");
    expect(existsSync(side)).toBe(true);
    const read = (n: boolean) => JSON.parse(spawnSync("exiftool", ["-j", "-G1", ...(n ? ["-n"] : []), side], { encoding: "utf8" }).stdout)[0];
    const t = read(false);
    expect(t["XMP-dc:Description"]).toBe("First line\n- second line");
    expect(t["XMP-dc:Subject"]).toEqual(["coffee", "harvest"]);
    expect(t["XMP-xmpDM:LogComment"]).toBe("coffee, harvest | Dudaz, Kenya");
    expect(t["XMP-iptcCore:CreatorWorkEmail"]).toBe("ann@example.org");
    expect(t["XMP-plus:ModelReleaseID"]).toEqual(["R-1", "R-2"]);
    const n = read(true);
    expect(n["XMP-plus:ModelReleaseStatus"]).toBe("MR-UMR");
    expect(Math.abs(n["XMP-exif:GPSLatitude"] - -1.157123)).toBeLessThan(1e-6);
    expect(Math.abs(n["XMP-exif:GPSLongitude"] - 36.835612)).toBeLessThan(1e-6);
    expect(n["XMP-xmp:Rating"]).toBe(4);
  });
});
