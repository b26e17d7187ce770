import { describe, expect, it } from "vitest";
import type { DestinationCheck, HistoryRow, QueueState, SourceCheck } from "../../client/answers/offload";
import { OFFLOAD_TEXTS } from "./texts";
import {
  activeQueuedSources, addToQueueLabel, earlierDrives, reusedRollDrives, blockingProblems, blockSummary, cameraChip, chooseSample, joiningByThemselves, joinRoll, mergeChecks, normaliseSettings,
  queueItemFor, releasedRolls, rollFromLabel, answers, driveLabel,
  separateDrives, usableSerial,
} from "./choices";
import { meterPercent, paceText } from "./SetupCheck";

describe("offload settings as stored", () => {
  it.each<[unknown, Partial<ReturnType<typeof normaliseSettings>>]>([
    [null, { copies: 2, algorithm: "xxh64", fullVerify: true, chime: true, ejectWhenSafe: false, template: "{date:YYYY-MM-DD}/{card}_{counter:2}" }],
    [{ copies: 7 }, { copies: 4 }],
    [{ copies: 0 }, { copies: 1 }],
    [{ copies: "2" }, { copies: 2 }],
    [{ copies: 2.5 }, { copies: 2 }],
    [{ algorithm: "sha256" }, { algorithm: "xxh64" }],
    [{ algorithm: "md5", fullVerify: false, chime: false, ejectWhenSafe: true }, { algorithm: "md5", fullVerify: false, chime: false, ejectWhenSafe: true }],
    [{ fullVerify: "no", ejectWhenSafe: "yes" }, { fullVerify: true, ejectWhenSafe: false }],
    [{ project: `  ${"p".repeat(130)} `, template: "  " }, { project: "p".repeat(120), template: "{date:YYYY-MM-DD}/{card}_{counter:2}" }],
    [null, { joinByThemselves: true }],
    [{ joinByThemselves: false }, { joinByThemselves: false }],
    [{ joinByThemselves: "no" }, { joinByThemselves: true }],
  ])("%j loads as %j", (stored, expected) => expect(normaliseSettings(stored)).toMatchObject(expected));
});

const vol = (device: string | null, over: Partial<DestinationCheck["volume"]> = {}) =>
  ({ device, physical: device !== null, network: false, fsType: "ext4", volumeId: `id-${device}`, ...over });
const dest = (path: string, device: string | null, over: Partial<DestinationCheck> = {}): DestinationCheck => ({
  path, volume: vol(device), free: 1e12, existingFiles: 0, sameDriveAs: null, problems: [], notes: [], driveName: null,
  onSourceDrive: false, ...over,
});

describe("separate drives and what blocks a copy", () => {
  it.each<[string, DestinationCheck[], number]>([
    ["two physical drives", [dest("/a", "sda"), dest("/b", "sdb")], 2],
    ["two folders on one drive count once", [dest("/a", "sda"), dest("/b", "sda")], 1],
    ["a network drive counts as none", [dest("/a", "sda"), dest("/n", null, { volume: vol(null, { network: true }) })], 1],
    ["the card's own drive counts as none", [dest("/a", "sda"), dest("/b", "sdb", { onSourceDrive: true })], 1],
    ["a drive with a problem counts as none", [dest("/a", "sda"), dest("/b", "sdb", { problems: ["Full."] })], 1],
  ])("%s", (_, checks, n) => expect(separateDrives(checks)).toBe(n));

  it("says why copying is off", () => {
    expect(blockingProblems([], null)).toEqual(["Add a drive to copy to."]);
    expect(blockingProblems([{ path: "/a", role: "master" }], null)).toEqual(["Checking the drives…"]);
    const bad = dest("/b", "sdb", { problems: ["It is full."], driveName: "Backup" });
    expect(blockingProblems([{ path: "/a", role: "master" }, { path: "/b", role: "backup" }], [dest("/a", "sda"), bad])).toEqual(["Backup: It is full."]);
    expect(blockSummary([dest("/a", "sda"), bad])).toBe("1 of the 2 drives can't be used: It is full.");
    expect(blockSummary([bad])).toBe("The drive can't be used: It is full.");
    expect(blockSummary([bad, { ...bad, problems: ["x"] }])).toBe("None of the drives can be used: It is full.");
    expect(blockSummary([dest("/a", "sda")])).toBeNull();
  });

  it("merges the answers per destination and catches another drive under a chosen name", () => {
    const chosen = [{ path: "/a", role: "master" as const, volumeId: "id-sdz" }, { path: "/b/", role: "backup" as const }];
    const one = [dest("/a/A001", "sda", { notes: ["n1"] }), dest("/b/A001", "sdb")];
    const two = [dest("/a/A001", "sda", { notes: ["n1", "n2"] }), dest("/b/A001", "sdb", { onSourceDrive: true })];
    const merged = mergeChecks(chosen, [one, two])!;
    expect(merged[0].notes).toEqual(["n1", "n2"]);
    expect(merged[0].problems[0]).toMatch(/^This isn't the drive you chose/);
    expect(merged[1].onSourceDrive).toBe(true);
    // A drive pulled out leaves its empty mount folder, which then lies on a disk of no known identity.
    const left = mergeChecks(chosen, [[dest("/a/A001", "vda", { volume: vol("vda", { volumeId: undefined }) }), dest("/b/A001", "sdb")]])!;
    expect(left[0].problems[0]).toMatch(/^This isn't the drive you chose/);
    expect(mergeChecks(chosen, [[dest("/c/A001", "sda"), dest("/b/A001", "sdb")]])).toBeNull();
    expect(mergeChecks(chosen, [[dest("/a/A001", "sda")]])).toBeNull();
  });
});

describe("what a drive is called and what it lacks", () => {
  it("keeps one shortfall a drive, the largest, and puts a drive that doesn't answer into sentences by its name alone", () => {
    const chosen = [{ path: "/a", role: "master" as const }];
    const short = (needed: string) => `Not enough space: ${needed} GB needed, 1.2 GB free; it needs 300 MB more.`;
    const merged = mergeChecks(chosen, [[dest("/a/R", "sda", { problems: [short("1.5"), "Other."] })], [dest("/a/R", "sda", { problems: [short("1.4")] })]])!;
    expect(merged[0].problems).toEqual([short("1.5"), "Other."]);
    const hung = { name: "OLD_DRIVE (/media/u/OLD) doesn't answer", path: "/media/u/OLD/" };
    expect([answers(hung), driveLabel(hung)]).toEqual([false, "OLD_DRIVE (/media/u/OLD)"]);
    const row = { rollPath: "R", dests: ["/media/u/OLD/R"] } as HistoryRow;
    expect(reusedRollDrives(row, ["/media/u/OLD/"], [hung], "/").to).toEqual(["OLD_DRIVE (/media/u/OLD)"]);
  });
});

describe("cards into queue items", () => {
  it.each<[string, string]>([["A001", "A001"], ["CARD: 1/ok", "CARD_ 1/ok"], ["  ..x.. ", "x"], ["***", "_"], ["", "Card"]])(
    "label %j gives roll %j", (label, roll) => expect(rollFromLabel(label)).toBe(roll));

  it("joins every destination with the roll's levels and carries the card's fingerprint", () => {
    expect(joinRoll("/mnt/a///", "2026-12-16/A001", "/")).toBe("/mnt/a/2026-12-16/A001");
    expect(joinRoll("E:\\", "day/A001", "\\")).toBe("E:\\day\\A001");
    const check = { path: "/media/u/CARD/", wholeVolume: true, identity: { fingerprint: "fp", bytes: 42 } } as SourceCheck;
    const item = queueItemFor("src-1", "CARD", check, "A001", ["/a", "/b/"], { algorithm: "xxh128", fullVerify: true, copies: 2 }, "/");
    expect(item).toMatchObject({ key: "src-1", label: "CARD", bytes: 42, wholeVolume: true, resume: null });
    expect(item.start).toMatchObject({ source: "/media/u/CARD/", dests: ["/a/A001", "/b/A001"], rollPath: "A001", fingerprint: "fp", algorithm: "xxh128", minCopies: 2 });
  });

  it.each<[string, string]>([["A1234", "A1234"], [" 0000 ", ""], ["12 34 56 78", ""], ["12 34 56", "12 34 56"], ["", ""]])(
    "serial %j reads %j", (s, out) => expect(usableSerial(s)).toBe(out));

  it("names the camera from the best sample", () => {
    const s = (kind: "clip" | "still" | "sound", make: string, model: string, serial: string, file = "DCIM/100/A.JPG") => ({ kind, make, model, serial, file });
    expect(chooseSample([s("sound", "Zoom", "F8", "9"), s("still", "Canon", "Canon EOS R5", "0"), s("clip", "", "", "")])).toMatchObject({ kind: "still", serial: "" });
    expect(cameraChip(s("still", "Canon", "Canon EOS R5", ""))).toBe("Canon EOS R5, no serial number in the file (read from A.JPG)");
    expect(cameraChip(s("clip", "ARRI", "ALEXA Mini", "1234", "A001C001.mxf"))).toBe("ARRI ALEXA Mini, serial 1234 (read from A001C001.mxf)");
    expect(cameraChip(s("clip", "", "", "", ""))).toBe("A camera, no serial number in the file");
  });
});

describe("cards that turn up while the queue runs", () => {
  const rules = { algorithm: "xxh64" as const, fullVerify: true, copies: 2 };
  const card = (name: string, fingerprint = `fp-${name}`) =>
    ({ key: name, check: { path: `/media/u/${name}/`, wholeVolume: true, identity: { fingerprint, bytes: 1 } } as SourceCheck });
  const queueOf = (running: boolean, ...held: [string, QueueState["entries"][number]["state"]][]): QueueState => ({
    entries: [
      ...held.map(([name, state]) => ({ item: queueItemFor(name, name, card(name).check, name, ["/a"], rules, "/"), state, offloadId: null, error: null })),
      // A resume names no card of its own: it is the card of the offload it continues.
      { item: { key: "resume-o9-1", label: "Z", start: null, resume: "o9", bytes: 1, wholeVolume: true }, state: "waiting", offloadId: null, error: null },
    ],
    running, pauseAfter: false,
  });
  const running = queueOf(true, ["A001", "running"], ["B002", "done"], ["C003", "failed"]);

  it.each<[string, string]>([
    ["A001", "Add to the queue again"], ["B002", "Add to the queue again"], ["C003", "Add to the queue again"], ["D004", "Add to the queue"],
  ])("%s offers %j", (name, label) => expect(addToQueueLabel(`fp-${name}`, running)).toBe(label));

  it("queues by themselves only new cards, each card once, and only with the option on while the queue runs", () => {
    const d = card("D004");
    const sameCardOtherPath = { ...card("D004"), key: "D004-again" };
    const ready = [card("A001"), card("B002"), d, sameCardOtherPath, card("E005")];
    expect(joiningByThemselves(ready, running, true).map((s) => s.key)).toEqual(["D004", "E005"]);
    expect(joiningByThemselves(ready, running, false)).toEqual([]);
    expect(joiningByThemselves(ready, queueOf(false, ["A001", "done"]), true)).toEqual([]);
    expect(joiningByThemselves([{ key: "unchecked", check: null }], running, true)).toEqual([]);
    // A new card that was already waiting when the run began (a Resume of another row) is the user's to queue.
    expect(joiningByThemselves([{ ...card("E005"), beforeRun: true }, { ...card("F006"), beforeRun: false }], running, true).map((s) => s.key)).toEqual(["F006"]);
  });

  it("takes a resume as its card's entry, and leaves a card whose earlier offload finished to the user", () => {
    const rows = [{ id: "o9", fingerprint: "fp-D004", source: "/media/u/D004/" } as HistoryRow];
    expect(addToQueueLabel("fp-D004", running, rows)).toBe("Add to the queue again");
    expect(activeQueuedSources(running, rows).has("/media/u/D004/")).toBe(true);
    const before = (kind: "same" | "grown", safe: boolean, status: HistoryRow["status"] = "done") => {
      const c = card("F006");
      return { ...c, check: { ...c.check, previous: { row: { safe, status } as HistoryRow, relation: { kind, added: [], gone: [], changed: [] } } } };
    };
    expect(joiningByThemselves([card("D004"), card("E005")], running, true, rows).map((s) => s.key)).toEqual(["E005"]);
    // Safe to format, or done as far as its drives allowed: another copy finds the same.
    expect(joiningByThemselves([before("same", true)], running, true)).toEqual([]);
    expect(joiningByThemselves([before("same", false)], running, true)).toEqual([]);
    // New files on it, or an earlier offload that stopped: copying is what's needed.
    expect(joiningByThemselves([before("grown", true)], running, true)).toHaveLength(1);
    expect(joiningByThemselves([before("same", false, "stopped")], running, true)).toHaveLength(1);
  });
});

describe("the drives a reused roll goes back to", () => {
  it.each<[string, string[], string[]]>([
    ["whole volumes by their names", ["/mnt/A/Day 1/A001_01", "/mnt/B/Day 1/A001_01/"], ["A", "B"]],
    ["a folder on a drive by its path", ["/home/u/Shoots/Day 1/A001_01"], ["/home/u/Shoots"]],
    ["a destination that doesn't end in the roll as it stands", ["/mnt/X/elsewhere"], ["/mnt/X/elsewhere"]],
  ])("%s", (_, dests, names) => {
    const row = { rollPath: "Day 1/A001_01", dests } as HistoryRow;
    expect(earlierDrives(row, [{ name: "A", path: "/mnt/A" }, { name: "B", path: "/mnt/B/" }], "/")).toEqual(names);
  });

  it.each<[string, string[], string[], string]>([
    ["the drives listed are others", ["/mnt/B", "/mnt/C/"], ["A", "B"],
      "A005 goes back to A and B, where its earlier roll is: nothing of it goes to C."],
    ["the drives listed are its own", ["/mnt/A/", "/mnt/B"], ["A", "B"], "A005 goes back to A and B, where its earlier roll is."],
    ["a folder chosen on a drive", ["/home/u/Shoots", "/home/u/Other"], ["/home/u/Shoots", "B"],
      "A005 goes back to /home/u/Shoots and B, where its earlier roll is: nothing of it goes to /home/u/Other."],
  ])("a reused roll names its drives in the Destinations: %s", (_, chosen, earlier, text) => {
    const row = { rollPath: "Day 1/A005_01", dests: earlier.map((d) => `${d.startsWith("/") ? d : `/mnt/${d}`}/Day 1/A005_01`) } as HistoryRow;
    const volumes = ["A", "B", "C"].map((name) => ({ name, path: `/mnt/${name}` }));
    const { to, notTo } = reusedRollDrives(row, chosen, volumes, "/");
    expect(OFFLOAD_TEXTS.reusedGoesTo("A005", to, notTo)).toBe(text);
  });

  it("says where the copy goes", () => {
    expect(OFFLOAD_TEXTS.goesBackInto("Day 1/A001_01", ["A", "B"])).toBe("Goes back into Day 1/A001_01 on A and B. Untick to copy to the drives below.");
    expect(OFFLOAD_TEXTS.goesBackInto("R", ["A", "B", "C"])).toBe("Goes back into R on A, B and C. Untick to copy to the drives below.");
    expect(OFFLOAD_TEXTS.goesBackInto("R", ["A"])).toBe("Goes back into R on A. Untick to copy to the drives below.");
  });
});

describe("the setup check", () => {
  it("shows meters in proportion and names the slowest link", () => {
    expect([0, 20, 500, 2000].map(meterPercent)).toEqual([3, 3, 50, 100]);
    const row = (kind: "card" | "drive", name: string, readMbS: number | null, writeMbS: number | null) =>
      ({ path: name, name, kind, linkNote: null, readMbS, writeMbS, readBackMbS: null, verdict: "", tone: "ok" as const, advice: null });
    expect(paceText([row("card", "CARD", 90, null)])).toBeNull();
    expect(paceText([row("card", "CARD", 90, null), row("drive", "Backup", null, 140)])).toBe(
      "CARD sets the pace at 90 MB/s: a copy can't go faster than the card reads.");
    expect(paceText([row("card", "CARD", 900, null), row("drive", "Backup", null, 140.4)])).toBe(
      "Backup sets the pace at 140 MB/s: every copy goes at the speed of the slowest drive.");
  });
});

describe("the roll name of a card refused before copying", () => {
  type Entry = QueueState["entries"][number];
  const e = (key: string, state: Entry["state"], roll: string, offloadId: string | null = null): Entry => ({
    item: { key, label: key, start: { rollPath: roll } as Entry["item"]["start"], resume: null, bytes: 1, wholeVolume: true },
    state, offloadId, error: state === "failed" ? "refused" : null,
  });
  const q = (...entries: Entry[]): QueueState => ({ entries, running: false, pauseAfter: false });
  it.each<[string, QueueState, QueueState, Partial<HistoryRow>[], string[]]>([
    ["refused at its start: free again", q(e("k", "running", "D/FX6_01")), q(e("k", "failed", "D/FX6_01")), [], ["D/FX6_01"]],
    ["refused while still waiting", q(e("k", "waiting", "D/FX6_01")), q(e("k", "failed", "D/FX6_01")), [], ["D/FX6_01"]],
    ["failed after its offload began: the folders may be on the drives", q(e("k", "running", "D/FX6_01", "o1")),
      q(e("k", "failed", "D/FX6_01", "o1")), [], []],
    ["refused before this screen saw it: not this screen's to free", q(), q(e("k", "failed", "D/FX6_01")), [], []],
    ["another entry goes into the same roll", q(e("k", "running", "D/FX6_01"), e("j", "waiting", "D/FX6_01")),
      q(e("k", "failed", "D/FX6_01"), e("j", "waiting", "D/FX6_01")), [], []],
    ["an offload of the history holds it", q(e("k", "running", "D/FX6_01")), q(e("k", "failed", "D/FX6_01")), [{ rollPath: "D/FX6_01" }], []],
  ])("%s", (_name, was, next, rows, freed) => {
    expect(releasedRolls(was, next, rows as HistoryRow[])).toEqual(freed);
  });
});
