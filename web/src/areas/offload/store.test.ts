// @vitest-environment jsdom
// The destination check the store asks of the program: the drives are asked for the cards to come
// as the start will ask them, so the page never says Ready for a drive the start then refuses.
import { afterEach, describe, expect, it } from "vitest";
import { detachedTransport, useTransport } from "../../client/transport";
import type { QueueState, SourceCheck, StartArgs } from "../../client/answers/offload";
import { checkDestinations, dests, openScreen, queue, sources, type SourceEntry } from "./store";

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
  it("asks for every card to come by its listing and only for resumes by their bytes", async () => {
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
    sources.value = [source("A001", 5_000, 900), source("A002", 6_000, 700)];
    dests.value = [{ path: "/mnt/a", role: "master" }];
    queue.value = {
      entries: [
        entry("b", "waiting", 7_000, "/media/u/B001/"),
        entry("c", "running", 3_000, null),
        entry("d", "done", 99, "/media/u/D001/"),
        entry("e", "waiting", 400, "/media/u/A001/"),
      ],
      running: true, pauseAfter: false,
    };
    calls.length = 0;
    await checkDestinations("/");
    const listed = ["/media/u/A001/", "/media/u/A002/", "/media/u/B001/"];
    expect(calls.map((c) => c.source)).toEqual(listed);
    for (const c of calls) {
      expect(c.sources).toEqual(listed);
      expect(c.bytes).toBe(3_000);
      expect(c.biggest).toBe(900);
      expect((c.dests as string[]).map((d) => d.startsWith("/mnt/a/"))).toEqual([true]);
    }
  });
});
