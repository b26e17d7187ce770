// @vitest-environment jsdom
// The screen against a program that answers from a table: a whole card that finished with
// warnings is not "Safe to format" until they are read, and the events move its card along.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it } from "vitest";
import { detachedTransport, useTransport, type EventHub } from "../../client/transport";
import { emptyJob, job } from "../../shell/jobState";
import { shootDay } from "../../naming";
import { activityLog } from "../../shell/activity";
import { overlay, programGone } from "../../shell/appState";
import type { HistoryRow, Outcome, QueueItem, QueueState, SourceCheck } from "../../client/answers/offload";
import { computerTimeZone } from "./naming";
import { OffloadScreen } from "./OffloadScreen";
import { now, pollVolumes } from "./store";
import { OFFLOAD_TEXTS } from "./texts";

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
    expect(screen.querySelector(".queue-card .verdict .note")?.textContent).toBe("Press Details to read the warnings, then tick \u201cI've read these\u201d.");
    const details = [...screen.querySelectorAll("button")].find((b) => b.textContent === "Details")!;
    await act(async () => details.click());
    expect(screen.querySelector(".queue-card .verdict .note")).toBeNull();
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

  it("shows cached read-backs beside their drive and holds back Safe to format until they are read", async () => {
    const cached = "/mnt/b/A001: 1 read-back went through this computer's cache, because the drive's file system doesn't let reads go past it, so it shows what the computer held rather than what reached the drive.";
    const o = outcome([cached]);
    o.dests[1].cachedReadbacks = 1;
    program({ offload_queue_get: entry("done"), offload_history: [row()], offload_outcome: o });
    const screen = await mount();
    expect(screen.querySelector(".queue-card .status")?.textContent).toBe("Verified: read the warnings to mark it Safe");
    const details = [...screen.querySelectorAll("button")].find((b) => b.textContent === "Details")!;
    await act(async () => details.click());
    const drives = [...screen.querySelectorAll(".details > ul > li")];
    expect(drives.map((li) => li.querySelector(".cached")?.textContent ?? null)).toEqual([null, cached]);
    expect(screen.querySelector(".warnings")?.textContent).not.toContain(cached);
    expect(screen.querySelector(".warnings input[type=checkbox]")).not.toBeNull();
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
    // Its last line, where the drives are named, doesn't read as the all-clear either.
    expect(screen.querySelector(".queue-card .verdict .where")?.textContent).toBe(
      "Every file is verified on /mnt/a/A001 and /mnt/b/A001, but that alone doesn't make the card Safe to format: see above.");
  });
});

describe("a queue card tells what happened", () => {
  it("a running card stops with the program, with neither Stop nor progress", async () => {
    const { hub } = program({ offload_queue_get: entry("running"), offload_history: [] });
    const screen = await mount();
    await act(async () => hub.emit("offload-progress", {
      id: "o1", progress: { phase: "copying", doneFiles: 1, totalFiles: 4, doneBytes: 10, totalBytes: 40, workDone: 10, workTotal: 80, workBase: 0, alerts: [] },
    }));
    expect(screen.querySelector(".queue-card .live")).not.toBeNull();
    try {
      await act(async () => void (programGone.value = true));
      expect(screen.querySelector(".queue-card .status")?.textContent).toBe("Stopped with Mavikord, which isn't running: start it again and this card can be resumed");
      expect(screen.querySelector(".queue-card .live")).toBeNull();
      expect([...screen.querySelectorAll(".queue-card button")].map((b) => b.textContent)).not.toContain("Stop");
      expect(screen.querySelector(".queue-card .led")?.className).toContain("amber");
    } finally {
      programGone.value = false;
    }
  });

  it("a card says it is resuming the moment Resume is pressed", async () => {
    let added: (q: unknown) => void = () => {};
    const stopped = entry("stopped");
    program({
      offload_queue_get: stopped, offload_history: [row({ status: "stopped", safe: false })], offload_outcome: outcome([]),
      offload_queue_add: () => new Promise((r) => (added = r)),
    });
    const screen = await mount();
    expect(screen.querySelector(".queue-card .status")?.textContent).toBe("Not finished");
    await act(async () => button(screen, "Resume").click());
    expect(screen.querySelector(".queue-card .status")?.textContent).toBe("Resuming…");
    expect(button(screen, "Resume").disabled).toBe(true);
    await act(async () => added(stopped));
    await settle();
    expect(screen.querySelector(".queue-card .status")?.textContent).toBe("Not finished");
  });

  it.each([
    ["kept when the question is declined", false, "Remove", []],
    ["removed once confirmed", true, "Remove", [["src-1", "remove"]]],
    ["all kept when clearing is declined", false, "Clear the finished ones", []],
    ["all cleared once confirmed", true, "Clear the finished ones", [["", "clear"]]],
  ])("a card holding a verdict is asked about before it leaves the queue: %s", async (_, yes, press, edits) => {
    const { calls } = program({
      offload_queue_get: entry("done"), offload_history: [row()], offload_outcome: outcome([]), "plugin:dialog|message": yes,
    });
    const screen = await mount();
    expect(screen.querySelector(".queue-card .verdict")).not.toBeNull();
    await act(async () => button(screen, press).click());
    await settle();
    const asked = calls.filter(([c]) => c === "plugin:dialog|message").map(([, a]) => (a as { message: string }).message);
    expect(asked).toEqual([press === "Remove"
      ? "Remove A001 from the queue? Its verdict and report stay in the “Mavikord Offload” folder of its copy on each drive, and on this computer: search “history” in the command menu to show them."
      : "Remove the 1 finished card from the queue? Their verdicts and reports stay in the “Mavikord Offload” folder of each copy on its drives, and on this computer: search “history” in the command menu to show them."]);
    expect(calls.filter(([c]) => c === "offload_queue_edit").map(([, a]) => [(a as { key: string }).key, (a as { action: string }).action])).toEqual(edits);
  });
});

const checked = (name: string, firstS: number): SourceCheck => ({
  path: `/media/u/${name}/`, wholeVolume: true,
  identity: { volumeName: name, volumeSerial: null, files: 2, bytes: 20, fingerprint: `fp-${name}`, structures: [], clips: [], firstS, lastS: firstS },
  previous: null, busy: false, links: 0, biggest: 10, emptyFiles: 0, linkNote: null,
});
const cleanDests = (args: unknown) => (args as { dests: string[] }).dests.map((path, i) => ({
  path, volume: { ...vol, device: `sd${i}`, volumeId: `v${i}` }, free: 1e12, existingFiles: 0, sameDriveAs: null, problems: [], notes: [],
  driveName: null, onSourceDrive: false,
}));
const appFiles = (files: Record<string, unknown>) => (args: unknown) => {
  const f = files[(args as { name: string }).name];
  return f === undefined ? null : JSON.stringify(f);
};
const saved = (calls: [string, unknown][], name: string) =>
  calls.filter(([c, a]) => c === "save_app_file" && (a as { name: string }).name === name).map(([, a]) => JSON.parse((a as { contents: string }).contents));
const button = (root: HTMLElement, text: string) => [...root.querySelectorAll("button")].find((b) => b.textContent === text)!;
const settle = async () => {
  for (let i = 0; i < 5; i++) await act(tick);
};

describe("dropping on the Offload screen", () => {
  const placeWell = (root: HTMLElement, well: string, r: { left: number; top: number; right: number; bottom: number }) => {
    const el = root.querySelector<HTMLElement>(`[data-well="${well}"]`)!;
    el.getBoundingClientRect = () => ({ ...r, x: r.left, y: r.top, width: r.right - r.left, height: r.bottom - r.top, toJSON: () => r });
  };

  it("takes the shell's dropped paths as drives on Destinations and as places to find cards elsewhere", async () => {
    const { calls, hub } = program({ offload_find_cards: [], offload_volumes: [] });
    const screen = await mount();
    placeWell(screen, "sources", { left: 0, top: 0, right: 400, bottom: 600 });
    placeWell(screen, "destinations", { left: 420, top: 0, right: 820, bottom: 600 });
    // A HiDPI screen: the shell's positions are device pixels, twice the page's.
    const ratio = 2;
    Object.defineProperty(window, "devicePixelRatio", { value: ratio, configurable: true });
    await act(async () => hub.emit("drag-enter", { paths: [], position: { x: 500 * ratio, y: 50 * ratio } }));
    await act(async () => hub.emit("drag-over", { paths: [], position: { x: 500 * ratio, y: 50 * ratio } }));
    expect(screen.querySelector('[data-well="destinations"]')?.className).toContain("over");
    expect(screen.querySelector('[data-well="destinations"] .drop-label')?.textContent).toBe("Drop to copy onto this drive");
    // Device pixels: at a ratio of 2 the point (1000, 100) is (500, 50) on the page.
    await act(async () => hub.emit("drag-drop", { paths: ["/mnt/backup"], position: { x: 500 * ratio, y: 50 * ratio } }));
    expect(saved(calls, "offload-drives.json").at(-1)).toEqual([{ path: "/mnt/backup", role: "master" }]);
    expect(screen.querySelector(".drop-label")).toBeNull();
    await act(async () => hub.emit("drag-drop", { paths: ["/home/u/shoot"], position: { x: 100 * ratio, y: 50 * ratio } }));
    await settle();
    expect(calls).toContainEqual(["offload_find_cards", { path: "/home/u/shoot" }]);
    expect(saved(calls, "offload-drives.json")).toHaveLength(1);
    Object.defineProperty(window, "devicePixelRatio", { value: 1, configurable: true });
  });

  it("names a drive searched for cards as its tile does, not by the folder it is mounted at", async () => {
    const shuttle = { name: "SHUTTLE_C", path: "/media/u/C/", free: 1e9, volume: { ...vol, volumeId: "s" }, looksLikeCard: false, system: false };
    const { calls } = program({ offload_volumes: [shuttle], offload_find_cards: [] });
    const screen = await mount();
    await settle();
    const tile = screen.querySelector<HTMLElement>('.tile[aria-label="SHUTTLE_C"]')!;
    await act(async () => button(tile, "Source").click());
    await settle();
    expect(calls).toContainEqual(["offload_find_cards", { path: "/media/u/C/" }]);
    expect(screen.querySelector('[aria-label="Cards found"]')?.textContent).toContain("SHUTTLE_C: no camera, sound or photo folders found on it.");
  });

  it("counts a card's files and bytes by the one rule: \"1 file · 3.5 MB\"", async () => {
    const card = { name: "A001 (/media/u/A001/)", path: "/media/u/A001/", free: 1e9, volume: { ...vol, volumeId: "c" }, looksLikeCard: true, system: false };
    const one = checked("A001", 1_800_000_000);
    program({ offload_volumes: [card], offload_check_card: { ...one, identity: { ...one.identity, files: 1, bytes: 3_500_000 } },
      offload_protect: { path: "/media/u/A001/", readOnly: false, note: "n" } });
    const screen = await mount();
    await settle();
    await act(() => new Promise((r) => setTimeout(r, 50)));
    await settle();
    expect(screen.querySelector(".source")?.textContent).toContain("1 file · 3.5 MB");
  });

  it("refuses a card dragged onto Destinations and takes it dragged onto Sources", async () => {
    const card = { name: "A001 (/media/u/A001/)", path: "/media/u/A001/", free: 1e9, volume: { ...vol, volumeId: "c" }, looksLikeCard: true, system: false };
    const { calls } = program({ offload_volumes: [card], offload_check_card: checked("A001", 1_800_000_000), offload_protect: { path: "/media/u/A001/", readOnly: false, note: "n" } });
    const screen = await mount();
    // The card in the reader joins the sources by itself; remove it so the drag is what adds it.
    await settle();
    await act(() => new Promise((r) => setTimeout(r, 50)));
    await settle();
    await act(async () => button(screen.querySelector(".source")!, "Remove").click());
    placeWell(screen, "sources", { left: 0, top: 0, right: 400, bottom: 600 });
    placeWell(screen, "destinations", { left: 420, top: 0, right: 820, bottom: 600 });
    const drag = async (toX: number) => {
      const tile = screen.querySelector<HTMLElement>(".tile")!;
      await act(async () => {
        tile.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true, button: 0, clientX: 10, clientY: 700 }));
        window.dispatchEvent(new MouseEvent("pointermove", { clientX: 12, clientY: 701 }));
      });
      expect(screen.querySelector(".drag-ghost")).toBeNull(); // under five pixels: still a click
      await act(async () => { window.dispatchEvent(new MouseEvent("pointermove", { clientX: toX, clientY: 50 })); });
      expect(screen.querySelector(".drag-ghost")?.textContent).toContain("A001");
      await act(async () => { window.dispatchEvent(new MouseEvent("pointerup", { clientX: toX, clientY: 50 })); });
    };
    await drag(500);
    expect(screen.querySelector(".warning")?.textContent).toContain(
      "A001 (/media/u/A001/) looks like a camera card: cards are copied from, not to. Drag it onto Sources.");
    expect(saved(calls, "offload-drives.json")).toHaveLength(0);
    const before = calls.filter(([c]) => c === "offload_check_card").length;
    await drag(100);
    await settle();
    expect(calls.filter(([c]) => c === "offload_check_card").length).toBe(before + 1);
    expect(screen.querySelector(".source")?.getAttribute("aria-label")).toBe("A001");
  });
});

describe("the words of drives and of a running card", () => {
  it("offers nothing on a drive that doesn't answer, and keeps a master when the master goes", async () => {
    const hung = { name: "OLD (/media/u/OLD) doesn't answer", path: "/media/u/OLD/", free: null, volume: { ...vol, volumeId: "old" }, looksLikeCard: false, system: false };
    const fine = { ...hung, name: "NEW (/media/u/NEW)", path: "/media/u/NEW/", volume: { ...vol, volumeId: "new" } };
    const { calls } = program({
      load_app_file: appFiles({ "offload-drives.json": [{ path: "/mnt/a", role: "master" }, { path: "/mnt/b", role: "backup" }] }),
      offload_volumes: [hung, fine], offload_check_dests: cleanDests,
    });
    const screen = await mount();
    await settle();
    const tile = (name: string) => screen.querySelector(`.tile[aria-label="${name}"]`)!;
    expect([...tile(hung.name).querySelectorAll("button")]).toEqual([]);
    expect([...tile(fine.name).querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Source", "Destination"]);
    await act(async () => screen.querySelector<HTMLButtonElement>('button[aria-label="Remove /mnt/a"]')!.click());
    await settle();
    expect(screen.querySelector('.dest[aria-label="/mnt/b"] .muted')?.textContent).toMatch(/^Master · /);
    expect(saved(calls, "offload-drives.json").at(-1)).toEqual([{ path: "/mnt/b", role: "master" }]);
  });

  it("counts the files copied, names each drive's speed and never says it is measuring the speed beside a speed", async () => {
    const { hub } = program({ offload_queue_get: entry("running"), offload_history: [row({ status: "running", finished: null })] });
    const screen = await mount();
    const at = Date.now();
    await act(async () => hub.emit("offload-progress", {
      id: "o1", startedMs: at - 5_000,
      progress: { phase: "copying", doneFiles: 0, totalFiles: 16, doneBytes: 0, totalBytes: 1e9, workDone: 9e8, workTotal: 2e9, workBase: 0, alerts: [] },
    }));
    // The screen's clock ticks each second; it is set here so the card has run for five.
    await act(async () => void (now.value = at));
    const said = screen.querySelector(".queue-card .live")?.textContent ?? "";
    expect(said).toMatch(/MB\/s/);
    expect(said).not.toContain("measuring the speed…");
    // The files copied are counted as the copy goes, before any has been read back.
    await act(async () => hub.emit("offload-progress", {
      id: "o1", startedMs: at - 5_000,
      progress: { phase: "copying", doneFiles: 0, totalFiles: 16, copiedFiles: 9, doneBytes: 0, totalBytes: 1e9, workDone: 9e8, workTotal: 2e9, workBase: 0, alerts: [] },
    }));
    expect(screen.querySelector(".queue-card .live")?.textContent).toContain("9 of 16 files copied · 45%");
    // Each drive's speed is in the row while it copies, by the drive's own name.
    await act(async () => hub.emit("offload-progress", {
      id: "o1", startedMs: at - 5_000,
      progress: { phase: "copying", doneFiles: 0, totalFiles: 16, copiedFiles: 9, doneBytes: 0, totalBytes: 1e9, workDone: 9e8, workTotal: 2e9, workBase: 0,
        alerts: [], writeMbS: [212.4, 4.25], readBackMbS: [0, 0] },
    }));
    expect(screen.querySelector(".queue-card .drive-speeds")?.textContent).toBe("/mnt/a 212 MB/s · /mnt/b 4.3 MB/s");
  });

  it("doesn't say it is measuring the speed beside the drives' speeds, in the first second before the card's own is known", async () => {
    const { hub } = program({ offload_queue_get: entry("running"), offload_history: [row({ status: "running", finished: null })] });
    const screen = await mount();
    await act(async () => hub.emit("offload-progress", {
      id: "o1", startedMs: Date.now(),
      progress: { phase: "copying", doneFiles: 0, totalFiles: 16, copiedFiles: 1, doneBytes: 0, totalBytes: 1e9, workDone: 1e6, workTotal: 2e9, workBase: 0,
        alerts: [], writeMbS: [150, 29], readBackMbS: [0, 0] },
    }));
    await act(async () => void (now.value = Date.now()));
    const early = screen.querySelector(".queue-card .live")?.textContent ?? "";
    expect(early).toContain("/mnt/b 29 MB/s");
    expect(early).not.toContain("measuring the speed…");
  });
});

describe("queueing named rolls", () => {
  it("names the card by the settings' convention past the rolls named before and carries the rules to the queue", async () => {
    const first = Date.UTC(2026, 11, 16, 12, 0) / 1000;
    const day = shootDay(new Date(first * 1000).toISOString(), computerTimeZone(), "04:00", "shoot-day")!;
    const before = { name: `${day}/A001_01`, camera: "A001", shoot: "local", day, counter: 1, station: "" };
    const { calls } = program({
      load_app_file: appFiles({
        "offload-settings.json": { algorithm: "xxh128", fullVerify: false, copies: 2 },
        "offload-drives.json": [{ path: "/mnt/a", role: "master" }, { path: "/mnt/b", role: "backup" }],
        "offload-rolls.json": [before],
      }),
      offload_check_card: checked("A001", first),
      offload_find_cards: [{ name: "", path: "/media/u/A001" }],
      offload_check_dests: cleanDests,
      offload_queue_add: (args: unknown) => ({ entries: (args as { items: unknown[] }).items.map((item) => ({ item, state: "waiting", offloadId: null, error: null })), running: false, pauseAfter: false }),
    });
    const screen = await mount();
    const input = screen.querySelector<HTMLInputElement>('input[aria-label="Card or folder path"]')!;
    await act(async () => {
      input.value = "/media/u/A001";
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    // A folder that is its own single card is added straight away.
    calls.length = 0;
    await act(async () => button(screen, "Add").click());
    await settle();
    await new Promise((r) => setTimeout(r, 300));
    await settle();
    expect(screen.querySelector(".roll code")?.textContent).toBe(`${day}/A001_02`);
    expect(screen.querySelector(".next-card")?.textContent).toBe(`Next card: ${day}/A001_02`);
    // The dialog brings the queue, where the card now shows its progress and verdict, into view.
    const scrolled: string[] = [];
    const had = Element.prototype.scrollIntoView;
    Element.prototype.scrollIntoView = function (this: Element) { scrolled.push(this.className); };
    await act(async () => button(screen, "Copy and verify").click());
    await settle();
    Element.prototype.scrollIntoView = had;
    expect(screen.querySelector(".queue .queue-card")).not.toBeNull();
    expect(scrolled).toEqual(["queue"]);
    const add = calls.find(([c]) => c === "offload_queue_add")![1] as { items: QueueItem[] };
    expect(add.items[0].start).toMatchObject({
      rollPath: `${day}/A001_02`, dests: [`/mnt/a/${day}/A001_02`, `/mnt/b/${day}/A001_02`], algorithm: "xxh128", fullVerify: false, minCopies: 2,
      comment: "Named by your Offload settings",
    });
    expect(saved(calls, "offload-rolls.json").at(-1)).toEqual([before, { ...before, name: `${day}/A001_02`, counter: 2 }]);
    expect(calls.map(([c]) => c)).toContain("offload_queue_start");
  });
});

describe("a card the queue refused before copying", () => {
  it("gives its name back and offers the check, which names the card as the first attempt did", async () => {
    const first = Date.UTC(2026, 11, 16, 12, 0) / 1000;
    const day = shootDay(new Date(first * 1000).toISOString(), computerTimeZone(), "04:00", "shoot-day")!;
    const before = { name: `${day}/A001_01`, camera: "A001", shoot: "local", day, counter: 1, station: "" };
    let state: QueueState = { entries: [], running: false, pauseAfter: false };
    const { calls, hub } = program({
      load_app_file: appFiles({
        "offload-drives.json": [{ path: "/mnt/a", role: "master" }, { path: "/mnt/b", role: "backup" }],
        "offload-rolls.json": [before],
      }),
      offload_check_card: checked("A001", first),
      offload_find_cards: [{ name: "", path: "/media/u/A001" }],
      offload_check_dests: cleanDests,
      offload_queue_get: () => state,
      offload_queue_add: (args: unknown) => {
        state = { ...state, entries: (args as { items: QueueItem[] }).items.map((item) => ({ item, state: "waiting", offloadId: null, error: null })) };
        return state;
      },
      offload_queue_edit: () => (state = { ...state, entries: [] }),
    });
    const screen = await mount();
    const input = screen.querySelector<HTMLInputElement>('input[aria-label="Card or folder path"]')!;
    const addCard = async () => {
      await act(async () => {
        input.value = "/media/u/A001";
        input.dispatchEvent(new Event("input", { bubbles: true }));
      });
      await act(async () => button(screen, "Add").click());
      await settle();
      await act(() => new Promise((r) => setTimeout(r, 300)));
      await settle();
    };
    await addCard();
    expect(screen.querySelector(".roll code")?.textContent).toBe(`${day}/A001_02`);
    await act(async () => button(screen, "Copy and verify").click());
    await settle();
    expect(saved(calls, "offload-rolls.json").at(-1)).toEqual([before, { ...before, name: `${day}/A001_02`, counter: 2 }]);

    // The card changed after it joined Sources: the queue run refuses it before copying anything.
    const refused = "The card has changed since it was checked. Check it again before copying.";
    await act(async () => {
      state = { ...state, entries: state.entries.map((e) => ({ ...e, state: "running" as const })), running: true };
      hub.emit("offload-queue", state);
      state = { ...state, entries: state.entries.map((e) => ({ ...e, state: "failed" as const, error: refused })), running: false };
      hub.emit("offload-queue", state);
    });
    await settle();
    expect(saved(calls, "offload-rolls.json").at(-1)).toEqual([before]);
    expect(screen.querySelector(".queue-card .problem")?.textContent).toBe(refused);

    calls.length = 0;
    await act(async () => button(screen, "Check it again").click());
    await settle();
    await act(() => new Promise((r) => setTimeout(r, 300)));
    await settle();
    expect(calls.find(([c]) => c === "offload_queue_edit")?.[1]).toMatchObject({ action: "remove" });
    expect(calls.find(([c]) => c === "offload_check_card")?.[1]).toEqual({ path: "/media/u/A001/" });
    expect(screen.querySelector(".queue-card")).toBeNull();
    expect(screen.querySelector(".roll code")?.textContent).toBe(`${day}/A001_02`);
  });
});

describe("adding a verified roll to the job", () => {
  it("starts a job without folders with it, appends it to another job and says so", async () => {
    program({ offload_queue_get: entry("done"), offload_history: [row()], offload_outcome: outcome([]) });
    job.value = emptyJob();
    overlay.value = "offload";
    let screen = await mount();
    await act(async () => button(screen, "Add to the job").click());
    expect(job.value.folders).toEqual(["/mnt/a/A001"]);
    expect(overlay.value).toBeNull();
    act(() => render(null, root!));
    job.value = { ...emptyJob(), folders: ["/photos/day1"] };
    screen = await mount();
    await act(async () => button(screen, "Add to the job").click());
    expect(job.value.folders).toEqual(["/photos/day1", "/mnt/a/A001"]);
    expect(activityLog.value.at(-1)?.text).toBe("Offloaded A001; added to this job.");
  });
});

describe("adding to a running queue", () => {
  const queued = (name: string, state: QueueState["entries"][number]["state"]) => ({
    item: { key: `q-${name}`, label: name, start: { source: `/media/u/${name}/`, fingerprint: `fp-${name}` }, resume: null, bytes: 20, wholeVolume: true },
    state, offloadId: `o-${name}`, error: null,
  });
  const cardVolume = (name: string) => ({ name, path: `/media/u/${name}/`, free: 1e9, volume: { ...vol, volumeId: name }, looksLikeCard: true, system: false });
  const runningProgram = (volumes: unknown[], files: Record<string, unknown> = {}, over: Record<string, unknown> = {}) => {
    let state = { entries: [queued("A001", "done"), queued("C003", "running")], running: true, pauseAfter: false };
    return program({
      load_app_file: appFiles({ "offload-drives.json": [{ path: "/mnt/a", role: "master" }, { path: "/mnt/b", role: "backup" }], ...files }),
      offload_volumes: volumes,
      offload_protect: (args: unknown) => ({ path: (args as { path: string }).path, readOnly: true, note: "" }),
      offload_check_card: (args: unknown) => checked((args as { path: string }).path.split("/").filter(Boolean).pop()!, 1_800_000_000),
      offload_find_cards: (args: unknown) => [{ name: "", path: (args as { path: string }).path }],
      offload_check_dests: cleanDests,
      offload_queue_get: () => state,
      offload_queue_add: (args: unknown) => {
        const items = (args as { items: QueueItem[] }).items;
        state = { ...state, entries: [...state.entries, ...items.map((item) => ({ item, state: "waiting", offloadId: null, error: null }))] } as typeof state;
        return state;
      },
      ...over,
    });
  };
  const added = (calls: [string, unknown][]) =>
    calls.filter(([c]) => c === "offload_queue_add").map(([, a]) => (a as { items: QueueItem[] }).items.map((i) => i.start?.fingerprint));
  const ready = async () => {
    await settle();
    await act(() => new Promise((r) => setTimeout(r, 300)));
    await settle();
  };

  it("queues a new card the poll finds by itself and leaves a card copied before to the user's \"again\"", async () => {
    const { calls } = runningProgram([cardVolume("A001"), cardVolume("B002")]);
    const screen = await mount();
    await ready();
    expect(added(calls)).toEqual([["fp-B002"]]);
    const left = [...screen.querySelectorAll(".source")];
    expect(left.map((s) => s.getAttribute("aria-label"))).toEqual(["A001"]);
    await act(async () => button(left[0] as HTMLElement, "Add to the queue again").click());
    await settle();
    expect(added(calls)).toEqual([["fp-B002"], ["fp-A001"]]);
    expect(screen.querySelector(".source")).toBeNull();
    // The runner is already going: nothing here starts it again.
    expect(calls.map(([c]) => c)).not.toContain("offload_queue_start");
    expect(screen.querySelector<HTMLButtonElement>("button.primary")?.textContent).toBe("Copy and verify");
  });

  const joinOption = (screen: HTMLElement) => [...screen.querySelectorAll<HTMLLabelElement>(".settings label")]
    .find((l) => l.textContent === " Cards plugged in while copying join the queue by themselves")!.querySelector("input")!;

  it("takes no drive chosen as a destination for a card, however its folder is written", async () => {
    const { calls } = runningProgram([cardVolume("B002")], {
      "offload-drives.json": [{ path: "/mnt/a", role: "master" }, { path: "/media/u/B002", role: "backup" }],
    });
    const screen = await mount();
    await ready();
    expect(added(calls)).toEqual([]);
    expect(screen.querySelector(".source")).toBeNull();
  });

  it("with the option off waits for a press, and keeps the option with the settings for the next opening", async () => {
    const { calls } = runningProgram([]);
    let screen = await mount();
    const option = joinOption(screen);
    expect(option.checked).toBe(true);
    await act(async () => {
      option.checked = false;
      option.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(saved(calls, "offload-settings.json").at(-1)).toMatchObject({ joinByThemselves: false });
    const input = screen.querySelector<HTMLInputElement>('input[aria-label="Card or folder path"]')!;
    await act(async () => {
      input.value = "/media/u/D004";
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => button(screen, "Add").click());
    await ready();
    expect(added(calls)).toEqual([]);
    await act(async () => button(screen.querySelector(".source")!, "Add to the queue").click());
    await settle();
    expect(added(calls)).toEqual([["fp-D004"]]);
    expect(calls.map(([c]) => c)).not.toContain("offload_queue_start");

    // The next morning the screen opens with the choice as it was left.
    act(() => render(null, root!));
    runningProgram([], { "offload-settings.json": saved(calls, "offload-settings.json").at(-1) });
    screen = await mount();
    expect(joinOption(screen).checked).toBe(false);
  });

  it("leaves a card that waited in Sources before the queue began to the user, and takes one plugged in while it runs", async () => {
    const idle = { entries: [], running: false, pauseAfter: false };
    const { calls, hub } = runningProgram([cardVolume("D004")], {}, { offload_queue_get: () => idle });
    const screen = await mount();
    await ready();
    expect(screen.querySelector('.source[aria-label="D004"]')).not.toBeNull();
    // A Resume elsewhere starts the queue: the card already waiting doesn't join it.
    const resumed = { item: { key: "resume-o9-1", label: "C009", start: null, resume: "o9", bytes: 1, wholeVolume: true }, state: "running", offloadId: "o9", error: null };
    await act(async () => hub.emit("offload-queue", { entries: [resumed], running: true, pauseAfter: false }));
    await ready();
    expect(added(calls)).toEqual([]);
    // A card added while it copies joins by itself.
    const input = screen.querySelector<HTMLInputElement>('input[aria-label="Card or folder path"]')!;
    await act(async () => {
      input.value = "/media/u/E005/";
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => button(screen, "Add").click());
    await ready();
    expect(added(calls)).toEqual([["fp-E005"]]);
    expect(screen.querySelector('.source[aria-label="D004"]')).not.toBeNull();
  });

  it("takes a card plugged in after Resume was pressed, while the row still reads Resuming…, and leaves the one there before", async () => {
    let state: QueueState = { entries: [], running: false, pauseAfter: false };
    const stoppedRow = row({ id: "o-C009", source: "/media/u/C009/", volumeName: "C009", fingerprint: "fp-C009", status: "stopped", safe: false });
    let started: () => void = () => {};
    const { calls, hub } = runningProgram([cardVolume("D004")], {}, {
      offload_queue_get: () => state,
      offload_queue_add: (args: unknown) => {
        const items = (args as { items: QueueItem[] }).items;
        state = { ...state, entries: [...state.entries, ...items.map((item) => ({ item, state: "waiting" as const, offloadId: null, error: null }))] };
        return state;
      },
      offload_history: [stoppedRow],
      offload_queue_start: () => new Promise<null>((r) => (started = () => r(null))),
    });
    const screen = await mount();
    await ready();
    await act(async () => button(screen.querySelector('[aria-label="Not finished"]')!, "Resume").click());
    await settle();
    expect(calls.map(([c]) => c)).toContain("offload_queue_start");
    // The runner hasn't said it runs yet: a card comes in now.
    const input = screen.querySelector<HTMLInputElement>('input[aria-label="Card or folder path"]')!;
    await act(async () => {
      input.value = "/media/u/E005/";
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => button(screen, "Add").click());
    await ready();
    const resumed = { item: { key: "resume-o-C009-1", label: "C009", start: null, resume: "o-C009", bytes: 20, wholeVolume: true }, state: "running", offloadId: "o-C009", error: null };
    await act(async () => {
      state = { entries: [resumed as QueueState["entries"][number]], running: true, pauseAfter: false };
      hub.emit("offload-queue", state);
      started();
    });
    await ready();
    // One queue_add for the resume itself, then the card that came after the press.
    expect(added(calls).slice(1)).toEqual([["fp-E005"]]);
    expect(screen.querySelector('.source[aria-label="D004"]')).not.toBeNull();
  });

  it("says a resumed card's earlier offload finished, and counts nothing of it to copy, once that offload ends Safe to format", async () => {
    const stoppedRow = row({
      id: "o-C009", source: "/media/u/C009/", volumeName: "C009", fingerprint: "fp-C009", rollPath: "Day1/C009_01", status: "stopped", safe: false,
      notSafeBecause: ["The offload was stopped before every file was verified."],
    });
    const safeRow = { ...stoppedRow, status: "done" as const, safe: true, notSafeBecause: [], finished: "2026-12-16T10:30:00Z" };
    let rows = [stoppedRow];
    const speed = { name: "", readMbS: null, writeMbS: 100, readBackMbS: 200, at: "" };
    const resumeItem = { key: "resume-o-C009-1", label: "C009", start: null, resume: "o-C009", bytes: 20, wholeVolume: true };
    const { hub } = runningProgram([cardVolume("C009")], {}, {
      offload_history: () => rows,
      offload_speeds: { v0: speed, v1: speed },
      offload_check_card: (args: unknown) => {
        const c = checked((args as { path: string }).path.split("/").filter(Boolean).pop()!, 1_800_000_000);
        return { ...c, previous: { row: stoppedRow, relation: { kind: "same", added: [], gone: [], changed: [] } } };
      },
      offload_queue_get: () => ({ entries: [], running: false, pauseAfter: false }),
    });
    const screen = await mount();
    await ready();
    const entry = () => screen.querySelector('.source[aria-label="C009"]')?.textContent ?? "";
    const head = () => screen.querySelector('[aria-label="Sources"] > p')?.textContent ?? "";
    expect(entry()).toContain("but that offload didn't finish: The offload was stopped before every file was verified. Copying again into the same folders finishes it.");
    expect(head()).toMatch(/^20 bytes to copy · /);
    await act(async () => hub.emit("offload-queue", { entries: [{ item: resumeItem, state: "running", offloadId: "o-C009", error: null }], running: true, pauseAfter: false }));
    await settle();
    rows = [safeRow];
    await act(async () => {
      hub.emit("offload-done", { id: "o-C009", row: safeRow, outcome: null });
      hub.emit("offload-queue", { entries: [{ item: resumeItem, state: "done", offloadId: "o-C009", error: null }], running: false, pauseAfter: false });
    });
    await ready();
    expect(entry()).not.toContain("didn't finish");
    expect(entry()).toContain("as Day1/C009_01, and nothing on it has changed; that offload was Safe to format. Copying again checks every file on the drives against the card.");
    expect(head()).not.toContain("to copy");
    expect(head()).not.toBe(OFFLOAD_TEXTS.timeUnknown);
  });

  it("holds back a card taken out while it waits in Sources, and checks it afresh once it is back", async () => {
    let plugged = [cardVolume("B002")];
    const { calls } = runningProgram([], {}, {
      offload_volumes: () => plugged,
      offload_queue_get: () => ({ entries: [], running: false, pauseAfter: false }),
    });
    const screen = await mount();
    await ready();
    const copy = () => screen.querySelector<HTMLButtonElement>("button.primary")!;
    const said = () => screen.querySelector('.source[aria-label="B002"]')?.textContent ?? "";
    expect(copy().disabled).toBe(false);
    plugged = [];
    await act(() => pollVolumes());
    await ready();
    expect(said()).toContain("Needs attentionB002 isn't plugged in any more. Put it back in to copy it, or remove it here.");
    expect(copy().disabled).toBe(true);
    const checks = calls.filter(([c]) => c === "offload_check_card").length;
    plugged = [cardVolume("B002")];
    await act(() => pollVolumes());
    await ready();
    expect(calls.filter(([c]) => c === "offload_check_card").length).toBe(checks + 1);
    expect(said()).not.toContain("isn't plugged in");
    expect(copy().disabled).toBe(false);
    expect(screen.querySelectorAll(".source")).toHaveLength(1);
  });

  it("checks the destinations again when a drive is pulled, so the folder it left is not shown Ready", async () => {
    const drive = (name: string, path: string) => ({ ...cardVolume(name), path, looksLikeCard: false });
    let plugged = [drive("A", "/mnt/a"), drive("B", "/mnt/b")];
    const { calls } = runningProgram([], {}, {
      offload_volumes: () => plugged,
      offload_queue_get: () => ({ entries: [], running: false, pauseAfter: false }),
      // The program names a pulled drive's folder missing once it is asked again.
      offload_check_dests: (args: unknown) => cleanDests(args).map((c) =>
        c.path.startsWith("/mnt/a") && !plugged.some((v) => v.path === "/mnt/a")
          ? { ...c, volume: { physical: false, network: false }, free: null, problems: ["This drive isn't there."] } : c),
    });
    const screen = await mount();
    await ready();
    const shown = () => [...screen.querySelectorAll('[aria-label="Destinations"] li')].map((li) => li.textContent ?? "");
    const asked = () => calls.filter(([c]) => c === "offload_check_dests").length;
    expect(shown().filter((t) => t.includes("Ready"))).toHaveLength(2);
    const before = asked();
    plugged = [drive("B", "/mnt/b")];
    await act(() => pollVolumes());
    await ready();
    expect(asked()).toBeGreaterThan(before);
    expect(shown()[0]).toContain("This drive isn't there.");
    expect(shown()[0]).not.toContain("Ready");
    expect(screen.querySelector('[aria-label="Destinations"]')?.textContent).toContain(OFFLOAD_TEXTS.fewDrives(1, 2));
    // Taken off with ×, the pulled drive's check goes with it: the drive left doesn't show it
    // until it is checked again.
    await act(async () => screen.querySelector<HTMLButtonElement>('button[aria-label="Remove /mnt/a"]')!.click());
    expect(shown()).toHaveLength(1);
    expect(shown()[0]).not.toContain("This drive isn't there.");
  });

  it("counts a resume as its card's entry and leaves a card Safe to format from before to the user", async () => {
    const stoppedRow = row({ id: "o-C009", source: "/media/u/C009/", fingerprint: "fp-C009", status: "stopped", safe: false });
    const safeA = row({ id: "o-A005", source: "/media/u/A005/", fingerprint: "fp-A005", rollPath: "Day1/A005_01", dests: ["/mnt/a/Day1/A005_01", "/mnt/b/Day1/A005_01"] });
    const resumeItem = { key: "resume-o-C009-1", label: "C009", start: null, resume: "o-C009", bytes: 20, wholeVolume: true };
    const drive = (name: string, path: string) => ({ ...cardVolume(name), path, looksLikeCard: false });
    const { calls } = runningProgram([cardVolume("C009"), cardVolume("A005"), cardVolume("B006"), drive("A", "/mnt/a"), drive("B", "/mnt/b")], {}, {
      offload_history: [safeA, stoppedRow],
      offload_check_card: (args: unknown) => {
        const name = (args as { path: string }).path.split("/").filter(Boolean).pop()!;
        const c = checked(name, 1_800_000_000);
        return name === "A005" ? { ...c, previous: { row: safeA, relation: { kind: "same", added: [], gone: [], changed: [] } } } : c;
      },
      offload_queue_get: () => ({ entries: [{ item: resumeItem, state: "running", offloadId: "o-C009", error: null }], running: true, pauseAfter: false }),
    });
    const screen = await mount();
    await ready();
    // Only the new card joins: the resumed card is queued already, the safe one waits for a press.
    expect(added(calls)).toEqual([["fp-B006"]]);
    const left = [...screen.querySelectorAll<HTMLElement>(".source")];
    expect(left.map((s) => s.getAttribute("aria-label")).sort()).toEqual(["A005"]);
    const a005 = left[0];
    expect(a005.textContent).toContain("Goes back into Day1/A005_01 on A and B. Untick to copy to the drives below.");
    // The Destinations beside it say where this card's copy goes, whatever they list.
    expect(screen.querySelector('[aria-label="Destinations"] .reused')?.textContent).toMatch(/^A005 goes back to A and B, where its earlier roll is/);
    await act(async () => button(a005, "Add to the queue").click());
    await settle();
    expect(added(calls)).toEqual([["fp-B006"], ["fp-A005"]]);
  });

  it("copies only the new card, asks room for it alone, and copies a known card again only when asked", async () => {
    const safeA = row({ id: "o-A005", source: "/media/u/A005/", fingerprint: "fp-A005", rollPath: "Day1/A005_01", dests: ["/mnt/x/Day1/A005_01"] });
    const { calls } = runningProgram([cardVolume("A005"), cardVolume("B006")], {}, {
      offload_history: [safeA],
      offload_check_card: (args: unknown) => {
        const name = (args as { path: string }).path.split("/").filter(Boolean).pop()!;
        const c = checked(name, 1_800_000_000);
        return name === "A005" ? { ...c, previous: { row: safeA, relation: { kind: "same", added: [], gone: [], changed: [] } } } : c;
      },
      offload_queue_get: () => ({ entries: [], running: false, pauseAfter: false }),
    });
    const screen = await mount();
    await ready();
    const asked = () => calls.filter(([c]) => c === "offload_check_dests").map(([, a]) => (a as { sources: string[] }).sources);
    expect(asked().at(-1)).toEqual(["/media/u/B006/"]);
    expect(screen.querySelector('[aria-label="Sources"] > p')?.textContent).toMatch(/^20 bytes to copy · /);
    await act(async () => button(screen, "Copy and verify").click());
    await settle();
    expect(added(calls)).toEqual([["fp-B006"]]);
    const left = [...screen.querySelectorAll<HTMLElement>(".source")];
    expect(left.map((s) => s.getAttribute("aria-label"))).toEqual(["A005"]);
    // Asked for again, the known card is copied too, and counted against the drives.
    const again = left[0].querySelector<HTMLInputElement>("label input[type=checkbox]:not([disabled])")!;
    expect(again.parentElement?.textContent).toBe(" Copy it again");
    await act(async () => {
      again.checked = true;
      again.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await ready();
    expect(asked().at(-1)).toContain("/media/u/A005/");
  });

  it("resumes a card whose offload into the same roll stopped short in place of its stopped entry", async () => {
    const cut = row({ id: "o-C009", source: "/media/u/C009/", fingerprint: "fp-C009", status: "stopped", safe: false,
      rollPath: "Day1/C009_01", dests: ["/mnt/a/Day1/C009_01", "/mnt/b/Day1/C009_01"] });
    const stoppedEntry = { item: { key: "q-C009", label: "C009", start: { source: "/media/u/C009/", fingerprint: "fp-C009" }, resume: null, bytes: 20, wholeVolume: true },
      state: "stopped", offloadId: "o-C009", error: "Mavikord stopped before this offload finished. It can be resumed." };
    let state = { entries: [stoppedEntry], running: false, pauseAfter: false } as unknown as QueueState;
    const drive = (name: string, path: string) => ({ ...cardVolume(name), path, looksLikeCard: false });
    const { calls } = runningProgram([cardVolume("C009"), cardVolume("B006"), drive("A", "/mnt/a"), drive("B", "/mnt/b")], {}, {
      offload_history: [cut],
      offload_check_card: (args: unknown) => {
        const name = (args as { path: string }).path.split("/").filter(Boolean).pop()!;
        const c = checked(name, 1_800_000_000);
        return name === "C009" ? { ...c, previous: { row: cut, relation: { kind: "same" } } } : c;
      },
      offload_queue_get: () => state,
      offload_queue_add: (args: unknown) => {
        const items = (args as { items: QueueItem[] }).items;
        state = { ...state, entries: [...state.entries, ...items.map((item) => ({ item, state: "waiting", offloadId: null, error: null }))] } as QueueState;
        return state;
      },
      offload_queue_edit: (args: unknown) => {
        const { key } = args as { key: string };
        state = { ...state, entries: state.entries.filter((e) => e.item.key !== key) };
        return state;
      },
    });
    const screen = await mount();
    await ready();
    // The room asked is the new card's: the resume's own start asks what its copy still lacks.
    const asked = calls.filter(([c]) => c === "offload_check_dests").map(([, a]) => (a as { sources: string[] }).sources);
    expect(asked.at(-1)).not.toContain("/media/u/C009/");
    await act(async () => button(screen, "Copy and verify").click());
    await settle();
    const items = calls.filter(([c]) => c === "offload_queue_add").flatMap(([, a]) => (a as { items: QueueItem[] }).items);
    expect(items.map((i) => i.resume ?? i.start?.fingerprint).sort()).toEqual(["fp-B006", "o-C009"]);
    expect(calls.filter(([c]) => c === "offload_queue_edit").map(([, a]) => a)).toEqual([{ key: "q-C009", action: "remove" }]);
    expect(calls.some(([c]) => c === "offload_queue_start")).toBe(true);
    // No card in the queue offers to resume what is being copied.
    expect([...screen.querySelectorAll("button")].filter((b) => b.textContent === "Resume")).toHaveLength(0);
  });

  it("says why a card plugged in while copying doesn't join", async () => {
    const full = (args: unknown) => cleanDests(args).map((d, i) => (i === 0 ? { ...d, problems: ["Not enough space: 1.5 GB needed, 1.2 GB free."] } : d));
    const { calls } = runningProgram([cardVolume("B002")], {}, { offload_check_dests: full });
    const screen = await mount();
    await ready();
    expect(added(calls)).toEqual([]);
    expect(screen.querySelector('.source[aria-label="B002"]')?.textContent)
      .toMatch(/Not joining the queue yet: \/mnt\/a\S*: Not enough space: 1\.5 GB needed, 1\.2 GB free\./);
  });

  it("tells of an earlier offload that ended not safe everything it found, and no resume that would finish it", async () => {
    const reasons = [
      "Mavikord wrote keywords, positions or credits into DCIM/1.JPG on /mnt/a/A007 after offloading it; the untouched copy it kept beside it matches the card, so leave it where it is.",
      "This card was Safe to format after the offload of 2026-12-18 10:10 UTC.",
    ];
    const earlier = row({ id: "o-A007", fingerprint: "fp-A007", safe: false, notSafeBecause: reasons });
    runningProgram([cardVolume("A007")], {}, {
      offload_check_card: () => ({ ...checked("A007", 1_800_000_000), previous: { row: earlier, relation: { kind: "same", added: [], gone: [], changed: [] } } }),
    });
    const screen = await mount();
    await ready();
    const said = screen.querySelector('.source[aria-label="A007"] .problem')?.textContent ?? "";
    expect(said).toContain(`nothing on it has changed, but it wasn't Safe to format: ${reasons.join(" ")}`);
    expect(said).not.toContain("finishes it");
  });
});
