// @vitest-environment jsdom
// Find in all jobs as the user meets it: searches per burst of typing over the bridge, answers
// that arrive late, and the rebuild that must not throw away what the library knows.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { LibraryHit, LibraryJob } from "../../client/answers/find";
import { installFakeProgram, program } from "../../job/write/fakeProgram";
import { FindDialog, filters, results } from "./FindDialog";
import { emptyFilters, groupHits, libraryJobFromFile, rebuildLibrary, SearchRunner } from "./library";

beforeAll(installFakeProgram);
afterEach(() => vi.useRealTimers());

const hit = (jobFile: string, fileName: string, over: Partial<LibraryHit> = {}): LibraryHit => ({
  jobFile, job: jobFile.split("/")[2], client: "", path: `/m/${fileName}`, fileName, volume: "CARD", kind: "still", day: "2026-12-01",
  place: "", camera: "", stars: 0, keywords: "", caption: "", preview: "", ...over,
});
const deferred = <T,>() => {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
};

describe("the Find dialog", () => {
  it("sends one search per burst of typing, 250 ms after the last key, and shows the hits by job", async () => {
    vi.useFakeTimers();
    program.calls.length = 0;
    program.answers = {
      library_jobs: () => [{ jobFile: "/j/a/mavikord-job.json", name: "a", client: "Zoo", files: 3, indexedAt: "1" }],
      library_search: (a) => ((a.query as { text: string }).text ? [hit("/j/a/x.json", "E1.ARW"), hit("/j/b/y.json", "E2.ARW", { stars: 2 })] : []),
    };
    filters.value = emptyFilters();
    results.value = null;
    const root = document.createElement("div");
    await act(async () => render(<FindDialog />, root));
    expect(program.callsOf("library_search")).toHaveLength(1);
    const box = root.querySelector<HTMLInputElement>('input[type="search"]')!;
    for (const text of ["e", "el", "elephant", "elephant water"]) {
      await act(async () => {
        box.value = text;
        box.dispatchEvent(new Event("input", { bubbles: true }));
        vi.advanceTimersByTime(100);
      });
    }
    expect(program.callsOf("library_search")).toHaveLength(1);
    await act(async () => {
      vi.advanceTimersByTime(250);
    });
    await act(async () => undefined);
    const searches = program.callsOf("library_search");
    expect(searches).toHaveLength(2);
    expect(searches[1].query).toMatchObject({ text: "elephant water", limit: 600, minStars: 0 });
    expect([...root.querySelectorAll("h3")].map((h) => h.textContent)).toEqual(["a · 1 file", "b · 1 file"]);
    expect(root.textContent).toContain("Reveal in Files");
    await act(async () => render(null, root));
  });

  it("drops an older answer that arrives after a newer one", async () => {
    const shown: string[] = [];
    const answers = [deferred<LibraryHit[]>(), deferred<LibraryHit[]>()];
    let n = 0;
    const runner = new SearchRunner(() => answers[n++].promise, (h) => shown.push(h[0].fileName), () => undefined);
    const older = runner.now({ ...emptyFilters(), text: "old" });
    const newer = runner.now({ ...emptyFilters(), text: "new" });
    answers[1].resolve([hit("/j/n/n.json", "NEW")]);
    await newer;
    answers[0].resolve([hit("/j/o/o.json", "OLD")]);
    await older;
    expect(shown).toEqual(["NEW"]);
  });

  it("says when a hit's drive isn't connected and reveals nothing", async () => {
    program.calls.length = 0;
    program.answers = { library_jobs: () => [], library_search: () => [hit("/j/a/x.json", "E1.ARW", { volume: "CARD 7" })], file_exists: () => false };
    filters.value = emptyFilters();
    const root = document.createElement("div");
    await act(async () => render(<FindDialog />, root));
    await act(async () => undefined);
    const reveal = [...root.querySelectorAll("button")].find((b) => b.textContent?.startsWith("Reveal in"))!;
    await act(async () => reveal.click());
    await act(async () => undefined);
    expect(root.textContent).toContain("Drive not connected: CARD 7. E1.ARW is on it.");
    expect(program.callsOf("reveal_in_finder")).toHaveLength(0);
    await act(async () => render(null, root));
  });
});

describe("the library rebuild", () => {
  it("keeps the rows of a job the library lists, indexes only missing jobs again, and counts a deleted one out", async () => {
    const indexed: LibraryJob[] = [];
    const recent = [{ path: "/j/kept.json", name: "Kept" }, { path: "/j/missing.json", name: "Missing" }, { path: "/j/gone.json", name: "Gone" }];
    const files: Record<string, string> = {
      "/j/kept.json": JSON.stringify({ folders: ["/k"], job: "Kept" }),
      "/j/missing.json": JSON.stringify({ folders: ["/m"], job: "Missing job", client: "Zoo", outDir: "/out", photoPlace: { "/m/B.MOV": "g1" },
        placeGroups: { g1: { location: "Waterhole", city: "Kimana", country: "Kenya" } } }),
      "/out/mavikord-keywords.json": JSON.stringify({ tags: { "/m/A.ARW": { rating: 4, keywords: ["elephant"], caption: "Herd" }, "/m/C.ARW": { error: "x", rating: 5 } },
        transcripts: { "/m/B.MOV": { summary: "Talk" } }, previews: { "/m/A.ARW": { preview: "/p/A.jpg" } } }),
    };
    const io = { readText: async (p: string) => { if (!(p in files)) throw new Error(`${p} is gone`); return files[p]; }, exists: async (p: string) => p in files };
    const done = await rebuildLibrary(recent, {
      jobs: async () => [{ jobFile: "/j/kept.json", name: "Kept", client: "", files: 40, indexedAt: "1" }],
      read: (f, n) => libraryJobFromFile(f, n, "/", io),
      index: async (j) => void indexed.push(j),
    });
    expect(done.message).toBe("Gone: /j/gone.json is gone Rebuilt from 2 of 3 recent jobs.");
    expect(indexed.map((j) => j.jobFile)).toEqual(["/j/missing.json"]);
    const [job] = indexed;
    expect(job).toMatchObject({ name: "Missing job", client: "Zoo" });
    const byName = Object.fromEntries(job.files.map((f) => [f.fileName, f]));
    expect(byName["A.ARW"]).toMatchObject({ kind: "still", stars: 4, keywords: ["elephant"], caption: "Herd", preview: "/p/A.jpg" });
    expect(byName["B.MOV"]).toMatchObject({ kind: "clip", place: "Waterhole", town: "Kimana", country: "Kenya", summary: "Talk" });
    expect(byName["C.ARW"]).toMatchObject({ stars: 0, keywords: [] });
  });

  it("names every recent job whose file is gone and counts it out, the listed ones too, which keep their rows", async () => {
    const indexed: string[] = [];
    const recent = [{ path: "/j/listed-gone.json", name: "Listed gone" }, { path: "/j/gone.json", name: "Gone" }, { path: "/j/here.json", name: "Here" }];
    const files: Record<string, string> = { "/j/here.json": JSON.stringify({ folders: ["/h"], job: "Here" }) };
    const io = { readText: async (p: string) => { if (!(p in files)) throw new Error(`${p} is gone`); return files[p]; }, exists: async (p: string) => p in files };
    const done = await rebuildLibrary(recent, {
      jobs: async () => [{ jobFile: "/j/listed-gone.json", name: "Listed gone", client: "", files: 12, indexedAt: "1" }],
      read: (f, n) => libraryJobFromFile(f, n, "/", io),
      index: async (j) => void indexed.push(j.jobFile),
    });
    expect(done.message).toBe("Listed gone: /j/listed-gone.json is gone Gone: /j/gone.json is gone Rebuilt from 1 of 3 recent jobs.");
    expect(done.errors).toHaveLength(2);
    expect(indexed).toEqual(["/j/here.json"]);
  });

  it("groups hits by job in the answer's order", () => {
    expect(groupHits([hit("/j/b/1", "1"), hit("/j/a/2", "2"), hit("/j/b/1", "3")]).map((g) => g.hits.map((h) => h.fileName))).toEqual([["1", "3"], ["2"]]);
  });
});
