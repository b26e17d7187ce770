import { describe, expect, it } from "vitest";
import type { RollRecord } from "../../naming";
import type { CardSample, HistoryRow, SourceCheck } from "../../client/answers/offload";
import { normaliseSettings } from "./choices";
import {
  cardFacts, cloneRoll, nameSources, namingContext, normaliseRecords, normaliseSerials, packRules, withRecords, type RollSource,
} from "./naming";

const settings = (over: Record<string, unknown> = {}) => normaliseSettings(over);

const check = (volumeName: string, firstS: number | null, over: Partial<SourceCheck> = {}): SourceCheck => ({
  path: `/media/u/${volumeName}/`, wholeVolume: true,
  identity: { volumeName, volumeSerial: null, files: 3, bytes: 30, fingerprint: `fp-${volumeName}`, structures: [], clips: [], firstS, lastS: firstS },
  previous: null, busy: false, links: 0, biggest: 10, emptyFiles: 0, linkNote: null, ...over,
});

// 2026-12-16 10:00 UTC.
const DAY = Date.UTC(2026, 11, 16, 10, 0) / 1000;

const source = (key: string, c: SourceCheck, over: Partial<RollSource> = {}): RollSource => ({
  key, path: c.path, check: c, label: c.identity.volumeName, cam: null, chosen: { camera: "", operator: "", reel: "" }, owner: "",
  reuse: false, clone: false, ...over,
});

describe("the naming context", () => {
  it("without a pack names by the Offload settings: their pattern, project and rules", () => {
    const ctx = namingContext(null, settings({ template: "{production}/{card}_{counter:2}", project: " NSEA ", algorithm: "md5", fullVerify: false, copies: 3 }), "Europe/Oslo");
    expect(ctx).toMatchObject({ from: "your Offload settings", packGoverns: false, shoot: { id: "local", timeZone: "Europe/Oslo" } });
    expect(ctx.conv.template).toBe("{production}/{card}_{counter:2}");
    expect(ctx.conv.codes.production).toBe("NSEA");
    expect(ctx.rules).toEqual({ algorithm: "md5", fullVerify: false, copies: 3 });
  });

  it.each<[string, Parameters<typeof namingContext>[0], string]>([
    ["a pack with naming names the shoot", { shootId: "s1", shootName: "Lofoten", naming: { template: "{card}" } }, "the production pack (Lofoten)"],
    ["a pack without a shoot name", { shootId: "s1", shootName: "", naming: {} }, "the production pack"],
    ["a pack with only offload rules", { shootId: "s1", shootName: "Lofoten", offload: { copies: 3 } }, "Mavikord's default (the production pack has no naming convention)"],
  ])("%s, and its rules win over the settings", (_, pack, from) => {
    const ctx = namingContext(pack, settings({ template: "{card}_mine", algorithm: "sha1", copies: 1 }), "UTC");
    expect(ctx.from).toBe(from);
    expect(ctx.packGoverns).toBe(true);
    expect(ctx.shoot.id).toBe("s1");
    expect(ctx.conv.template).not.toBe("{card}_mine");
    expect(ctx.rules.algorithm).toBe("xxh64");
    expect(ctx.rules.copies).toBe(pack!.offload ? 3 : 2);
  });

  it("reads a pack's shoot number, episode and time zone", () => {
    const ctx = namingContext({ shootId: "", shootName: "", shootNumber: "7", timeZone: "America/Lima", naming: { episode: " E02 " } }, settings());
    expect(ctx.shoot).toEqual({ id: "local", timeZone: "America/Lima", number: 7, episode: "E02" });
  });

  it.each<[unknown, object]>([
    [{ copies: 9, algorithm: "sha256", fullVerify: "no" }, { copies: 4, algorithm: "xxh64", fullVerify: true }],
    [{ copies: 1, algorithm: "xxh128", fullVerify: false }, { copies: 1, algorithm: "xxh128", fullVerify: false }],
    [null, { copies: 2, algorithm: "xxh64", fullVerify: true }],
  ])("pack rules %j read as %j", (raw, rules) => expect(packRules(raw)).toEqual(rules));
});

describe("the files that remember names", () => {
  it("keeps readable roll records and adds each name once per shoot", () => {
    const kept = normaliseRecords([{ name: "A_01", camera: "A", shoot: "local", day: "2026-12-16", counter: 1 }, { name: "" }, 5, null]);
    expect(kept).toEqual([{ name: "A_01", camera: "A", shoot: "local", day: "2026-12-16", counter: 1, station: "" }]);
    expect(normaliseRecords({})).toEqual([]);
    const more = withRecords(kept, [{ ...kept[0] }, { ...kept[0], shoot: "s2" }]);
    expect(more.map((r) => r.shoot)).toEqual(["local", "s2"]);
    expect(normaliseSerials({ " 123 ": " A ", x: 5, "": "B" })).toEqual({ "123": "A" });
  });
});

describe("naming the cards", () => {
  const ctx = namingContext(null, settings(), "UTC");

  it("takes the day from the earliest clip and gives cards of one batch consecutive counters", () => {
    const a = check("A001", DAY);
    a.identity.clips = [{ name: "C2", rel: "C2", files: 1, bytes: 1, firstS: DAY + 600, lastS: DAY + 700, sequence: false },
      { name: "C1", rel: "C1", files: 1, bytes: 1, firstS: DAY - 3600 * 7, lastS: DAY, sequence: false }];
    // 03:00 UTC is before the shoot day's 04:00 start: the roll belongs to the day before.
    expect(cardFacts(source("k", a), ctx.conv, {}).firstClip).toBe("2026-12-16T03:00:00Z");
    const rolls = nameSources([source("k1", a), source("k2", check("A001", DAY))], ctx, [], {}, "");
    expect([...rolls.values()].map((r) => r.path)).toEqual(["2026-12-15/A001_01", "2026-12-16/A001_01"]);
    const twice = nameSources([source("k1", check("A001", DAY)), source("k2", check("A001", DAY))], ctx, [], {}, "");
    expect([...twice.values()].map((r) => r.path)).toEqual(["2026-12-16/A001_01", "2026-12-16/A001_02"]);
  });

  it("moves on past earlier offloads' counters and names, and refuses a name with nowhere to go", () => {
    const earlier: RollRecord[] = [
      { name: "2026-12-16/A001_01", camera: "A001", shoot: "local", day: "2026-12-16", counter: 1, station: "" },
      { name: "2026-12-16/A001_05", camera: "OTHER", shoot: "local", day: "2026-12-16", counter: 5, station: "" },
    ];
    const rolls = nameSources([source("k1", check("A001", DAY))], ctx, earlier, {}, "");
    const r = rolls.get("k1")!;
    expect(r.path).toBe("2026-12-16/A001_02");
    const plain = namingContext(null, settings({ template: "{card}" }), "UTC");
    const taken = nameSources([source("k1", check("A001", DAY))], plain, [{ ...earlier[0], name: "A001" }], {}, "").get("k1")!;
    expect(taken.kind === "named" && taken.name.ok).toBe(false);
    expect(taken.kind === "named" && taken.name.problems.map((p) => p.message)).toContain(
      "A001 has already been used on this production, and the name has no counter to move on.");
  });

  it("names the camera from what was chosen, the production's table or a serial learned here", () => {
    const cam: CardSample = { kind: "clip", file: "CLIP/A001C001.MXF", make: "ARRI", model: "ALEXA Mini", serial: "2345" };
    const withCamera = namingContext(null, settings({ template: "{camera}_{card}_{counter:2}" }), "UTC");
    const learned = cardFacts(source("k", check("A001", DAY), { cam }), withCamera.conv, { "2345": "B" });
    expect(learned).toMatchObject({ cameraCode: "B", cameraFrom: "serial 2345, as chosen before on this computer, read from A001C001.MXF" });
    const chosen = cardFacts(source("k", check("A001", DAY), { cam, chosen: { camera: "C", operator: "", reel: "" } }), withCamera.conv, { "2345": "B" });
    expect(chosen).toMatchObject({ cameraCode: "C", cameraFrom: "chosen" });
    const rolls = nameSources([source("k", check("A001", DAY), { cam })], withCamera, [], {}, "");
    const r = rolls.get("k")!;
    expect(r.kind === "named" && r.name.problems.map((p) => p.message)).toEqual([
      "This card's camera (serial 2345) isn't in the production's camera table. Choose the camera, and it's remembered.",
      "Choose the camera."]);
    expect(nameSources([source("k", check("A001", DAY), { cam })], withCamera, [], { "2345": "B" }, "").get("k")!.path).toBe("B_A001_01");
  });

  it("keeps a reused card's earlier roll and clones into the project's folder of the card's name", () => {
    const row = { rollPath: "2026-12-01/A001_01" } as HistoryRow;
    const reused = check("A001", DAY, { previous: { row, relation: { kind: "same" } } });
    const rolls = nameSources([
      source("r", reused, { reuse: true }),
      source("c", check("A002", DAY), { clone: true }),
      source("n", check("A001", DAY)),
    ], ctx, [], {}, "NSEA");
    expect(rolls.get("r")).toEqual({ kind: "reused", path: "2026-12-01/A001_01" });
    expect(rolls.get("c")).toEqual({ kind: "clone", path: "NSEA/A002" });
    expect(rolls.get("n")!.path).toBe("2026-12-16/A001_01");
  });

  it.each<[string, string, string]>([
    ["", "A001", "A001"], ["Big: Show", "Card/1", "Big_ Show/Card_1"], [" .. ", "...", "Clone"], ["P", "x".repeat(130), `P/${"x".repeat(120)}`],
  ])("a clone of %j / %j goes into %j", (project, name, roll) => expect(cloneRoll(project, name)).toBe(roll));
});
