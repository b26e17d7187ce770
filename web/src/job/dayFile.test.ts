// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { readDayLogs } from "../delivery/readers/gpx";
import {
  DAY_TEXTS, kitNotesOf, mergeDayPlaces, mergeRecords, readDayCustody, readDayReleases, readDayTakes,
} from "./dayFile";
import { fieldDaysAdded, fieldInfoOf, fieldNote } from "./folders";

const gpx = (wpts: string) =>
  `<?xml version="1.0"?><gpx xmlns="http://www.topografix.com/GPX/1/1" xmlns:mk="urn:x-mk">${wpts}</gpx>`;
const wpt = (type: string, inner: string, at = 'lat="-1.5" lon="36.5"', time = "2026-05-01T10:00:00Z") =>
  `<wpt ${at}><time>${time}</time><name>Wpt name</name><type>${type}</type>${inner}</wpt>`;

describe("releases of a day file", () => {
  it("reads each kind, its reference and name, and withholds a hidden position", () => {
    const got = readDayReleases(gpx([
      wpt("mavikord-log:release-person", "<extensions><mk:id>ab-cd-ef-12-34</mk:id><mk:person>Ana</mk:person><mk:signed>true</mk:signed></extensions>"),
      wpt("mavikord-log:release-location", "<extensions><mk:id>L1</mk:id><mk:ref>LOC-9</mk:ref></extensions>", 'lat="0" lon="0"', "2026-05-01T09:00:00Z"),
      wpt("mavikord-log:release-minor", "<extensions><mk:id>M1</mk:id><mk:noposition>true</mk:noposition></extensions>", undefined, "2026-05-01T11:00:00Z"),
      // refused: no id, an unknown kind, no time
      wpt("mavikord-log:release-person", "<extensions><mk:id></mk:id></extensions>"),
      wpt("mavikord-log:release-pet", "<extensions><mk:id>P1</mk:id></extensions>"),
      wpt("mavikord-log:release-person", "<extensions><mk:id>T1</mk:id></extensions>", undefined, "yesterday"),
    ].join("")));
    expect(got.map((r) => [r.id, r.ref, r.kind, r.name, r.signed, r.lat])).toEqual([
      ["L1", "LOC-9", "location", "", false, null],
      ["ab-cd-ef-12-34", "R-ABCDEF12", "person", "Ana", true, -1.5],
      ["M1", "R-M1", "minor", "Wpt name", false, null],
    ]);
  });
});

describe("takes and card custody of a day file", () => {
  it("takes need a take inside extensions with an id; the clip or file is its name", () => {
    const got = readDayTakes(gpx([
      wpt("mavikord-log:take-camera", "<extensions><mk:take><mk:id>c1</mk:id><mk:clip>A001C003</mk:clip><mk:circled>true</mk:circled><mk:scene>12</mk:scene><mk:lens></mk:lens><mk:end>2026-05-01T10:01:00Z</mk:end></mk:take></extensions>"),
      wpt("mavikord-log:take-sound", "<extensions><mk:take><mk:id>s1</mk:id><mk:file>T01.WAV</mk:file></mk:take></extensions>", undefined, "2026-05-01T09:00:00Z"),
      wpt("mavikord-log:take-sound", "<mk:take><mk:id>s2</mk:id></mk:take>"),
    ].join("")));
    expect(got).toEqual([
      { id: "s1", dept: "sound", t: Date.UTC(2026, 4, 1, 9), name: "T01.WAV", circled: false },
      { id: "c1", dept: "camera", t: Date.UTC(2026, 4, 1, 10), name: "A001C003", circled: true, end: Date.UTC(2026, 4, 1, 10, 1), scene: "12" },
    ]);
  });

  it("handovers come from log texts and from cards put in a camera", () => {
    const custody = readDayCustody(gpx([
      wpt("mavikord-log:card", "<extensions><mk:custody><mk:id>k1</mk:id><mk:label>A001</mk:label><mk:state>inCamera</mk:state><mk:camera>FX6</mk:camera><mk:who>Ben</mk:who></mk:custody></extensions>", undefined, "2026-05-01T08:00:00Z"),
      wpt("mavikord-log:card", "<extensions><mk:custody><mk:id>k2</mk:id><mk:label>A002</mk:label><mk:state>full</mk:state><mk:camera>FX6</mk:camera></mk:custody></extensions>"),
      wpt("mavikord-log:card", "<extensions><mk:custody><mk:id>k3</mk:id><mk:label>A003</mk:label><mk:state>lost</mk:state></mk:custody></extensions>"),
    ].join("")));
    expect(custody.map((c) => c.id)).toEqual(["k1", "k2"]);
    const logs = [
      { t: 1_000_500, text: "Handover: A7S III to Caro Dee" },
      { t: 2_000_000, text: "with: Ana" },
      { t: 3_000_000, text: "handover: to Ana" },
      { t: 4_000_000, text: "good take" },
    ];
    const notes = kitNotesOf(logs, custody);
    expect(notes).toEqual([
      { t: 1000, kind: "handover", kit: "A7S III", to: "Caro Dee" },
      { t: 2000, kind: "with", who: "Ana" },
      { t: Date.UTC(2026, 4, 1, 8) / 1000, kind: "handover", kit: "FX6", to: "Ben" },
    ]);
  });
});

describe("times and notes of a day file, whatever the computer or the text", () => {
  const zone = process.env.TZ;
  afterEach(() => {
    process.env.TZ = zone;
  });

  it("reads every time as ISO 8601 with no zone as UTC, on a computer set to Berlin", () => {
    process.env.TZ = "Europe/Berlin";
    const take = "<extensions><mk:take><mk:id>c1</mk:id><mk:end>2026-05-01T10:01:00</mk:end></mk:take></extensions>";
    const day = gpx([
      wpt("mavikord-log:take-camera", take, undefined, "2026-05-01T10:00:00"),
      wpt("mavikord-log:note", "", undefined, "2026-05-01T10:00:00"),
      wpt("mavikord-log:release-person", "<extensions><mk:id>r1</mk:id></extensions>", undefined, "2026-05-01T10:00:00"),
      wpt("mavikord-log:release-person", "<extensions><mk:id>r2</mk:id></extensions>", undefined, "May 1 2026"),
      wpt("mavikord-log:take-sound", "<extensions><mk:take><mk:id>s1</mk:id><mk:end>1</mk:end></mk:take></extensions>", undefined, "1"),
      wpt("mavikord-log:card", "<extensions><mk:custody><mk:id>k1</mk:id><mk:label>A001</mk:label><mk:state>full</mk:state></mk:custody></extensions>", undefined, "2026-05-01T12:00:00+02:00"),
    ].join(""));
    const at = Date.UTC(2026, 4, 1, 10);
    expect(readDayTakes(day).map((t) => [t.id, t.t, t.end])).toEqual([["c1", at, at + 60_000]]);
    expect(readDayLogs(day).map((l) => l.t)).toEqual([at]);
    expect(readDayReleases(day).map((r) => [r.id, r.t])).toEqual([["r1", at]]);
    expect(readDayCustody(day).map((c) => c.t)).toEqual([at]);
  });

  it.each([
    ["handover: a to b to c", { kind: "handover", kit: "a", to: "b to c" }],
    ["  HANDOVER:A7S  III  To  Caro Dee  ", { kind: "handover", kit: "A7S  III", to: "Caro Dee" }],
    ["handover: to to Ana", { kind: "handover", kit: "to", to: "Ana" }],
    ["handover: a\nto b", { kind: "handover", kit: "a", to: "b" }],
    ["handover: a to b\nto c", { kind: "handover", kit: "a to b", to: "c" }],
    ["handover: a to b\nc", null],
    ["handover: a\nb to c", null],
    ["handover: a tomorrow", null],
    ["handover: a to ", null],
    ["With:\n Ana B ", { kind: "with", who: "Ana B" }],
    ["with:   ", null],
    ["with: Ana\nBo", null],
  ])("kit note %j", (text, want) => {
    const got = kitNotesOf([{ t: 5000, text }], []);
    expect(got).toEqual(want ? [{ t: 5, ...want }] : []);
  });

  it("reads long notes in time that grows with their length", () => {
    const blanks = " ".repeat(80_000);
    const started = performance.now();
    const got = kitNotesOf([
      { t: 1000, text: `handover: a to b${blanks}c` },
      { t: 2000, text: `with: x${blanks}x` },
      { t: 3000, text: `handover: ${"a to ".repeat(8000)}\nb` },
    ], []);
    expect(performance.now() - started).toBeLessThan(1000);
    expect(got.map((n) => (n.kind === "with" ? n.who.length : n.to.length))).toEqual([80_002, 80_002, 1]);
  });
});

describe("merging a day's records into the job's", () => {
  it("adds new ids, replaces changed ones, ignores equal ones, and orders by time", () => {
    const held = [{ id: "a", t: 5, v: 1 }, { id: "b", t: 1, v: 1 }];
    const got = mergeRecords(held, [{ id: "b", t: 1, v: 1 }, { id: "a", t: 5, v: 2 }, { id: "c", t: 3, v: 1 }]);
    expect(got).toEqual({ list: [{ id: "b", t: 1, v: 1 }, { id: "c", t: 3, v: 1 }, { id: "a", t: 5, v: 2 }], added: 1, changed: 1 });
    expect(held[0].v).toBe(1);
  });

  it("says what came in", () => {
    expect(DAY_TEXTS.releases("d.gpx", 2, 1)).toBe("d.gpx: 2 releases from Mavikord Field, 1 updated. See Releases in Credits & places.");
    expect(DAY_TEXTS.releases("d.gpx", 0, 1)).toBe("d.gpx: 1 updated. See Releases in Credits & places.");
    expect(DAY_TEXTS.kitNotes("d.gpx", 1, 0)).toBe("d.gpx: 1 camera handover from Mavikord Field. See Who shot what, and Fill from… under the tracks.");
    expect(DAY_TEXTS.kitNotes("d.gpx", 2, 1)).toBe('d.gpx: 2 camera handovers and 1 "I\'m with…" note from Mavikord Field. See Who shot what, and Fill from… under the tracks.');
    const names = Array.from({ length: 9 }, (_, i) => `P${i}`);
    expect(DAY_TEXTS.places("d.gpx", names, ["Camp"])).toBe(
      "d.gpx: added 9 named places from its waypoints (P0, P1, P2, P3, P4, P5, P6, P7…); widened Camp. See Name the places in Credits & places.");
  });

  it("named places go through the places rule: a new name is added once, a second read changes nothing", () => {
    const found = [{ name: "Camp", lat: -1.4, lon: 35.1 }];
    expect(mergeDayPlaces([], [])).toBeNull();
    const first = mergeDayPlaces([], found)!;
    expect(first.added).toEqual(["Camp"]);
    expect(first.places.map((p) => p.name)).toEqual(["Camp"]);
    const again = mergeDayPlaces(first.places, found)!;
    expect(again.added).toEqual([]);
    expect(again.widened).toEqual([]);
    expect(again.places).toEqual(first.places);
  });
});

describe("the field folder", () => {
  it.each([
    [{ folder: "/home/u/Field", phones: [{ device: "Ana's iPhone" }] }, "Mavikord Field: days are read from /home/u/Field and from Ana's iPhone."],
    [{ folder: null, phones: [{ device: "Pixel" }, { device: "iPad" }] }, "Mavikord Field: days come from Pixel, iPad over the local network."],
    [null, "Mavikord Field: get its days straight from the phone over Wi-Fi, or choose the folder they're synced to (iCloud Drive, OneDrive or Google Drive)."],
  ])("%o", (info, want) => {
    expect(fieldNote(fieldInfoOf(info))).toBe(want);
  });

  it("keeps only well-formed days; a day not said to be missing counts as downloaded", () => {
    const f = fieldInfoOf({ days: [{ day: "2026-05-01", path: "/d/1.gpx" }, { day: "May 2", path: "/d/2.gpx" }, { day: "2026-05-03", path: "/d/3.gpx", downloaded: false, person: " Ana " }, 7] });
    expect(f.days.map((d) => [d.day, d.downloaded, d.person])).toEqual([["2026-05-01", true, ""], ["2026-05-03", false, "Ana"]]);
    expect(fieldDaysAdded(2, ["Ana", "Ben"])).toBe("Added 2 Mavikord Field days, with the tracks of Ana, Ben. Say who shot what so their files use their own track.");
    expect(fieldDaysAdded(1, [])).toBe("Added 1 Mavikord Field day. Named places are in Credits & places.");
  });
});
