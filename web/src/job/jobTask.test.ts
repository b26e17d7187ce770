// @vitest-environment jsdom
// Opening another job while a step's action is about: the opening holds the window, an action
// running keeps the job it began in, and one still asking its questions writes nothing after the
// job under it was replaced. Against a program that answers from a table.
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { busyTask } from "../shell/activity";
import { jobFileText, newJobState } from "./jobFile";
import { runSavePositions } from "./location/state";
import { jobPath, openJob, state } from "./store";
import { freshJob, installFakeProgram, logged, program, still } from "./write/fakeProgram";

beforeAll(installFakeProgram);

const OLD = "/media/card/A.JPG";
const OTHER_JOB = "/jobs/two/mavikord-job.json";
const otherJobText = () => {
  const s = newJobState();
  s.folders = ["/media/two"];
  return jobFileText(s, new Date("2026-10-02T10:00:00Z"));
};

/** A promise the test settles by hand, for an answer that must arrive later. */
function later<T>() {
  let settle!: (v: T) => void;
  const promise = new Promise<T>((r) => (settle = r));
  return { promise, settle };
}

const okRun = (n: number) => ({ ok: true, updated: n, stdout: "", stderr: "", failed: [] });
const tagWrites = () => program.callsOf("write_tags").flatMap((a) => (a.items as { path: string }[]).map((i) => i.path));
const settleAll = async () => {
  for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 0));
};

beforeEach(() => {
  // One still of this job pinned by hand: Save positions writes it as tags.
  freshJob([still(OLD)]);
  state.value = { ...state.value, pins: [{ id: "p1", name: "Camp", lat: -1.2, lon: 36.8, paths: [OLD] }] as never };
  jobPath.value = "/jobs/one/mavikord-job.json";
  program.answers.read_text_file = (a) => (a.path === OTHER_JOB ? otherJobText() : "");
  program.answers.write_tags = (a) => okRun((a.items as unknown[]).length);
});

describe("a job being opened", () => {
  it("holds the window, so a step's action clicked meanwhile writes nothing", async () => {
    const file = later<string>();
    program.answers.read_text_file = () => file.promise;
    const opening = openJob(OTHER_JOB);
    expect(busyTask.value?.label).toBe("Opening the job");
    await runSavePositions();
    file.settle(otherJobText());
    expect(await opening).toBe(true);
    await settleAll();
    expect(tagWrites()).toEqual([]);
    expect(state.value.folders).toEqual(["/media/two"]);
    expect(state.value.gpsSaved).toEqual([]);
    expect(busyTask.value).toBeNull();
  });

  it("an action running keeps its job, and the other job isn't opened meanwhile", async () => {
    const written = later<unknown>();
    program.answers.write_tags = () => written.promise;
    const saving = runSavePositions();
    await settleAll();
    expect(busyTask.value?.label).toBe("Writing GPS");
    expect(await openJob(OTHER_JOB)).toBe(false);
    expect(logged()).toContain(
      "warn: Another job can't be opened while “Writing GPS” runs: it belongs to this job. Open the other job once it has finished, or stop it first.",
    );
    written.settle(okRun(1));
    await saving;
    expect(tagWrites()).toEqual([OLD]);
    expect(jobPath.value).toBe("/jobs/one/mavikord-job.json");
    expect(state.value.folders).toEqual(["/media/card"]);
    expect(state.value.gpsSaved).toEqual([OLD]);
  });

  it("an action still asking its questions when the other job opened writes nothing into either", async () => {
    const space = later<unknown>();
    program.answers.space_check = () => space.promise;
    const saving = runSavePositions();
    await settleAll();
    expect(await openJob(OTHER_JOB)).toBe(true);
    space.settle([]);
    await saving;
    await settleAll();
    expect(tagWrites()).toEqual([]);
    expect(state.value.gpsSaved).toEqual([]);
    expect(logged().some((l) => l.startsWith("warn: “Writing GPS” didn't start: another job was opened meanwhile"))).toBe(true);
  });
});
