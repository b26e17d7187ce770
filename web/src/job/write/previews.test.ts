// @vitest-environment jsdom
// Background previews and the writers kept apart: a write waits for the running batch, a batch
// waits for the window, and a batch that never ends holds a write back only for the time limit.
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { busyTask } from "../../shell/activity";
import { freshJob, installFakeProgram, logged, program, still } from "./fakeProgram";
import { PREVIEW_WAIT_MS, runPreviewBatch, waitForPreviewBatch } from "./previews";
import { saveKeywords } from "./saveKeywords";
import { loadPlacesFiles, saveCreditsAndPlaces, setCredit } from "../places/step";

beforeAll(installFakeProgram);
afterEach(() => vi.useRealTimers());

const okRun = { ok: true, updated: 1, stdout: "", stderr: "", failed: [] };

function approvedJob() {
  freshJob([still("/media/card/A.JPG")], { "/media/card/A.JPG": { keywords: ["heron"], caption: "", approved: true } });
  program.answers.write_metadata_batch = () => okRun;
}

/** A batch the test ends by hand; `order` records when it ran and when it ended. */
function handBatch(order: string[]) {
  let end!: () => void;
  const done = new Promise<void>((r) => (end = r));
  const running = runPreviewBatch(async () => {
    order.push("batch starts");
    await done;
    order.push("batch ends");
  });
  return { end, running };
}

describe("writing and background previews", () => {
  it("Save keywords writes only after the running batch has ended", async () => {
    approvedJob();
    const order: string[] = [];
    const b = handBatch(order);
    await Promise.resolve();
    program.answers.write_metadata_batch = () => (order.push("write"), okRun);
    const saving = saveKeywords();
    await vi.waitFor(() => expect(busyTask.value?.label).toBe("Writing keywords"));
    await new Promise((r) => setTimeout(r, 20));
    expect(order).toEqual(["batch starts"]);
    b.end();
    expect(await saving).toMatchObject({ saved: 1, failed: 0 });
    await b.running;
    expect(order).toEqual(["batch starts", "batch ends", "write"]);
  });

  it("Save credits and places checks and writes the files only after the running batch has ended", async () => {
    freshJob([still("/media/card/A.JPG")]);
    await loadPlacesFiles();
    setCredit("creator", "Ana");
    const order: string[] = [];
    const b = handBatch(order);
    await Promise.resolve();
    program.answers.write_check = () => (order.push("check"), []);
    program.answers.write_tags = () => (order.push("write"), okRun);
    const saving = saveCreditsAndPlaces();
    await new Promise((r) => setTimeout(r, 20));
    expect(order).toEqual(["batch starts"]);
    b.end();
    expect(await saving).toMatchObject({ written: 1, failed: 0 });
    expect(order).toEqual(["batch starts", "batch ends", "check", "write"]);
  });

  it("a batch waits while a task holds the window, looking again every second, and is dropped if the run is", async () => {
    vi.useFakeTimers();
    freshJob([]);
    busyTask.value = { label: "Writing keywords", stop: false };
    const work = vi.fn(async () => 25);
    const first = runPreviewBatch(work);
    await vi.advanceTimersByTimeAsync(3000);
    expect(work).not.toHaveBeenCalled();
    busyTask.value = null;
    await vi.advanceTimersByTimeAsync(1000);
    expect(await first).toBe(25);
    busyTask.value = { label: "Writing keywords", stop: false };
    let wanted = true;
    const dropped = runPreviewBatch(work, () => wanted);
    wanted = false;
    await vi.advanceTimersByTimeAsync(1000);
    expect(await dropped).toBeNull();
    expect(work).toHaveBeenCalledTimes(1);
  });

  it("a batch that never ends holds the write back only for the time limit, and says so", async () => {
    vi.useFakeTimers();
    freshJob([]);
    let end!: () => void;
    const stuck = runPreviewBatch(() => new Promise<void>((r) => (end = r)));
    await vi.advanceTimersByTimeAsync(0);
    let answer: boolean | null = null;
    void waitForPreviewBatch().then((a) => (answer = a));
    await vi.advanceTimersByTimeAsync(PREVIEW_WAIT_MS - 1);
    expect(answer).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(answer).toBe(false);
    expect(logged()).toEqual([
      "warn: The previews being made in the background still weren't done after 120 s; writing into the files now anyway.",
    ]);
    end();
    await stuck;
  });

  it("a failed batch lets the writers go on", async () => {
    freshJob([]);
    const failing = runPreviewBatch(async () => {
      throw "exiftool died";
    });
    await expect(failing).rejects.toBe("exiftool died");
    expect(await waitForPreviewBatch(50)).toBe(true);
  });
});
