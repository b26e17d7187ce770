// @vitest-environment jsdom
// The screen against a program that answers from a table: a whole card that finished with
// warnings is not "Safe to format" until they are read, and the events move its card along.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it } from "vitest";
import { detachedTransport, useTransport, type EventHub } from "../../client/transport";
import type { HistoryRow, Outcome, QueueState } from "./answers";
import { OffloadScreen } from "./OffloadScreen";

const tick = (): Promise<void> => new Promise((r) => setTimeout(r, 0));

const row = (over: Partial<HistoryRow> = {}): HistoryRow => ({
  id: "o1", started: "2026-12-16T10:00:00Z", finished: "2026-12-16T10:10:00Z", status: "done", source: "/media/u/A001/",
  volumeName: "A001", fingerprint: "f", volumeSerial: "1234", rollPath: "A001", dests: ["/mnt/a/A001", "/mnt/b/A001"], files: 1,
  bytes: 5, verifiedEverywhere: 1, safe: true, acknowledged: false, cardLabel: null, evidence: null, notSafeBecause: [],
  error: null, reports: [], speedSummary: [], ...over,
});
const v = { state: "verified" as const, hash: "h", existing: false };
const vol = { device: "sda", physical: true, network: false, fsType: "exfat" };
const outcome = (warnings: string[]): Outcome => ({
  id: "o1", source: "/media/u/A001/", algorithm: "xxh64", fullVerify: true, started: "", finished: "",
  files: [{ rel: "DCIM/1.JPG", size: 5, sourceHash: "h", sourceVerified: true, dests: [v, v] }],
  dests: [
    { path: "/mnt/a/A001", volume: vol, stopped: null, mhl: "m", verifiedFiles: 1, cachedReadbacks: 0 },
    { path: "/mnt/b/A001", volume: { ...vol, device: "sdb" }, stopped: null, mhl: "m", verifiedFiles: 1, cachedReadbacks: 0 },
  ],
  links: [], cardChanged: [], cancelled: false, warnings, notes: [], speeds: null,
});
const entry = (state: QueueState["entries"][number]["state"]): QueueState => ({
  entries: [{ item: { key: "src-1", label: "A001", start: null, resume: null, bytes: 5, wholeVolume: true }, state, offloadId: "o1", error: null }],
  running: state === "running", pauseAfter: false,
});

function program(answers: Record<string, unknown>) {
  const base = detachedTransport();
  const calls: [string, unknown][] = [];
  useTransport({
    ...base,
    invoke: async (command, args) => {
      calls.push([command, args]);
      const a = answers[command];
      return typeof a === "function" ? a(args) : a ?? null;
    },
  });
  return { calls, hub: base.hub as EventHub };
}

let root: HTMLElement | null = null;
afterEach(() => {
  if (root) act(() => render(null, root!));
  root = null;
});

async function mount() {
  root = document.createElement("div");
  document.body.append(root);
  act(() => render(<OffloadScreen />, root!));
  for (let i = 0; i < 5; i++) await act(tick);
  return root;
}

describe("the Offload screen", () => {
  it("holds back Safe to format until the warnings are read, then names both drives", async () => {
    const { calls } = program({
      offload_queue_get: entry("done"),
      offload_history: [row()],
      offload_outcome: outcome(["DCIM/1.JPG was verified on B before but isn't there now; copying again."]),
      offload_ack: () => row({ acknowledged: true }),
    });
    const screen = await mount();
    const status = () => screen.querySelector(".queue-card .status")?.textContent;
    expect(status()).toBe("Verified: read the warnings to mark it Safe");
    expect(screen.querySelector(".queue-card .verdict")?.textContent).toContain("1 warning not yet read and acknowledged.");
    const details = [...screen.querySelectorAll("button")].find((b) => b.textContent === "Details")!;
    await act(async () => details.click());
    expect(screen.querySelector(".warnings")?.textContent).toContain("DCIM/1.JPG was verified on B before but isn't there now; it was copied again.");
    const box = screen.querySelector<HTMLInputElement>(".warnings input[type=checkbox]")!;
    await act(async () => {
      box.checked = true;
      box.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await act(tick);
    expect(calls).toContainEqual(["offload_ack", { id: "o1", read: true }]);
    expect(status()).toBe("Safe to format");
    expect(screen.querySelector(".verdict .safe")?.textContent).toBe(
      "Safe to format. Every file is verified on 2 separate drives, with an ASC MHL record on each. Format it in the camera, not on this computer.");
  });

  it("follows a running card through its events to its result", async () => {
    const { hub } = program({ offload_queue_get: entry("running"), offload_history: [] });
    const screen = await mount();
    await act(async () => hub.emit("offload-progress", {
      id: "o1", progress: { phase: "verifying", doneFiles: 3, totalFiles: 4, doneBytes: 30, totalBytes: 40, workDone: 70, workTotal: 80, workBase: 0, alerts: [] },
    }));
    expect(screen.querySelector(".queue-card .status")?.textContent).toBe("Reading the copies back from the drives (and the card again)");
    expect(screen.querySelector(".queue-card .live")?.textContent).toContain("3 of 4 files · 88%");
    await act(async () => {
      hub.emit("offload-done", { id: "o1", row: row(), outcome: outcome([]) });
      hub.emit("offload-queue", entry("done"));
    });
    expect(screen.querySelector(".queue-card .status")?.textContent).toBe("Safe to format");
    expect(screen.querySelector(".queue-card .led")?.className).toContain("green");
  });

  it("never calls a row the program found not safe Safe to format", async () => {
    program({
      offload_queue_get: entry("done"),
      offload_history: [row({ safe: false, notSafeBecause: ["Only one drive holds every file."] })],
      offload_outcome: outcome([]),
    });
    const screen = await mount();
    expect(screen.querySelector(".queue-card .status")?.textContent).toBe("Not safe to format yet");
    expect(screen.querySelector(".queue-card .verdict")?.textContent).toContain("Only one drive holds every file.");
  });
});
