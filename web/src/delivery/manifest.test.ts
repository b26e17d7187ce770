import { spawnSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { aiSummary, MANIFEST_TEXTS, manifestDocument, manifestFile, sixPlaces, writeManifests, type ManifestIo, type ManifestMeta, type ManifestSource } from "./manifest";

const meta: ManifestMeta = {
  app: "1.4.0", now: new Date(Date.UTC(2026, 11, 17, 9, 30, 5)),
  job: { job: "Kenya\ncoffee", client: "", creator: "Ann", copyright: "© {year} {photographer}", credit: "", usageTerms: "", email: "", website: "" },
  releases: [{ ref: "R-1", kind: "person", name: "Wanjiru", subject: "", clip: "", signed: true, t: Date.UTC(2026, 9, 2, 10) }],
};

function fakeIo(onDisk: Record<string, string> = {}, failOn = ""): ManifestIo & { files: Record<string, string>; warnings: string[] } {
  const files = { ...onDisk };
  const warnings: string[] = [];
  return {
    files, warnings, windows: false,
    exists: async (p) => p in files,
    read: async (p) => files[p]!,
    write: async (p, t) => {
      if (p === failOn) throw new Error("The drive is full.");
      files[p] = t;
    },
    warn: (t) => void warnings.push(t),
  };
}

const still = (path: string, over: Partial<ManifestSource> = {}): ManifestSource =>
  ({ path, fileName: path.split("/").pop()!, kind: "still", sensitive: false, ...over });

/** What jq reads back, as jq writes it: the key order must survive a real reader. */
const jqKeys = (text: string, filter: string) => {
  const r = spawnSync("jq", ["-c", filter], { input: text, encoding: "utf8" });
  expect(r.status).toBe(0);
  return r.stdout.trim();
};

describe("delivery manifests", () => {
  it("writes one per folder with its own files, keys in order, through jq", async () => {
    const io = fakeIo();
    const paths = await writeManifests([
      still("/d/a/one.jpg", { rating: 4.6, camera: "Nikon Z 8", keywords: [" coffee ", "", "dry\nbeds"], lat: -1.23456789, lon: 36.1, sensitive: true, description: "two\r\nlines", transcript: " first\nsecond " }),
      still("/d/b/two.mov", { kind: "clip", rating: 0, shots: [{ start: 1.26, end: 2.04, text: "wide" }, { start: 3, end: 4, text: " " }] }),
      still("/d/a/three.jpg"),
    ], meta, io);
    expect(paths).toEqual(["/d/a/mavikord-manifest.json", "/d/b/mavikord-manifest.json"]);
    const a = io.files[paths[0]!]!;
    expect(a.endsWith("}\n")).toBe(true);
    expect(jqKeys(a, "keys_unsorted")).toBe('["mavikord","folder","job","releases","files"]');
    expect(jqKeys(a, ".mavikord")).toBe('{"version":"1","app":"1.4.0","written":"2026-12-17T09:30:05Z"}');
    expect(jqKeys(a, ".job")).toBe('{"job":"Kenya coffee","creator":"Ann","copyright":"© 2026 Ann"}');
    expect(jqKeys(a, ".releases")).toBe('[{"ref":"R-1","kind":"person","name":"Wanjiru","signed":true,"signedAt":"2026-10-02T10:00:00.000Z"}]');
    expect(jqKeys(a, ".folder")).toBe('"/d/a"');
    expect(jqKeys(a, ".files")).toBe(
      '[{"fileName":"one.jpg","kind":"still","camera":"Nikon Z 8","lat":-1.234568,"lon":36.1,"keywords":["coffee","dry beds"],"description":"two lines","rating":5,"transcript":"first\\nsecond","sensitive":true},' +
        '{"fileName":"three.jpg","kind":"still","sensitive":false}]');
    expect(jqKeys(io.files[paths[1]!]!, ".files")).toBe('[{"fileName":"two.mov","kind":"clip","sensitive":false,"shots":[{"start":1.3,"end":2,"text":"wide"}]}]');
  });

  it("keeps another job's entries in a folder it shares, after this job's", async () => {
    const earlier = JSON.stringify({ mavikord: { version: "1" }, folder: "/d/a", files: [{ fileName: "one.jpg", description: "old" }, { fileName: "other.jpg", description: "their caption" }] });
    const io = fakeIo({ "/d/a/mavikord-manifest.json": earlier });
    await writeManifests([still("/d/a/one.jpg", { description: "new" })], meta, io);
    expect(jqKeys(io.files["/d/a/mavikord-manifest.json"]!, "[.files[] | [.fileName, .description]]")).toBe('[["one.jpg","new"],["other.jpg","their caption"]]');
    expect(io.warnings).toEqual([]);
  });

  it.each([["not json {"], ['{"files":[]}'], ["[1,2]"]])("replaces an unreadable or foreign file %j with a warning", async (text) => {
    const io = fakeIo({ "/d/a/mavikord-manifest.json": text });
    await writeManifests([still("/d/a/one.jpg")], meta, io);
    expect(io.warnings).toEqual([MANIFEST_TEXTS.replaced("/d/a/mavikord-manifest.json")]);
    expect(jqKeys(io.files["/d/a/mavikord-manifest.json"]!, "[.files[].fileName]")).toBe('["one.jpg"]');
  });

  it("stops at the first failed write and keeps what was written", async () => {
    const io = fakeIo({}, "/d/b/mavikord-manifest.json");
    await expect(writeManifests([still("/d/a/1.jpg"), still("/d/b/2.jpg"), still("/d/c/3.jpg")], meta, io)).rejects.toThrow("The drive is full.");
    expect(Object.keys(io.files)).toEqual(["/d/a/mavikord-manifest.json"]);
  });

  it("groups Windows paths by either separator and writes with a backslash", async () => {
    const io = { ...fakeIo(), windows: true };
    const paths = await writeManifests([still("C:\\Shoot\\a.jpg"), still("C:\\Shoot/b.jpg")], { ...meta, releases: [] }, io);
    expect(paths).toEqual(["C:\\Shoot\\mavikord-manifest.json"]);
  });

  it("leaves out empty values but always says whether a file is sensitive", () => {
    expect(manifestFile(still("/a/x.jpg", { rating: 0, camera: "", keywords: [], lat: 1, lon: null }))).toEqual({ fileName: "x.jpg", kind: "still", sensitive: false });
  });
});

describe("positions kept to six places", () => {
  // Ties in both signs (1/128 = 0.0078125), values a hair either side of a tie, -0, a tiny
  // negative, large and out-of-range values, then a sweep across the globe.
  const cases = [0.0078125, -0.0078125, 0.0000005, -0.0000005, 36.8356005, -1.1571005, 1e-7, -1e-7, -0, 0, 180, -180,
    999.9999995, 1000.0000005, -4096.123456789, 1e21, 12.3456785, 0.1 + 0.2];
  for (let i = 0; i < 20000; i++) cases.push(Math.sin(i * 12.9898) * 180, Math.round(Math.cos(i) * 1e8) / 1e8 + 5e-7);
  it("gives exactly what toFixed(6) read back gives, sign of zero included", () => {
    for (const x of cases) expect(Object.is(sixPlaces(x), Number(x.toFixed(6))), String(x)).toBe(true);
  });
});

describe("the cloud request summary", () => {
  it("sums the job's requests and says which positions left", () => {
    const calls = [
      { at: "2026-10-02T10:05:00Z", kind: "tag", model: "gemini-b", promptVersion: "3", position: "exact", totalTokens: 100, tier: "free" },
      { at: "2026-10-02T10:01:00Z", kind: "tag", model: "gemini-a", promptVersion: "3", position: "rounded", totalTokens: 50, tier: "free" },
      { at: "2026-10-02T10:09:00Z", kind: "transcribe", model: "gemini-a", promptVersion: "t1", position: "", totalTokens: 7, tier: "paid" },
    ];
    const ai = aiSummary(calls)!;
    expect(ai).toEqual({ calls: 3, models: ["gemini-a", "gemini-b"], promptVersions: ["3", "t1"], positions: "mixed", tokens: 157, first: "2026-10-02T10:01:00Z", last: "2026-10-02T10:09:00Z", tiers: ["free", "paid"] });
    expect(aiSummary(calls.slice(2))!.positions).toBe("n/a");
    expect(aiSummary([])).toBe(null);
    const doc = JSON.parse(manifestDocument("/d", [], { ...meta, ai }));
    expect(Object.keys(doc)).toEqual(["mavikord", "folder", "job", "ai", "releases", "files"]);
    expect(doc.ai.log).toBe("sent-log.csv beside the job file");
  });
});
