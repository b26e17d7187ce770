import { describe, expect, it } from "vitest";
import { AppFile } from "./appFiles";
import { defaultPrefs, makeAppFiles, parseKeywordSettings, parsePrefs, parseTips, withRecentJob } from "./settings";

function fakeFiles(files: Record<string, string | Error>) {
  const writes: [string, string][] = [];
  return {
    writes,
    client: {
      loadAppFile: async (name: string) => {
        const f = files[name];
        if (f instanceof Error) throw f.message;
        return f ?? null;
      },
      saveAppFile: async (name: string, contents: string) => {
        writes.push([name, contents]);
        files[name] = contents;
        return null;
      },
    },
  };
}

describe("prefs.json", () => {
  it.each<[string | undefined, Partial<ReturnType<typeof defaultPrefs>>]>([
    [undefined, {}],
    ['{"asked": true}', { asked: true }],
    ["{not json", {}],
    ['{"media":"film","start":"essentials","features":{"pick":false,"x":3}}', { start: "essentials", features: { pick: false } }],
  ])("%s reads over the defaults", async (text, expected) => {
    const f = fakeFiles(text === undefined ? {} : { "prefs.json": text });
    const files = makeAppFiles(f.client);
    await files.prefs.load();
    expect(files.prefs.value.value).toEqual({ ...defaultPrefs(), ...expected });
  });

  it("writes a valid file on the next change after an invalid one, with one blank of indent", async () => {
    const f = fakeFiles({ "prefs.json": "{oops" });
    const files = makeAppFiles(f.client);
    await files.prefs.load();
    expect(files.prefs.state).toBe("invalid");
    expect(await files.prefs.save({ ...files.prefs.value.value, asked: true })).toBe(true);
    expect(f.writes).toEqual([["prefs.json", JSON.stringify({ ...defaultPrefs(), asked: true }, null, 1)]]);
  });

  it("never writes over a file the program could not read, but keeps the change in memory", async () => {
    const f = fakeFiles({ "prefs.json": new Error("Permission denied (os error 13)") });
    const files = makeAppFiles(f.client);
    await files.prefs.load();
    expect(await files.prefs.save({ ...defaultPrefs(), media: "video" })).toBe(false);
    expect(f.writes).toEqual([]);
    expect(files.prefs.value.value.media).toBe("video");
  });

  it("keeps a change made before the read answered", async () => {
    let release!: (v: string) => void;
    const writes: string[] = [];
    const file = new AppFile("prefs.json", defaultPrefs, parsePrefs, 1, {
      loadAppFile: () => new Promise((r) => (release = r)),
      saveAppFile: async (_n, c) => void writes.push(c),
    });
    const loading = file.load();
    const saving = file.save({ ...defaultPrefs(), asked: true });
    release('{"media":"stills"}');
    await loading;
    await saving;
    expect(file.value.value.asked).toBe(true);
    expect(writes).toHaveLength(1);
  });
});

describe("recent jobs", () => {
  const now = new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 6));
  it("drops the oldest of nine and moves a reopened job to the top", () => {
    let list = Array.from({ length: 8 }, (_, i) => ({ path: `/j${i}.json`, name: `J${i}`, savedAt: "x" }));
    list = withRecentJob(list, "/new.json", "New", now);
    expect(list).toHaveLength(8);
    expect(list[0]).toEqual({ path: "/new.json", name: "New", savedAt: "2026-01-02T03:04:05.006Z" });
    expect(list.map((e) => e.path)).not.toContain("/j7.json");
    list = withRecentJob(list, "/j3.json", "J3", now);
    expect(list.filter((e) => e.path === "/j3.json")).toHaveLength(1);
    expect(list[0].path).toBe("/j3.json");
  });
});

describe("keywords.json and tips", () => {
  it.each([
    [{ min: 1 }, { source: "auto", min: 0.3 }],
    [{ min: 0 }, { source: "auto", min: 0.3 }],
    [{ source: "cloud", min: 0.5 }, { source: "auto", min: 0.5 }],
    [{ source: "both", min: 0.9 }, { source: "both", min: 0.9 }],
  ])("%j reads %j", (json, expected) => expect(parseKeywordSettings(json)).toEqual(expected));

  it("reads a damaged tips state as the defaults", () => {
    expect(parseTips("[1,2")).toEqual({ on: true, done: [], shown: {}, day: "", count: 0 });
    expect(parseTips('{"on":false,"done":["a",3],"count":-1}')).toMatchObject({ on: false, done: ["a"], count: 0 });
  });
});
