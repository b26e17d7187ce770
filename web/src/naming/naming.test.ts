import { describe, expect, it } from "vitest";
import {
  checkConvention, formatDay, nameRoll, nameRolls, normaliseConvention, parsePattern,
  safeFolderName, shootDay, type CardFacts, type NamingConvention, type RollRecord, type ShootContext,
} from "./index";

const shoot: ShootContext = { id: "s1", timeZone: "Europe/London" };
// 10:00 in London on 2024-05-03 (summer time).
const card: CardFacts = { firstClip: "2024-05-03T09:00:00Z", volumeName: "A001", cameraCode: "A" };
const conv = (raw: Record<string, unknown> = {}): NamingConvention => normaliseConvention(raw);
const record = (name: string, over: Partial<RollRecord> = {}): RollRecord =>
  ({ name, camera: "A", shoot: "s1", day: "2024-05-03", counter: 0, station: "", ...over });
const messages = (r: { problems: { message: string }[] }) => r.problems.map((p) => p.message);

describe("normaliseConvention", () => {
  it("fills the default and clamps what it reads", () => {
    expect(conv()).toEqual({
      template: "{date:YYYY-MM-DD}/{card}_{counter:2}",
      counter: { digits: 2, always: true, scope: "camera-day" },
      dateBasis: "shoot-day", dayStart: "04:00",
      codes: { series: "", production: "", episodes: [], cameras: [], operators: [] },
    });
    const c = conv({ template: "  ", counter: { digits: 9, always: 0, scope: "weekly" },
      codes: { cameras: [{ code: "A" }] } });
    expect(c.template).toBe("{date:YYYY-MM-DD}/{card}_{counter:2}");
    expect(c.counter).toEqual({ digits: 6, always: true, scope: "camera-day" });
    expect(c.codes.cameras[0]!.serials).toEqual([]);
    expect(conv({ counter: { digits: 0, always: false } }).counter.digits).toBe(1);
  });
});

describe("parsePattern", () => {
  it.each([
    ["{date:YYYY}/{card", ['A "{" at position 13 isn\'t closed.']],
    ["{camra}", ["{camra} isn't a token Mavikord knows."]],
    ["{card|shout}", ['"|shout" in {card|shout} isn\'t a change Mavikord knows (upper, lower, snake, nospace).']],
    ["{card}]x", ['A "]" at position 7 has no "[".']],
    ["[{card}/x]", ["A folder break (/) can't be inside [ ]."]],
    ["[{card}\\x]", ["A folder break (/) can't be inside [ ]."]],
    ["{card}[_{counter}", ['A "[" isn\'t closed.']],
    ["{camra}_{card|x}", ["{camra} isn't a token Mavikord knows.", '"|x" in {card|x} isn\'t a change Mavikord knows (upper, lower, snake, nospace).']],
    ["{date:YYYY}/[{reel}_]{card|upper|snake}{counter:3?}", []],
  ])("%s", (pattern, expected) => {
    expect(parsePattern(pattern).problems.map((p) => p.message)).toEqual(expected);
  });
});

describe("checkConvention", () => {
  it.each<[string, Record<string, unknown>, string[]]>([
    ["the default has nothing to say", {}, []],
    ["no counter nor reel, no date, no camera", { template: "{series}" }, [
      "Without {counter} (or the camera's {reel}) two cards could get the same name. Mavikord would stop rather than replace anything, but add {counter}.",
      "The counter restarts each day but the name has no {date}, so day two's first card would repeat day one's name.",
      "The name doesn't say which camera: cards from two cameras could get the same name.",
    ]],
    ["no date is fine when the counter runs over the shoot",
      { template: "{camera}_{counter}", counter: { scope: "camera-shoot" } }, []],
    ["a counter that can be left out must sit in a group",
      { template: "{date}/{card}_{counter}", counter: { always: false } },
      ["When the first card has no counter, put the counter and its separator in [ ], e.g. [_{counter:2}]."]],
    ["arguments and day start", { template: "{date:YYYY/MM}_{card}_{counter:x}{shoot:12}", dayStart: "4am" }, [
      'The shoot day start "4am" should be a time like 04:00.',
      "{date:YYYY/MM} should be made of YYYY, YY, MM, DD and - _ .",
      "{counter:x} should give a number of digits, e.g. {counter:2}.",
      "{shoot:12} should give a number of digits, e.g. {shoot:2}.",
    ]],
    ["duplicates compared upper-case", { codes: {
      cameras: [{ code: "A", serials: ["123"] }, { code: "a", serials: [" 123 "] }, { code: "B" }],
      operators: [{ code: "jd" }, { code: "JD" }], episodes: [{ code: "e1" }, { code: "E1" }],
    } }, ["Camera a is listed twice.", "Operator JD is listed twice.", "Episode E1 is listed twice.",
      "Serial number 123 is listed twice."]],
  ])("%s", (_, raw, expected) => {
    expect(checkConvention(conv(raw)).map((p) => p.message)).toEqual(expected);
  });

  it("refuses a date format made of anything else, and puts parse problems first", () => {
    expect(checkConvention(conv({ template: "{date:YYYY hh}/{card}_{counter}{nope}" })).map((p) => p.message))
      .toEqual(["{nope} isn't a token Mavikord knows.", "{date:YYYY hh} should be made of YYYY, YY, MM, DD and - _ ."]);
  });
});

describe("shootDay", () => {
  it.each<[string, string, string, "shoot-day" | "clip-date", string | null]>([
    // 02:30 local is still the evening before's shoot day.
    ["2024-05-03T01:30:00Z", "Europe/London", "04:00", "shoot-day", "2024-05-02"],
    ["2024-05-03T01:30:00Z", "Europe/London", "04:00", "clip-date", "2024-05-03"],
    ["2024-05-03T03:00:00Z", "Europe/London", "04:00", "shoot-day", "2024-05-03"],
    ["2024-03-01T01:00:00Z", "UTC", "4:30", "shoot-day", "2024-02-29"],
    ["2024-01-01T02:00:00Z", "UTC", "04:00", "shoot-day", "2023-12-31"],
    ["2024-05-03T20:00:00Z", "Asia/Tokyo", "04:00", "shoot-day", "2024-05-04"],
    ["", "UTC", "04:00", "shoot-day", null],
    ["yesterday", "UTC", "04:00", "shoot-day", null],
    ["2024-05-03T01:30:00Z", "Mars/Olympus", "04:00", "shoot-day", null],
  ])("%s in %s from %s (%s)", (time, zone, start, basis, day) => {
    expect(shootDay(time, zone, start, basis)).toBe(day);
  });

  it.each([["YYYYMMDD", "20240502"], ["YYYY-MM-DD", "2024-05-02"], ["DD.MM.YY", "02.05.24"]])(
    "formats %s", (format, out) => expect(formatDay("2024-05-02", format)).toBe(out));
});

describe("safeFolderName", () => {
  it.each<[string, string, string[]]>([
    ["A001", "A001", []],
    ["A001.", "A001", ['"A001.": leading spaces or trailing dots and spaces removed']],
    ["  A 1 . ", "A 1", ['"  A 1 . ": leading spaces or trailing dots and spaces removed']],
    ["AUX", "AUX_", ['"AUX" is a name Windows reserves; became "AUX_"']],
    ["com3.txt", "com3.txt_", ['"com3.txt" is a name Windows reserves; became "com3.txt_"']],
    ["COM0", "COM0", []],
    ["a:b?c:\u0001", "a-b-c--", ['"a:b?c:\u0001": characters some drives refuse (: ? control) became -']],
    ["Cafe\u0301", "Café", []],
  ])("%j", (level, value, changes) => {
    expect(safeFolderName(level)).toEqual({ value, changes });
  });

  it("cuts a long level to 100 characters without leaving a trailing dot", () => {
    const long = `${"x".repeat(99)}.${"y".repeat(20)}`;
    expect(safeFolderName(long)).toEqual({
      value: "x".repeat(99),
      changes: [`"${"x".repeat(20)}…" was longer than 100 characters and was shortened`],
    });
  });
});

describe("nameRoll", () => {
  it("names a card with the default convention and keeps its record", () => {
    const r = nameRoll(conv(), shoot, card, []);
    expect(r).toMatchObject({ ok: true, folders: ["2024-05-03", "A001_01"], path: "2024-05-03/A001_01",
      day: "2024-05-03", counter: 1, problems: [], changes: [] });
    expect(r.parts).toEqual([
      { token: "{date:YYYY-MM-DD}", value: "2024-05-03", from: "shoot day of the first clip" },
      { token: "{card}", value: "A001", from: "the card's name" },
      { token: "{counter:2}", value: "01", from: "counter" },
    ]);
    expect(r.record).toEqual({ name: "2024-05-03/A001_01", camera: "A", shoot: "s1", day: "2024-05-03", counter: 1, station: "" });
  });

  it.each<[string, Record<string, unknown>, RollRecord[], string]>([
    ["counts on from the camera's rolls of the day", { template: "{card}_{counter:2}" },
      [record("A001_01", { counter: 1 }), record("A001_02", { counter: 2 })], "A001_03"],
    ["ignores other days, shoots, cameras and stations", { template: "{camera}{counter:3}" }, [
      record("x1", { counter: 7, day: "2024-05-02" }), record("x2", { counter: 8, shoot: "s0" }),
      record("x3", { counter: 9, camera: "B" }), record("x4", { counter: 5, station: "B" }),
      record("x5", { counter: 2, camera: "a" })], "A003"],
    ["camera-series counts other shoots' rolls too", { template: "{card}_{counter:2}", counter: { scope: "camera-series" } },
      [record("A001_01", { counter: 1, shoot: "s0", day: "2024-04-01" }), record("A001_02", { counter: 2 })], "A001_03"],
    ["camera-shoot counts other days of the shoot", { template: "{camera}_{counter:2}", counter: { scope: "camera-shoot" } },
      [record("A_04", { counter: 4, day: "2024-05-01" }), record("A_09", { counter: 9, shoot: "s0" })], "A_05"],
    ["moves on past a name already used", { template: "{card}_{counter:2}" },
      [record("a001_01", { counter: 0, camera: "other" }), record("A001_02", { counter: 0, camera: "other" })], "A001_03"],
  ])("%s", (_, raw, records, path) => {
    expect(nameRoll(conv(raw), shoot, card, records)).toMatchObject({ ok: true, path });
  });

  it("leaves the first card's counter out when asked, and numbers the second", () => {
    const c = conv({ template: "{card}[_{counter:2}]", counter: { always: false } });
    const [first, second] = nameRolls(c, shoot, [card, card], []);
    expect(first).toMatchObject({ ok: true, path: "A001", counter: 1 });
    expect(first!.parts.map((p) => p.token)).toEqual(["{card}"]);
    const dropped = nameRoll(conv({ template: "{date}/{card}[_{reel}_{camera}]_{counter}" }), shoot, card, []);
    expect(dropped).toMatchObject({ ok: true, path: "20240503/A001_01" });
    expect(dropped.parts.map((p) => p.token)).toEqual(["{date}", "{card}", "{counter}"]);
    expect(second).toMatchObject({ ok: true, path: "A001_02", counter: 2 });
    expect(nameRolls(c, shoot, [card, card], [])).toHaveLength(2);
  });

  it("gives two new cards of one camera on one day consecutive counters", () => {
    const names = nameRolls(conv({ template: "{date}/{camera}{counter:3}" }), shoot,
      [card, { ...card, volumeName: "A002" }], [record("20240503/A004", { counter: 4 })]);
    expect(names.map((n) => n.path)).toEqual(["20240503/A005", "20240503/A006"]);
  });

  it("notes how the counter moved on and refuses a used name with no counter", () => {
    const moved = nameRoll(conv({ template: "{card}_{counter:2}" }), shoot, card,
      [record("A001_01", { camera: "B" }), record("A001_02", { camera: "B" })]);
    expect(moved.changes).toEqual(["counter moved on to 2: the name was already used",
      "counter moved on to 3: the name was already used"]);
    const used = nameRoll(conv({ template: "{date}/{card}" }), shoot, card, [record("20240503/a001")]);
    expect(used.ok).toBe(false);
    expect(messages(used)).toEqual(["20240503/A001 has already been used on this production, and the name has no counter to move on."]);
    expect(used.record).toBeUndefined();
  });

  it("makes a reserved or dotted card name safe and says so", () => {
    const r = nameRoll(conv(), shoot, { ...card, volumeName: "AUX" }, []);
    expect(r.folders).toEqual(["2024-05-03", "AUX_01"]);
    const aux = nameRoll(conv({ template: "{date}/{card}/{counter}" }), shoot, { ...card, volumeName: "AUX" }, []);
    expect(aux).toMatchObject({ ok: true, folders: ["20240503", "AUX_", "01"], changes: ['"AUX" is a name Windows reserves; became "AUX_"'] });
    const dotted = nameRoll(conv({ template: "{date}/{card}/{counter}" }), shoot, { ...card, volumeName: "A001." }, []);
    expect(dotted.folders[1]).toBe("A001");
  });

  it("refuses an unknown token and reports its missing value", () => {
    const r = nameRoll(conv({ template: "{date:YYYY-MM-DD}/{camra}" }), shoot, card, []);
    expect(r.ok).toBe(false);
    expect(messages(r)).toEqual(["{camra} isn't a token Mavikord knows.", "{camra} has no value."]);
  });

  it("fails on an empty level and on a path of more than 160 characters", () => {
    const empty = nameRoll(conv({ template: "{date}/[{reel}]/{card}{counter}" }), shoot, card, []);
    expect(messages(empty)).toEqual(["Folder level 2 of the name came out empty."]);
    const long = nameRoll(conv({ template: `{date}/${"x".repeat(90)}/${"y".repeat(60)}{counter}` }), shoot, card, []);
    expect(messages(long)).toEqual(["The name is 162 characters; keep it under 160 so the card's own folders still fit on every drive."]);
  });

  it("tells which value is missing, once per sentence", () => {
    const c = conv({ template: "{series}/{production}/{episode}/{shoot}/{operator}/{location}/{unit}/{station}/{reel}/{card}/{camera:model}{counter}" });
    const r = nameRoll(c, { id: "local", timeZone: "UTC" }, { firstClip: "2024-05-03T09:00:00Z", cameraCode: "A" }, []);
    expect(messages(r)).toEqual([
      "The production pack has no series code.",
      "The briefing pack doesn't say which episode this shoot is for.",
      "The briefing pack has no shoot number.",
      "Who shot this card? Field's card log doesn't say. Choose the operator.",
      "The briefing pack has no location code.",
      "The briefing pack has no unit.",
      "This computer has no station letter.",
      "The camera's reel name couldn't be read from the clips.",
      "The card has no name.",
      "The camera has no model in the camera table.",
    ]);
  });

  it("takes values from the codes, the shoot and the card with their sources", () => {
    const c = conv({
      template: "{series|lower}_{production}/{episode}-{episode:number}-{episode:traffic:TX}/{shoot:2}{location|nospace}{unit|snake}/{camera:folder}_{operator}_{reel}",
      codes: {
        series: "ABC", production: "P9",
        episodes: [{ code: "E01", number: 3, traffic: { TX: "T77" } }],
        cameras: [{ code: "A", serials: ["SN1"], folder: "ACAM" }],
        operators: [{ code: "JD", name: "Jo Doe" }],
      },
    });
    const s: ShootContext = { id: "s1", number: 4, episode: "e01", timeZone: "UTC", location: "Old Mill", unit: "second  unit" };
    const r = nameRoll(c, s, { cameraSerial: " sn1 ", operatorCode: "jd", operatorFrom: "field", reel: "A007" }, []);
    expect(r).toMatchObject({ ok: true, path: "abc_P9/E01-3-T77/04OldMillsecond_unit/ACAM_JD_A007", counter: 0 });
    expect(r.parts.map((p) => p.from)).toEqual(["production pack", "production pack", "episode table", "episode table",
      "TX traffic code", "briefing pack", "briefing pack", "briefing pack", "camera table", "Mavikord Field", "the camera's reel name"]);
    expect(r.record).toBeUndefined(); // no date and no counter: the day isn't known
  });

  it.each<[string, Record<string, unknown>, CardFacts, string[]]>([
    ["a chosen camera not in the table", { cameras: [{ code: "B" }] }, { cameraCode: "A" },
      ["Camera A isn't in the production's camera table."]],
    ["a serial not in the table", { cameras: [{ code: "B", serials: ["9"] }] }, { cameraSerial: "123" },
      ["This card's camera (serial 123) isn't in the production's camera table. Choose the camera, and it's remembered.",
        "Choose the camera."]],
    ["no serial at all", {}, {}, ["Mavikord couldn't read this card's camera serial number. Choose the camera.", "Choose the camera."]],
    ["an operator not in the list", { cameras: [{ code: "A" }], operators: [{ code: "JD" }] }, { cameraCode: "a", operatorCode: "XX" },
      ["Operator XX isn't in the production's operator list."]],
  ])("%s", (_, codes, facts, expected) => {
    const c = conv({ template: "{date}/{camera}_{operator}{counter}", codes });
    const r = nameRoll(c, shoot, { firstClip: card.firstClip!, operatorCode: "JD", ...facts }, []);
    expect(messages(r)).toEqual(expected);
    expect(r.ok).toBe(false);
  });

  it("says when the first clip's time or the zone can't be read", () => {
    const r = nameRoll(conv(), { id: "s1", timeZone: "Nowhere/Land" }, { ...card, firstClip: "" }, []);
    expect(r.ok).toBe(false);
    expect(messages(r)[0]).toBe("The first clip's time (none) or the shoot's time zone (Nowhere/Land) couldn't be read.");
  });
});
