// @vitest-environment jsdom
// The log of what left this computer counts every request sent: the program's notes of requests
// whose answers reached no page (a reload mid-run) join the page's own entries, once each.
import { beforeAll, describe, expect, it } from "vitest";
import type { ProgramSentEntry } from "../../client/commands";
import { installFakeProgram, program, still } from "../write/fakeProgram";
import { jobPath, state } from "../store";
import { sentLogSummary, type SentLogEntry } from "./rules";
import { tagPreviews } from "./run";
import { readyToTag } from "./taggingFixture";
import { SENT_LOG_TEXTS, withPageEntry, withProgramNotes } from "./sentLog";

beforeAll(installFakeProgram);

const JOB = "/home/u/Pictures/Mavikord/card/mavikord-job.json";
const facts = { kind: "tag", file: "P1.JPG", model: "gemini-2.5-flash", images: 1, maxPx: 2048, audioMin: 0, position: "exact", placeSent: true, timeSent: true, speechSent: false, promptVersion: "0a1b2c3d", tier: "paid", confidential: false };
const noted = (id: string, outcome: Partial<ProgramSentEntry> = {}): ProgramSentEntry =>
  ({ ...facts, id, at: "2026-12-24T18:15:13.000Z", endpoint: "generativelanguage.googleapis.com", answered: false, ...outcome });
const pageEntry = (id: string): SentLogEntry => ({ ...(facts as unknown as SentLogEntry), id, result: "3 keywords, caption 20 chars", ok: true });

describe("the program's notes in the job's log", () => {
  const answered = { answered: true, ok: true, result: "2 keywords, caption 9 chars", tokens: { prompt: 10, candidates: 5, total: 15 } };
  it.each([
    ["a request the page never heard back from is added, waiting", [pageEntry("a")], [noted("a", answered), noted("b")],
      ["a", "b"], { id: "b", ok: false, result: SENT_LOG_TEXTS.noAnswer, byProgram: "pending", at: "2026-12-24T18:15:13.000Z" }],
    ["its outcome noted later brings it up to date", [pageEntry("a"), withProgramNotes([], [noted("b")])![0]], [noted("b", answered)],
      ["a", "b"], { id: "b", ok: true, result: "2 keywords, caption 9 chars", tokens: { prompt: 10, candidates: 5, total: 15 }, byProgram: "answered" }],
    ["the page's own entry is never replaced", [pageEntry("a")], [noted("a", { ...answered, result: "other" })], ["a"], null],
    ["nothing new: nothing changes", [withProgramNotes([], [noted("b")])![0]], [noted("b")], ["b"], null],
    ["an entry the page has without an id (an older job file) stays beside them", [{ ...pageEntry("x"), id: undefined }], [noted("c")],
      [undefined, "c"], { id: "c", kind: "tag", file: "P1.JPG", images: 1 }],
  ])("%s", (_, log, notes, ids, last) => {
    const out = withProgramNotes(log as SentLogEntry[], notes);
    if (last === null) return expect(out).toBeNull();
    expect(out!.map((e) => e.id)).toEqual(ids);
    expect(out!.at(-1)).toMatchObject(last);
  });

  it("the page's entry takes the place of one taken from the program's note", () => {
    const log = withProgramNotes([pageEntry("a")], [noted("b")])!;
    expect(withPageEntry(log, pageEntry("b")).map((e) => [e.id, e.byProgram])).toEqual([["a", undefined], ["b", undefined]]);
    expect(withPageEntry(log, pageEntry("c")).map((e) => e.id)).toEqual(["a", "b", "c"]);
  });
});

describe("a tagging run after a reload mid-run", () => {
  it("notes each request with the program before sending and counts the earlier page's requests too", async () => {
    const files = Array.from({ length: 4 }, (_, i) => still(`/media/card/P${i}.JPG`));
    readyToTag(files, { path: JOB });
    // The earlier page sent two requests whose answers it never saw; this run's requests are noted too.
    const earlier = [noted("earlier-1", answered()), noted("earlier-2")];
    program.answers.tag_image = async () => ({ keywords: ["heron"], caption: "", headline: "" });
    program.answers.sent_log_read = async (a) => {
      expect(a.jobFile).toBe(JOB);
      const mine = program.callsOf("tag_image").map((c) => ({ ...(c.sent as { entry: object }).entry, id: (c.sent as { id: string }).id, at: "", endpoint: "h", ...answered() }));
      return [...earlier, ...mine];
    };
    await tagPreviews();
    const calls = program.callsOf("tag_image");
    expect(calls).toHaveLength(4);
    for (const c of calls) expect(c.sent).toMatchObject({ jobFile: JOB, entry: { kind: "tag", model: state.value.model, images: 1, tier: "paid" } });
    const log = state.value.sentLog as unknown as SentLogEntry[];
    expect(log.map((e) => e.id).sort()).toEqual([...calls.map((c) => (c.sent as { id: string }).id), "earlier-1", "earlier-2"].sort());
    expect(log.filter((e) => e.byProgram).map((e) => [e.id, e.ok])).toEqual([["earlier-1", true], ["earlier-2", false]]);
    expect(sentLogSummary(log)).toMatch(/^What left this computer for this job: 6 Gemini calls, /);
    jobPath.value = "";
  });
});

function answered(): Partial<ProgramSentEntry> {
  return { answered: true, ok: true, result: "1 keywords, caption 0 chars" };
}
