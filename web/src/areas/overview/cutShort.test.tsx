// @vitest-environment jsdom
// A reload during a tagging run: the run keeps where it stands in the tab's session, and a page
// that comes back on "Start a job" says the run was cut short and how many previews are left.
import { render } from "preact";
import { act } from "preact/test-utils";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { appFiles } from "../../shell/settings";
import { freshJob, installFakeProgram, program, still } from "../../job/write/fakeProgram";
import { jobPath, keywords } from "../../job/store";
import { tagPreviews } from "../../job/tagging/run";
import { readyToTag } from "../../job/tagging/taggingFixture";
import { CUT_SHORT_TEXTS, cutShortRun, forgetCutShortRun, recallCutShortRun, RUN_FILE, type RunStanding } from "../../job/tagging/cutShort";
import { StartScreen } from "./screens";

beforeAll(installFakeProgram);

describe("a tagging run cut short by a reload", () => {
  it("keeps where it stands while it runs and nothing once it has ended", async () => {
    const files = Array.from({ length: 5 }, (_, i) => still(`/media/card/P${i}.JPG`));
    readyToTag(files, { path: "/jobs/card/mavikord-job.json", job: "Lake Naivasha" });
    // Every standing the run keeps is seen as it is written, and the last picture is answered
    // only once the run has kept a count past its start: no timer decides what is seen.
    const seen: { done: number; total: number }[] = [];
    let movedOn!: () => void;
    const moved = new Promise<void>((r) => (movedOn = r));
    const setItem = Storage.prototype.setItem;
    const writes = vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, key: string, value: string) {
      setItem.call(this, key, value);
      if (key !== "mavikord.taggingRun") return;
      const r = JSON.parse(value) as { done: number; total: number };
      seen.push(r);
      if (r.done > 0) movedOn();
    });
    let asked = 0;
    program.answers.tag_image = async () => {
      if (++asked === files.length) await moved;
      return { keywords: ["heron"], caption: "" };
    };
    try {
      await tagPreviews();
    } finally {
      writes.mockRestore();
    }
    expect(seen[0]).toEqual({ job: "Lake Naivasha", jobFile: "/jobs/card/mavikord-job.json", done: 0, total: 5, tagged: false });
    // As results land the count moves on, and the run's end leaves nothing behind.
    expect(seen.some((r) => r.done > 0 && r.done < 5)).toBe(true);
    expect(sessionStorage.getItem("mavikord.taggingRun")).toBeNull();
    jobPath.value = "";
  });

  it("keeps where it stood and the answers that came in when the page goes, whatever the calls in flight say then", async () => {
    const files = Array.from({ length: 6 }, (_, i) => still(`/media/card/Q${i}.JPG`));
    readyToTag(files, { path: "/jobs/card/mavikord-job.json", job: "Lake Naivasha" });
    let asked = 0;
    let gone = false;
    const refused = "Mavikord isn't answering (Failed to fetch). Is it still running?";
    const refuse: (() => void)[] = [];
    // Two answers come in; the calls in flight then, and any made after, are refused as the document unloads.
    program.answers.tag_image = async () => {
      if (gone) throw refused;
      if (++asked <= 2) return { keywords: ["heron"], caption: "" };
      return new Promise((_, no) => refuse.push(() => no(refused)));
    };
    const run = tagPreviews();
    while (refuse.length < 1) await new Promise((r) => setTimeout(r, 10));
    gone = true;
    window.dispatchEvent(new Event("pagehide"));
    for (const no of refuse) no();
    await run;
    const kept = JSON.parse(sessionStorage.getItem("mavikord.taggingRun") ?? "null");
    expect(kept).toMatchObject({ job: "Lake Naivasha", jobFile: "/jobs/card/mavikord-job.json", done: 2, total: 6 });
    expect(Object.keys(kept.tags).sort()).toEqual(["/media/card/Q0.JPG", "/media/card/Q1.JPG"]);
    expect(kept.tags["/media/card/Q0.JPG"]).toMatchObject({ keywords: ["heron"] });
    // No refusal of the unloading page is taken for a failed file.
    expect(Object.values(keywords.value.tags).filter((t) => (t as { error?: string }).error)).toEqual([]);
    window.dispatchEvent(new PageTransitionEvent("pageshow", { persisted: true }));
    sessionStorage.removeItem("mavikord.taggingRun");
    jobPath.value = "";
  });

  it("says so on Start a job, with the job to open", async () => {
    freshJob([]);
    appFiles.recentJobs.value.value = [];
    cutShortRun.value = { job: "Lake Naivasha", jobFile: "/jobs/card/mavikord-job.json", done: 21, total: 100 };
    const root = document.createElement("div");
    document.body.append(root);
    await act(() => render(<StartScreen />, root));
    expect(root.querySelector("[role=status]")?.textContent).toContain(
      "The tagging run of “Lake Naivasha” was cut short when the page was reloaded: 79 of 100 previews weren't tagged yet.");
    const open = [...root.querySelectorAll("button")].find((b) => b.textContent === "Open the job")!;
    await act(() => open.click());
    expect(cutShortRun.value).toBeNull();
    expect(root.querySelector("[role=status]")).toBeNull();
    expect(program.callsOf("read_text_file").map((a) => a.path)).toContain("/jobs/card/mavikord-job.json");
    await act(() => render(null, root));
  });

  // The notice names the button as the job's Keywords step will show it, and what cut the run short.
  it.each<[string, Partial<RunStanding>, string]>([
    ["a reload before any answer, in a job tagged for the first time", { done: 0, total: 21 }, "cut short when the page was reloaded: 21 of 21 previews weren't tagged yet. Open the job and press “Tag 21 previews”"],
    ["a reload before any answer, in a job with earlier tags", { done: 0, total: 21, tagged: true }, "press “Tag 21 remaining previews”"],
    ["a reload after some answers", { done: 5, total: 21 }, "16 of 21 previews weren't tagged yet. Open the job and press “Tag 16 remaining previews”"],
    ["the program stopping under it", { done: 5, total: 21, why: "stopped" }, "was cut short when Mavikord stopped: 16 of 21"],
  ])("says it after %s", (_, over, said) => {
    expect(CUT_SHORT_TEXTS.cutShort({ job: "Lake Naivasha", jobFile: "/jobs/card/mavikord-job.json", done: 0, total: 1, ...over })).toContain(said);
  });

  it("is said once: dismissed, a later reload of the tab doesn't say it again", async () => {
    freshJob([]);
    appFiles.recentJobs.value.value = [];
    const run = { job: "Lake Naivasha", jobFile: "/jobs/card/mavikord-job.json", done: 21, total: 100 };
    sessionStorage.setItem("mavikord.taggingRun", JSON.stringify(run));
    cutShortRun.value = run;
    const root = document.createElement("div");
    document.body.append(root);
    await act(() => render(<StartScreen />, root));
    const dismiss = [...root.querySelectorAll("button")].find((b) => b.textContent === "Dismiss")!;
    await act(() => dismiss.click());
    expect(root.querySelector("[role=status]")).toBeNull();
    expect(sessionStorage.getItem("mavikord.taggingRun")).toBeNull();
    await act(() => render(null, root));
  });

  it("is found after the program was killed and started again on another address, where the tab keeps nothing", async () => {
    const files = Array.from({ length: 4 }, (_, i) => still(`/media/card/K${i}.JPG`));
    readyToTag(files, { path: "/jobs/card/mavikord-job.json", job: "Lake Naivasha" });
    const stored: Record<string, string> = {};
    program.answers.save_app_file = (a) => void (stored[String(a.name)] = String(a.contents));
    program.answers.load_app_file = (a) => stored[String(a.name)] ?? null;
    let asked = 0;
    let moved!: () => void;
    const two = new Promise<void>((r) => (moved = r));
    // Two answers land; the rest never come back, as when the program is killed under the run.
    program.answers.tag_image = async () => {
      if (++asked <= 2) return { keywords: ["heron"], caption: "" };
      moved();
      return new Promise(() => {});
    };
    void tagPreviews();
    await two;
    for (let i = 0; i < 20 && !JSON.parse(stored[RUN_FILE] ?? "null")?.done; i++) await new Promise((r) => setTimeout(r, 10));
    expect(JSON.parse(stored[RUN_FILE])).toMatchObject({ job: "Lake Naivasha", jobFile: "/jobs/card/mavikord-job.json", total: 4 });
    // The new launch's page: another token, an empty tab.
    sessionStorage.clear();
    cutShortRun.value = null;
    history.replaceState(null, "", "/?token=after-restart");
    await recallCutShortRun();
    expect(cutShortRun.value).toMatchObject({ job: "Lake Naivasha", why: "stopped", total: 4 });
    expect(CUT_SHORT_TEXTS.cutShort(cutShortRun.value!)).toContain("was cut short when Mavikord stopped");
    // Dismissed, it is gone from the program's copy as well.
    forgetCutShortRun();
    for (let i = 0; i < 20 && stored[RUN_FILE] !== "null"; i++) await new Promise((r) => setTimeout(r, 10));
    expect(stored[RUN_FILE]).toBe("null");
    // A run of this same launch in another tab is that tab's to tell.
    stored[RUN_FILE] = JSON.stringify({ job: "X", jobFile: "/x", done: 1, total: 3, launch: "after-restart" });
    await recallCutShortRun();
    expect(cutShortRun.value).toBeNull();
    history.replaceState(null, "", "/");
    jobPath.value = "";
  });

  it("says on Start a job that an offload stopped, which only the Offload dialog said", async () => {
    freshJob([]);
    appFiles.recentJobs.value.value = [];
    const stoppedRow = {
      id: "o-A001", started: "2026-12-16T10:00:00Z", finished: null, status: "stopped", source: "/media/u/A001/", volumeName: "A001",
      fingerprint: "f", volumeSerial: null, rollPath: "Day1/A001_01", dests: [], files: 9, bytes: 9, verifiedEverywhere: 3, safe: false,
      acknowledged: false, cardLabel: null, evidence: null, notSafeBecause: [], error: null, reports: [], speedSummary: [],
    };
    program.answers.offload_history = () => [stoppedRow, { ...stoppedRow, id: "o-B002", status: "done", volumeName: "B002" }];
    const root = document.createElement("div");
    document.body.append(root);
    const item = { key: "k-A001", label: "A001", start: null, resume: null, bytes: 9, wholeVolume: true };
    // After a kill the queue comes back holding the cut card as stopped: Start says so all the same.
    // One queued to resume, or resuming, is under way and isn't called stopped.
    for (const [entries, said] of [
      [[], true],
      [[{ item, state: "stopped", offloadId: "o-A001" }], true],
      [[{ item, state: "running", offloadId: "o-A001" }], false],
      [[{ item: { ...item, resume: "o-A001" }, state: "waiting", offloadId: null }], false],
    ] as const) {
      program.answers.offload_queue_get = () => ({ entries, running: false, pauseAfter: false });
      await act(() => render(<StartScreen />, root));
      for (let i = 0; i < 5; i++) await act(() => new Promise((r) => setTimeout(r, 0)));
      const text = root.querySelector('[aria-label="Offloads not finished"]')?.textContent ?? "";
      expect([entries.map((e) => e.state).join(), text.includes(
        "An offload stopped before it finished: A001 (Day1/A001_01). Open Offload cards… to resume it.")]).toEqual([entries.map((e) => e.state).join(), said]);
      await act(() => render(null, root));
    }
    // Copied whole since into the same roll ("Copy and verify" on the card the next morning), the
    // card's offload has finished: Start no longer says it stopped.
    const since = { ...stoppedRow, id: "o-A001b", started: "2026-12-17T08:00:00Z", finished: "2026-12-17T08:10:00Z", status: "done", safe: true };
    program.answers.offload_history = () => [stoppedRow, since];
    program.answers.offload_queue_get = () => ({ entries: [], running: false, pauseAfter: false });
    await act(() => render(<StartScreen />, root));
    for (let i = 0; i < 5; i++) await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(root.querySelector('[aria-label="Offloads not finished"]')).toBeNull();
    await act(() => render(null, root));
  });
});
