// @vitest-environment jsdom
// The destination check the store asks of the program: the drives are asked for the cards to come
// as the start will ask them, so the page never says Ready for a drive the start then refuses.
import { afterEach, describe, expect, it } from "vitest";
import { detachedTransport, useTransport } from "../../client/transport";
import type { QueueState, SourceCheck, StartArgs } from "../../client/answers/offload";
import { checkDestinations, dests, eject, ejectNote, live, openScreen, queue, sources, type SourceEntry } from "./store";

const tick = (): Promise<void> => new Promise((r) => setTimeout(r, 0));

const check = (name: string, bytes: number, biggest: number): SourceCheck => ({
  path: `/media/u/${name}/`, wholeVolume: true,
  identity: { volumeName: name, volumeSerial: null, files: 2, bytes, fingerprint: `fp-${name}`, structures: [], clips: [], firstS: null, lastS: null },
  previous: null, busy: false, links: 0, biggest, emptyFiles: 0, linkNote: null,
});
const source = (name: string, bytes: number, biggest: number): SourceEntry => ({
  key: `src-${name}`, path: `/media/u/${name}/`, label: name, kind: "card", check: check(name, bytes, biggest), error: null,
  protection: null, cam: null, chosen: { camera: "", operator: "", reel: "" }, reuse: false, owner: "", clone: false,
});
const start = (src: string): StartArgs => ({
  source: src, dests: ["/mnt/a/R"], rollPath: "R", fingerprint: "f", algorithm: "xxh64", fullVerify: false, minCopies: null,
  comment: null, cardLabel: null, evidence: null,
});
type Entry = QueueState["entries"][number];
const entry = (key: string, state: Entry["state"], bytes: number, from: string | null): Entry => ({
  item: { key, label: key, start: from ? start(from) : null, resume: from ? null : `o-${key}`, bytes, wholeVolume: true },
  state, offloadId: null, error: null,
});

let close: (() => void) | null = null;
afterEach(() => {
  close?.();
  close = null;
});

describe("the destination check", () => {
  it("asks for every card to come by its listing, for copies under way by what they have left, and for no known card", async () => {
    const calls: Record<string, unknown>[] = [];
    useTransport({
      ...detachedTransport(),
      invoke: async (command, args) => {
        if (command !== "offload_check_dests") return null;
        calls.push(args as Record<string, unknown>);
        return [];
      },
    });
    close = openScreen();
    for (let i = 0; i < 5; i++) await tick();
    const known = source("K009", 9_000, 9_999);
    const row = { ...({} as NonNullable<SourceCheck["previous"]>["row"]), id: "o-k", status: "done" as const, safe: true };
    known.check = { ...known.check!, previous: { row, relation: { kind: "same" } } };
    sources.value = [source("A001", 5_000, 900), known, source("A002", 6_000, 700)];
    dests.value = [{ path: "/mnt/a", role: "master" }];
    queue.value = {
      entries: [
        entry("b", "waiting", 7_000, "/media/u/B001/"),
        { ...entry("c", "running", 3_000, null), offloadId: "o-c" },
        { ...entry("f", "running", 8_000, "/media/u/F001/"), offloadId: "o-f" },
        entry("g", "waiting", 50_000, null),
        entry("d", "done", 99, "/media/u/D001/"),
        entry("e", "waiting", 400, "/media/u/A001/"),
      ],
      running: true, pauseAfter: false,
    };
    // The resume has 1 700 bytes left to write, the fresh copy 500; the waiting resume is its own start's to ask.
    live.value = {
      "o-c": { progress: { totalBytes: 3_000, doneBytes: 1_000, workDone: 2_600 }, startedMs: 0, samples: [] },
      "o-f": { progress: { totalBytes: 8_000, doneBytes: 7_500, workDone: 15_000 }, startedMs: 0, samples: [] },
    };
    calls.length = 0;
    await checkDestinations("/");
    const listed = ["/media/u/A001/", "/media/u/A002/", "/media/u/B001/"];
    expect(calls.map((c) => c.source)).toEqual(listed);
    for (const c of calls) {
      expect(c.sources).toEqual(listed);
      expect(c.bytes).toBe(1_700 + 500);
      expect(c.biggest).toBe(900);
      expect((c.dests as string[]).map((d) => d.startsWith("/mnt/a/"))).toEqual([true]);
    }
  });

  it("says what Eject came to", async () => {
    let refuse = false;
    useTransport({
      ...detachedTransport(),
      invoke: async (command) => {
        if (command === "offload_eject" && refuse) throw "The drive is busy.";
        return null;
      },
    });
    close = openScreen();
    await eject("/media/u/A001/", "A001");
    expect(ejectNote.value).toBe("A001 was ejected.");
    refuse = true;
    await eject("/media/u/A001/", "A001");
    expect(ejectNote.value).toBe("A001 wasn't ejected: The drive is busy.");
  });
});
