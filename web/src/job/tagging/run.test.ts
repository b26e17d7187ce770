// @vitest-environment jsdom
// A tagging run against a fake program: a daily limit part-way leaves the rest unmarked and the
// next run sends exactly those; three requests at a time, each result kept; one log entry per request.
import { beforeAll, describe, expect, it } from "vitest";
import { CommandFailure } from "../../client/errors";
import { browserTransport, transport, useTransport } from "../../client/transport";
import { CUT_SHORT_TEXTS } from "./cutShort";
import { appFiles } from "../../shell/settings";
import { installFakeProgram, logged, program, still } from "../write/fakeProgram";
import { changeKeywords, jobPath, keywords, state } from "../store";
import { type SentLogEntry } from "./rules";
import { blockedBy, madeSensitive, sentLogText, stoppedBy, tagPreviews, taggingFiles } from "./run";
import { readyToTag } from "./taggingFixture";

beforeAll(installFakeProgram);

// Worded unlike the program's sentence: the run goes by the kind beside it alone.
const DAILY = "Today's quota for this key is spent.";

function jobOf(n: number) {
  return readyToTag(Array.from({ length: n }, (_, i) => still(`/media/card/P${String(i).padStart(3, "0")}.JPG`, { lat: -1.28333, lon: 36.81667 })));
}

describe("a tagging run", () => {
  it("stops at a daily limit, marks nothing it didn't tag, and the next run sends exactly the rest", async () => {
    jobOf(100);
    let calls = 0;
    let open = 0;
    let most = 0;
    program.answers.tag_image = async () => {
      const n = ++calls;
      open++;
      most = Math.max(most, open);
      await new Promise((r) => setTimeout(r, 1));
      open--;
      if (n > 40) throw new CommandFailure(DAILY, "dailyLimitFreeTier");
      return { keywords: ["coffee", "Coffee", " drying beds "], caption: "Beds.", headline: "", usage: { promptTokens: 10, candidatesTokens: 5, totalTokens: 15 } };
    };
    const first = await tagPreviews();
    expect(first).toMatchObject({ done: 40, total: 100, stopped: DAILY });
    expect(most).toBe(3);
    const tags = keywords.value.tags as Record<string, { keywords: string[]; error?: string }>;
    expect(Object.keys(tags)).toHaveLength(40);
    expect(Object.values(tags).every((t) => !t.error && t.keywords.join("|") === "coffee|drying beds")).toBe(true);
    expect(logged().some((l) => l.includes("Tagged 40 of 100; 60 not sent yet."))).toBe(true);
    const log = state.value.sentLog as unknown as SentLogEntry[];
    expect(log).toHaveLength(program.callsOf("tag_image").length);
    expect(log.filter((e) => e.ok)).toHaveLength(40);

    expect(appFiles.geminiTier.value.value).toMatchObject({ tier: "free", note: "A quota error named the free tier." });
    appFiles.geminiTier.value.value = { tier: "paid", at: "" };
    const remaining = taggingFiles((await import("../store")).lists.value.files, keywords.value.previews, keywords.value.tags, new Set(), false);
    expect(remaining).toHaveLength(60);
    program.calls.length = 0;
    program.answers.tag_image = async () => ({ keywords: ["heron"], caption: "" });
    expect(await tagPreviews()).toMatchObject({ done: 60, total: 60, stopped: null });
    const sent = program.callsOf("tag_image").map((a) => (a.previews as string[])[0]);
    expect(new Set(sent)).toEqual(new Set(remaining.map((f) => `/job/previews/${f.fileName}.jpg`)));
  });

  it("keeps a stopping error with the job it stopped in: another job opened doesn't say it", async () => {
    const refused = "Google refused the Gemini key. Check it under Gemini key.";
    readyToTag([still("/media/a/P1.JPG")], { path: "/jobs/a/mavikord-job.json", job: "Amboseli" });
    program.answers.tag_image = async () => {
      throw new CommandFailure(refused, "keyRefused");
    };
    await tagPreviews();
    expect(stoppedBy.value).toBe(refused);
    readyToTag([still("/media/b/P1.JPG")], { path: "/jobs/b/mavikord-job.json", job: "Tsavo" });
    expect(stoppedBy.value).toBeNull();
    readyToTag([still("/media/a/P1.JPG")], { path: "/jobs/a/mavikord-job.json", job: "Amboseli" });
    expect(stoppedBy.value).toBe(refused);
    // The next run there starts afresh.
    program.answers.tag_image = async () => ({ keywords: ["elephant"], caption: "" });
    await tagPreviews();
    expect(stoppedBy.value).toBeNull();
    jobPath.value = "";
  });

  it("lands results on the records as they are then: an edit made while requests run is kept", async () => {
    const files = jobOf(7);
    const [kept, ...run] = files;
    changeKeywords((d) => {
      d.tags[kept.path] = { keywords: ["old"], caption: "", approved: false, written: false };
      d.tags[run[4].path] = { keywords: [], caption: "", approved: false, written: false, error: "Earlier failure." };
    });
    let answered = 0;
    program.answers.tag_image = async (a) => {
      await new Promise((r) => setTimeout(r, 5));
      // Half-way through, the user approves the card tagged before this run.
      if (++answered === 3) changeKeywords((d) => void ((d.tags[kept.path] as { approved: boolean }).approved = true));
      return { keywords: [(a.previews as string[])[0].split("/").pop()!], caption: "From Gemini." };
    };
    await tagPreviews();
    const tags = keywords.value.tags as Record<string, { keywords: string[]; approved: boolean; error?: string }>;
    expect(run.map((f) => tags[f.path]?.keywords[0])).toEqual(run.map((f) => `${f.fileName}.jpg`));
    expect(tags[run[4].path].error).toBeUndefined();
    expect(tags[kept.path]).toMatchObject({ keywords: ["old"], approved: true });
    expect((state.value.sentLog as unknown[]).length).toBe(6);
  });

  it("a confidential job sends the picture alone, and a failed file keeps its stars", async () => {
    jobOf(2);
    state.value = { ...state.value, confidential: true, picks: { "/media/card/P001.JPG": 4 } };
    program.answers.tag_image = async (a) => {
      if ((a.previews as string[])[0].includes("P001")) throw "The picture was refused.";
      return { keywords: ["x"], caption: "c" };
    };
    await tagPreviews();
    for (const a of program.callsOf("tag_image")) expect(a).toMatchObject({ lat: null, lon: null, captured: null, place: null, speech: null });
    expect(keywords.value.tags["/media/card/P001.JPG"]).toMatchObject({ keywords: [], error: "The picture was refused.", rating: 4 });
    const log = state.value.sentLog as unknown as SentLogEntry[];
    expect(log.map((e) => [e.position, e.timeSent, e.placeSent, e.confidential, e.endpoint])).toEqual([
      ["none", false, false, true, "generativelanguage.googleapis.com"],
      ["none", false, false, true, "generativelanguage.googleapis.com"],
    ]);
    const csv = sentLogText("log.csv", log, "Job");
    expect(csv.split("\n").filter(Boolean)).toHaveLength(3);
    expect(JSON.parse(sentLogText("log.json", log, "Job")).calls).toHaveLength(2);
  });

  it("offers to protect positioned stills that the new words made sensitive", async () => {
    jobOf(2);
    state.value = { ...state.value, protection: { on: true, words: ["nest"], mode: "round", inFiles: true } };
    program.answers.tag_image = async (a) => ({ keywords: (a.previews as string[])[0].includes("P000") ? ["weaver", "nest"] : ["tree"], caption: "" });
    await tagPreviews();
    expect(madeSensitive.value).toBe(1);
    expect(logged().some((l) => l.startsWith("warn: 1 positioned still became sensitive"))).toBe(true);
  });

  it("an unconfirmed key on a confidential job sends nothing", async () => {
    jobOf(3);
    state.value = { ...state.value, confidential: true };
    appFiles.geminiTier.value.value = { tier: "unknown", at: "" };
    const out = await tagPreviews();
    expect(out?.blocked).toMatch(/^This is a confidential job/);
    expect(blockedBy.value).toBe(out?.blocked);
    expect(program.callsOf("tag_image")).toHaveLength(0);
    // Once the key is confirmed the next press clears the block and sends.
    appFiles.geminiTier.value.value = { tier: "paid", at: "" };
    await tagPreviews();
    expect([blockedBy.value, program.callsOf("tag_image").length]).toEqual([null, 3]);
  });

  it("a reopened job filters by its client's strict list without Credits & places having been opened", async () => {
    jobOf(2);
    state.value = { ...state.value, client: "Harbour Trust" };
    const clients = [{ name: "Harbour Trust", vocabulary: { name: "Harbour words", csv: "box\nstatus", mode: "strict" } }];
    program.answers.load_app_file = (a) => (a.name === "clients.json" ? JSON.stringify(clients) : null);
    program.answers.tag_image = async () => ({ keywords: ["box", "seagull", "Status"], caption: "" });
    await tagPreviews();
    const prompts = program.callsOf("tag_image").map((a) => String(a.prompt));
    expect(prompts).toHaveLength(2);
    expect(prompts.every((p) => p.includes("Use only keywords from this list, spelled exactly as written: box, status."))).toBe(true);
    const tags = Object.values(keywords.value.tags as Record<string, { keywords: string[] }>);
    expect(tags.map((t) => t.keywords.join("|"))).toEqual(["box|status", "box|status"]);
  });
});

// The loopback bridge in front of the fake program, with an event stream the test breaks: a
// run meets a call that got no answer as the page would, through the real transport.
class Stream extends EventTarget {
  static OPEN = 1;
  static made: Stream[] = [];
  readyState = 0;
  constructor() {
    super();
    Stream.made.push(this);
  }
  open(): void {
    this.readyState = Stream.OPEN;
    this.dispatchEvent(new Event("open"));
  }
  broke(): void {
    this.readyState = 0;
    this.dispatchEvent(new Event("error"));
  }
  close(): void {}
}

function behindBridge(refuse: (command: string, tagCall: number) => "answer" | "refuse") {
  const fake = transport();
  let tagCalls = 0;
  const fetchImpl = (async (url: string, init: RequestInit) => {
    const command = decodeURIComponent(url.replace(/^.*\/ipc\//, ""));
    if (refuse(command, command === "tag_image" ? ++tagCalls : tagCalls) === "refuse") throw new TypeError("Failed to fetch");
    try {
      return new Response(JSON.stringify({ ok: (await fake.invoke(command, JSON.parse(String(init.body)))) ?? null }));
    } catch (e) {
      return new Response(JSON.stringify(e instanceof CommandFailure ? { error: e.message, kind: e.kind } : { error: String(e) }));
    }
  }) as unknown as typeof fetch;
  Stream.made = [];
  const bridge = browserTransport({ baseUrl: "http://127.0.0.1:1", token: "t", fetchImpl, eventSourceImpl: Stream as unknown as typeof EventSource, tellApartMs: 5 });
  bridge.listen("scan-progress", () => {});
  Stream.made[0].open();
  useTransport(bridge);
  return { stream: Stream.made[0], restore: () => useTransport(fake), tagCalls: () => tagCalls };
}

describe("a tagging run whose call gets no answer", () => {
  const refused = "Mavikord isn't answering (Failed to fetch). Is it still running?";

  it("fails that file alone after a break of a moment, and tags the rest", async () => {
    const files = jobOf(6);
    program.answers.tag_image = async () => ({ keywords: ["heron"], caption: "" });
    const bridge = behindBridge((command, n) => (command === "tag_image" && n === 3 ? "refuse" : "answer"));
    try {
      expect(await tagPreviews()).toMatchObject({ done: 6, total: 6, stopped: null });
    } finally {
      bridge.restore();
    }
    const tags = keywords.value.tags as Record<string, { keywords: string[]; error?: string }>;
    expect(files.filter((f) => tags[f.path]?.error === refused)).toHaveLength(1);
    expect(files.filter((f) => tags[f.path]?.keywords[0] === "heron")).toHaveLength(5);
    expect(logged().some((l) => l.endsWith(`: ${refused}`))).toBe(true);
    expect(sessionStorage.getItem("mavikord.taggingRun")).toBeNull();
  });

  it("ends when the program is killed, says why, and keeps where it stood for the page after the restart", async () => {
    const files = jobOf(6);
    program.answers.tag_image = async () => ({ keywords: ["heron"], caption: "" });
    let killed = false;
    const bridge = behindBridge((command, n) => {
      if (command === "tag_image" && n === 3 && !killed) {
        killed = true;
        // Its stream goes down a moment after the call was refused.
        setTimeout(() => bridge.stream.broke(), 1);
      }
      return killed ? "refuse" : "answer";
    });
    let out;
    try {
      out = await tagPreviews();
    } finally {
      bridge.restore();
    }
    const done = out!.done;
    expect(out).toMatchObject({ total: 6, stopped: "Mavikord stopped answering" });
    expect(done).toBeLessThan(6);
    // What wasn't answered isn't taken for a failed file: it is only not tagged yet.
    expect(Object.values(keywords.value.tags).filter((t) => (t as { error?: string }).error)).toEqual([]);
    expect(bridge.tagCalls()).toBeLessThan(6);
    expect(logged()).toContain(`warn: Tagging stopped: Mavikord stopped answering. Tagged ${done} of 6; ${6 - done} not sent yet.`);
    const kept = JSON.parse(sessionStorage.getItem("mavikord.taggingRun") ?? "null");
    expect(kept).toMatchObject({ done, total: 6, why: "stopped" });
    expect(CUT_SHORT_TEXTS.cutShort(kept)).toContain(`was cut short when Mavikord stopped: ${6 - done} of 6 previews weren't tagged yet.`);
    sessionStorage.removeItem("mavikord.taggingRun");
    expect(files).toHaveLength(6);
  });
});
