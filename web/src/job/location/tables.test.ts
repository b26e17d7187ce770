import { describe, expect, it } from "vitest";
import type { CameraGroup, MediaRecord } from "../records";
import { clockCheckText, newClockSetting, readClockText, withNewClockSettings } from "./clocks";
import { kitMatches, photographerOf, type CreditRules } from "./crew";
import { gpsGaps } from "./geo";
import { locate, photoTrack, type LocationInput } from "./model";
import { cameraSeconds, offsetText, zoneSeconds } from "./time";
import { cameraOffset, trackMatch, typedTime } from "./track";
import { missingStretches, nearestPointPins, typedPosition, unplacedGroups } from "./unplaced";

const T0 = Date.UTC(2026, 9, 2, 9, 0, 0) / 1000;
const at = (min: number) => T0 + min * 60;
const cam = (iso: string) => iso.replace(/-/g, ":").replace("T", " ");
/** A still shot `min` minutes after T0 on a camera clock that reads UTC. */
const still = (path: string, min: number | null, extra: Partial<MediaRecord> = {}): MediaRecord => ({
  path, fileName: path.slice(path.lastIndexOf("/") + 1), make: "Sony", model: "ILCE-7M4", serial: "5501",
  captured: min === null ? null : cam(new Date(at(min) * 1000).toISOString().slice(0, 19)), tzOffset: null,
  lat: null, lon: null, keywords: [], caption: null, hasBackup: false, ...extra,
} as MediaRecord);
const group = (key: string, files: MediaRecord[], label = key): CameraGroup => ({ key, label, colour: "#1F6FB2", files });
const utcClock = { mode: "zone", cameraZone: "+00:00" };
const input = (o: Partial<LocationInput>): LocationInput => ({
  groups: [], clocks: {}, tracks: [], trackPoints: new Map(), usePhotoTrack: true, nativeGps: [], maxGapMin: 30,
  fills: [], kitNotes: {}, cardCredit: {}, cameraCredit: {}, photographer: "", ...o,
});

describe("clock offsets, typed times and zones", () => {
  const photo = (o = {}) => ({
    ...newClockSetting(), clockPhoto: { captured: "2026:10:02 12:04:00" }, garminDate: "2026-10-02", garminTime: "12:02:00", garminZone: "+03:00", ...o,
  });
  it.each([
    ["a still two minutes fast on +03:00", photo(), "\u22123h 02m 00s"],
    ["the same photo as a clip 10 s in", photo({ clockPhoto: { captured: "2026:10:02 12:04:00", kind: "video" }, clipSeconds: "10" }), "\u22123h 02m 10s"],
    ["zone mode +03:00", photo({ mode: "zone" }), "\u22123h 00m 00s"],
    ["a zone west of UTC", photo({ mode: "zone", cameraZone: "-09:30" }), "+9h 30m 00s"],
  ])("%s", (_, setting, want) => {
    expect(offsetText(cameraOffset(setting as never)!)).toBe(want);
  });
  it.each([
    ["12 am", "00:00:00"], ["12 pm", "12:00:00"], ["2.05 p.m.", "14:05:00"], ["2.05 a.m.", "02:05:00"], ["7p", "19:00:00"],
    ["14:32:07", "14:32:07"], ["14.32", "14:32:00"], ["0 am", null], ["14:60", null], ["noon", null],
  ])("typed %j is %j", (text, want) => expect(typedTime(text)).toBe(want));
  it.each([
    ["+14:00", 14 * 3600], ["+14:01", null], ["+0530", 5.5 * 3600], ["-3:30", -3.5 * 3600], ["5", 5 * 3600], ["+05:60", null], ["UTC", null],
  ])("zone %j is %j seconds", (zone, want) => expect(zoneSeconds(zone)).toBe(want));
  it.each([
    ["2026:10:02 12:04:00", Date.UTC(2026, 9, 2, 12, 4) / 1000], ["2026-10-02T12:04:00+03:00", Date.UTC(2026, 9, 2, 12, 4) / 1000],
    ["1899:12:31 00:00:00", null], ["2026:13:01 00:00:00", null], ["2026:10:02 24:00:00", null], ["2026:10:02", null],
  ])("camera time %j", (text, want) => expect(cameraSeconds(text)).toBe(want));
});

describe("the clock page's QR text", () => {
  // 1791003723456 ms = 2026-10-03 05:02:03.456 UTC
  it.each([
    ["MKT1:1791003723456+03:00", { zone: "+03:00", date: "2026-10-03", time: "08:02:03" }],
    ["MKT1:1791003723500-0930", { zone: "-09:30", date: "2026-10-02", time: "19:32:04" }],
    ["MKT1:100000000000+00:00", { zone: "+00:00", date: "1973-03-03", time: "09:46:40" }],
    ["MKT1:17910037234+03:00", null],
    ["MKT1:179100372345600+03:00", null],
    ["MKT1:1791003723456+14:01", null],
    ["MKT1:1791003723456+15:00", null],
    ["MKT2:1791003723456+03:00", null],
  ])("%s", (text, want) => expect(readClockText(text)).toEqual(want));
});

describe("the clock check", () => {
  const s = { ...newClockSetting(), garminZone: "+03:00" };
  it.each([
    [-(3 * 3600 + 120), [], "Camera set to UTC+03:00, clock +0h 02m 00s fast."],
    [-(3 * 3600) + 45, [], "Camera set to UTC+03:00, clock \u22120h 00m 45s slow."],
    [-3 * 3600, [], "Camera set to UTC+03:00, clock exactly right."],
    [-(2 * 3600), [{ tzOffset: "+02:00" }], "Camera set to UTC+02:00, clock exactly right."],
  ])("offset %d", (offset, files, want) => expect(clockCheckText(offset, s, files)).toBe(want));
  it("names the zone the camera was probably set to when the drift is beyond a clock's", () => {
    expect(clockCheckText(0, s, [])).toBe(
      "This camera's clock is 3h 00m 00s behind local time (UTC+03:00). That's more than a clock drifts, so the camera was probably set to UTC+00:00, or the date, time or photo above is wrong. The offset still works if the details are right; check one or two files on the map.");
  });
});

describe("settings for new camera groups", () => {
  it("copies a split part from its camera without the photo, takes a shared zone, keeps what exists", () => {
    const parent = { ...newClockSetting(), clockPhoto: { captured: "2026:10:02 12:04:00" }, garminTime: "12:02", garminDate: "2026-10-02" };
    const out = withNewClockSettings({ A: parent, kept: { mode: "zone", cameraZone: "+01:00" } }, [
      { key: "A @2026-10-05", files: [] },
      { key: "B", files: [{ tzOffset: "+02:00" }, { tzOffset: "+02:00" }] },
      { key: "C", files: [{ tzOffset: "+02:00" }, { tzOffset: null }] },
      { key: "kept", files: [{ tzOffset: "+05:00" }] },
    ])!;
    expect(out["A @2026-10-05"]).toMatchObject({ clockPhoto: null, garminTime: "", garminDate: "2026-10-02" });
    expect(out.B).toMatchObject({ mode: "zone", cameraZone: "+02:00" });
    expect(out.C).toMatchObject({ mode: "zone", cameraZone: "+02:00" });
    expect(out.kept).toEqual({ mode: "zone", cameraZone: "+01:00" });
    expect(withNewClockSettings(out, [{ key: "B", files: [] }])).toBeNull();
  });

  it.each([
    ["stills with +01:00 beside clips with none", undefined, ["+01:00", null, "+01:00", null, null], { mode: "zone", cameraZone: "+01:00" }],
    ["offsets that differ: the most common", undefined, ["+02:00", "+01:00", "+01:00"], { mode: "zone", cameraZone: "+01:00" }],
    ["no file with an offset: the defaults", undefined, [null, ""], newClockSetting()],
    ["a plain default made before the stills were read", newClockSetting(), ["+01:00"], { mode: "zone", cameraZone: "+01:00" }],
    ["a setting the user changed stays", { ...newClockSetting(), cameraZone: "+03:00", garminTime: "12:02" }, ["+01:00"], null],
  ])("a camera's clock defaults to the offset its files carry: %s", (_, stored, zones, want) => {
    const clocks = stored === undefined ? {} : { K: stored };
    const out = withNewClockSettings(clocks, [{ key: "K", files: zones.map((tzOffset) => ({ tzOffset })) }]);
    if (want === null) expect(out).toBeNull();
    else expect(out!.K).toMatchObject(want);
  });
});

describe("track match", () => {
  const far = [{ t: at(0), lat: 1, lon: 1 }, { t: at(40), lat: 2, lon: 2 }];
  it.each([
    ["between points 10 min apart: interpolated", [{ t: at(0), lat: 0, lon: 0 }, { t: at(10), lat: 1, lon: 2 }], at(5), { lat: 0.5, lon: 1, gap: 300 }],
    ["40 min apart, 25 min after the first: the second", far, at(25), { lat: 2, lon: 2, gap: 900 }],
    ["40 min apart, 20 min before the second: a tie, the first", far, at(20), { lat: 1, lon: 1, gap: 1200 }],
    ["31 min before the first point", far, at(-31), null],
    ["30 min after the last point", far, at(70), { lat: 2, lon: 2, gap: 1800 }],
    ["across the 180th meridian", [{ t: at(0), lat: 0, lon: 179 }, { t: at(10), lat: 0, lon: -179 }], at(5), { lat: 0, lon: -180, gap: 300 }],
    ["a quarter across the meridian", [{ t: at(0), lat: 0, lon: 179 }, { t: at(10), lat: 0, lon: -179 }], at(7.5), { lat: 0, lon: -179.5, gap: 150 }],
  ])("%s", (_, pts, t, want) => {
    const m = trackMatch(pts, t, 30 * 60);
    if (want === null) expect(m).toBeNull();
    else {
      expect(m!.lat).toBeCloseTo(want.lat, 9);
      expect(Math.abs(((m!.lon - want.lon + 540) % 360) - 180)).toBeCloseTo(0, 9);
      expect(m!.gap).toBe(want.gap);
    }
  });
  it.each([
    ["in the middle", [{ t: at(0), lat: 0, lon: 0 }, { t: at(5), lat: 5, lon: 5 }, { t: at(5), lat: 6, lon: 6 }, { t: at(10), lat: 7, lon: 7 }], at(5)],
    ["at the start", [{ t: at(5), lat: 5, lon: 5 }, { t: at(5), lat: 6, lon: 6 }, { t: at(10), lat: 7, lon: 7 }], at(5)],
    ["at the end", [{ t: at(0), lat: 0, lon: 0 }, { t: at(5), lat: 5, lon: 5 }, { t: at(5), lat: 6, lon: 6 }], at(5)],
  ])("points with equal times %s: the last of them, as exiftool keeps it, never NaN", (_, pts, t) => {
    expect(trackMatch(pts, t, 1800)).toEqual({ lat: 6, lon: 6, gap: 0 });
  });
  it("lets a time between two equal-time runs interpolate normally", () => {
    const pts = [{ t: at(0), lat: 0, lon: 0 }, { t: at(0), lat: 9, lon: 9 }, { t: at(10), lat: 1, lon: 1 }];
    const m = trackMatch(pts, at(5), 1800)!;
    expect([m.lat, m.lon]).toEqual([5, 5]);
  });
});

describe("GPS gaps", () => {
  // 0.0081° of latitude ≈ 900 m; 0.0108° ≈ 1.2 km
  it.each([
    ["11 min and 900 m", 11, 0.0081, 0],
    ["11 min and 1.2 km", 11, 0.0108, 1],
    ["10 min and 5 km", 10, 0.045, 0],
  ])("%s", (_, min, dLat, n) => {
    const gaps = gpsGaps([{ t: at(0), lat: 0, lon: 36 }, { t: at(min), lat: dLat, lon: 36 }]);
    expect(gaps).toHaveLength(n);
    if (n) expect(gaps[0]).toMatchObject({ seconds: min * 60 });
  });
});

describe("the photo track", () => {
  const offsets = new Map<string, number | null>([["A", -3 * 3600], ["B", null]]);
  it("takes zones first, then the camera offset, drops 0,0 and repeats, and reads drone SRT points", () => {
    const a1 = still("/a1.jpg", 0, { tzOffset: "+02:00" });
    const a2 = still("/a2.jpg", 10);
    const a3 = still("/a3.jpg", 20);
    const a4 = still("/a4.jpg", 20);
    const clip = { ...still("/d.mp4", 30), kind: "video", srtTrack: [["2026:10:02 09:30:00", 1, 2], ["2026:10:02 09:30:01", 0, 0], ["bad", 1, 2]] } as unknown as MediaRecord;
    const b1 = still("/b1.jpg", 40);
    const pts = photoTrack([group("A", [a1, a2, a3, a4, clip]), group("B", [b1])], [
      ["/a1.jpg", { lat: 1, lon: 1 }], ["/a2.jpg", { lat: 0, lon: 0 }], ["/a3.jpg", { lat: 3, lon: 3 }], ["/a4.jpg", { lat: 3, lon: 3 }], ["/b1.jpg", { lat: 4, lon: 4 }],
    ], offsets);
    expect(pts).toEqual([
      { t: at(20) - 10800, lat: 3, lon: 3 },
      { t: at(30) - 10800, lat: 1, lon: 2 },
      { t: at(0) - 7200, lat: 1, lon: 1 },
    ]);
  });
});

describe("whose file it is", () => {
  const rules = (o: Partial<CreditRules>): CreditRules => ({ cardCredit: {}, cameraCredit: {}, holdings: [], photographer: "Credits Person", ...o });
  const f = { path: "/job/card1/DCIM/a.arw" };
  const g = { key: "Sony ILCE-7M4 #5501", label: "Sony ILCE-7M4 (body 5501)" };
  const camera = { serial: "5501", model: "ILCE-7M4" };
  it.each([
    ["the card's name first", rules({ cardCredit: { "/job/card1": " Ana " }, cameraCredit: { [g.key]: "Ben" } }), at(0), "Ana"],
    ["a holding of the kit by serial", rules({ holdings: [{ kit: "5501", person: "Cai", from: at(-60) }], cameraCredit: { [g.key]: "Ben" } }), at(0), "Cai"],
    ["the latest holding by a part of the label", rules({ holdings: [{ kit: "a7 iv", person: "X", from: at(-120) }, { kit: "7m4", person: "Dee", from: at(-60) }] }), at(0), "Dee"],
    ["a holding over 48 hours old is not used", rules({ holdings: [{ kit: "5501", person: "Cai", from: at(-48 * 60 - 1) }], cameraCredit: { "Sony ILCE-7M4 #5501": "Ben" } }), at(0), "Ben"],
    ["a holding from after the file is not used", rules({ holdings: [{ kit: "5501", person: "Cai", from: at(1) }] }), at(0), "Credits Person"],
    ["no UTC time: holdings don't apply", rules({ holdings: [{ kit: "5501", person: "Cai", from: at(-1) }] }), null, "Credits Person"],
  ])("%s", (_, r, utc, want) => expect(photographerOf(f, utc, g, camera, r)).toBe(want));
  it("takes a split part's camera name", () => {
    expect(photographerOf(f, null, { ...g, key: `${g.key} @2026-10-03` }, camera, rules({ cameraCredit: { [g.key]: "Ben" } }))).toBe("Ben");
  });
  it.each([
    ["FX6", { label: "Sony FX6 (body 9)", model: "ILME-FX6" }, true],
    ["fx", { label: "Sony FX6", model: "ILME-FX6" }, false],
    ["ILME-FX6", { label: "Sony FX6", model: "ILMEFX6" }, true],
    ["A7S III", { label: "Sony A7S III" }, true],
    ["12", { serial: "12", label: "Canon R5" }, true],
    ["R6", { label: "Canon R5" }, false],
  ])("kit %j names %j: %s", (kit, c, want) => expect(kitMatches(kit, c)).toBe(want));
});

describe("a split crew", () => {
  const ana = Array.from({ length: 7 }, (_, i) => ({ t: at(i * 10), lat: -1 - i * 0.001, lon: 36 }));
  const ben = Array.from({ length: 13 }, (_, i) => ({ t: at(i * 10), lat: -2, lon: 37 + i * 0.001 }));
  const shared = Array.from({ length: 21 }, (_, i) => ({ t: at(i * 10), lat: 5, lon: 5 }));
  const files = [still("/ana/1.jpg", 30), still("/ana/2.jpg", 100), still("/ana/3.jpg", 110)];
  const base = (o: Partial<LocationInput> = {}) => input({
    groups: [group("A", files)], clocks: { A: utcClock }, cardCredit: { "/ana": "Ana" }, usePhotoTrack: false,
    tracks: [{ path: "/ana.gpx", carriedBy: "Ana" }, { path: "/ben.gpx", carriedBy: " ben " }, { path: "/all.gpx" }],
    trackPoints: new Map([["/ana.gpx", ana], ["/ben.gpx", ben], ["/all.gpx", shared]]), maxGapMin: 15, ...o,
  });
  it("places own files from the own track, then from the shared track, or a fill's", () => {
    const l = locate(base());
    expect(l.match.get("/ana/1.jpg")!.source).toEqual({ kind: "own", person: "Ana" });
    expect(l.match.get("/ana/2.jpg")!.source).toEqual({ kind: "shared" });
    const filled = locate(base({ fills: [{ person: "ana", from: at(95), to: at(105), use: "Ben" }] }));
    expect(filled.match.get("/ana/2.jpg")).toMatchObject({ lat: -2, source: { kind: "borrowed", from: "Ben" } });
    expect(filled.match.get("/ana/3.jpg")!.source).toEqual({ kind: "shared" });
  });
  it("lists the missing stretch with the colleague's track as a candidate, and hides it once filled", () => {
    const runs = missingStretches(files, locate(base({ kitNotes: { "/ana.gpx": [{ t: at(90), kind: "with", who: "Ben" }] } })), []);
    expect(runs).toHaveLength(1);
    expect(runs[0]).toMatchObject({ person: "Ana", from: at(100), to: at(110), files: ["/ana/2.jpg", "/ana/3.jpg"] });
    expect(runs[0].candidates).toEqual([{ name: "ben", covers: 1, apart: expect.any(Number), said: true }]);
    const fill = [{ person: "Ana", from: at(100), to: at(100), use: "ben" }];
    expect(missingStretches(files, locate(base({ fills: fill })), fill)).toEqual([]);
  });
});

describe("unplaced groups and why", () => {
  const track = [{ t: at(0), lat: 0, lon: 36 }, { t: at(60), lat: 0, lon: 36.001 }, { t: at(200), lat: 0.1, lon: 36.1 }, { t: at(260), lat: 0.1, lon: 36.1 }];
  const run = (files: MediaRecord[], o: Partial<LocationInput> = {}) => {
    const g = [group("A", files, "Cam A")];
    const l = locate(input({ groups: g, clocks: { A: utcClock }, tracks: [{ path: "/t.gpx" }], trackPoints: new Map([["/t.gpx", track]]), ...o }));
    return unplacedGroups(g, l, new Set(o.groups ? [] : ["/pinned.jpg"]));
  };
  it("cuts at a new day and after 30 minutes between files, and leaves out placed and pinned files", () => {
    const out = run([still("/a.jpg", -120), still("/b.jpg", -100), still("/c.jpg", -69), still("/placed.jpg", 30), still("/pinned.jpg", -110), still("/d.jpg", 24 * 60)]);
    expect(out.map((u) => [u.key, u.paths.length, u.from, u.to])).toEqual([
      ["2026-10-02|A|07:00", 2, "07:00", "07:20"],
      ["2026-10-02|A|07:51", 1, "07:51", "07:51"],
      ["2026-10-03|A|09:00", 1, "09:00", "09:00"],
    ]);
  });
  it.each([
    ["no track", [still("/a.jpg", 0)], { tracks: [] }, "No track loaded"],
    ["no time", [still("/a.jpg", null)], {}, "No recording time in the file"],
    ["no clock", [still("/a.jpg", 0)], { clocks: {} }, "Camera clock not set"],
    ["before", [still("/a.jpg", -125)], {}, "2h 05m before the track starts"],
    ["after", [still("/a.jpg", 300)], {}, "40m after the track ends"],
    ["in a gap", [still("/a.jpg", 120), still("/b.jpg", 140)], {}, "In a 2h 20m gap in the GPS"],
    ["near a point but too far", [still("/a.jpg", 20), still("/b.jpg", 24)], { maxGapMin: 5 }, "22m from the nearest track point"],
  ])("%s", (_, files, o, want) => {
    expect(run(files, o as Partial<LocationInput>).map((u) => u.why)).toEqual([want]);
  });
});

describe("pins from the nearest point and typed positions", () => {
  const track = [{ t: at(0), lat: 1.1234567, lon: 36.1 }, { t: at(100), lat: 2, lon: 37 }];
  const l = locate(input({
    groups: [group("A", []), group("B", [])], clocks: { A: utcClock }, tracks: [{ path: "/t" }], trackPoints: new Map([["/t", track]]),
  }));
  l.utc.set("/x", at(-90)).set("/y", at(-5)).set("/z", at(300)).set("/n", null);
  it("makes one pin per shared point, named for the farthest file, and counts the skipped", () => {
    const r = nearestPointPins(["/x", "/y", "/z", "/n"], l, "", 1700000000000);
    expect(r).toEqual({
      pins: [
        { id: "1700000000000-0", name: "Nearest GPS point (up to 1h 30m away)", lat: 1.123457, lon: 36.1, paths: ["/x", "/y"] },
        { id: "1700000000000-1", name: "Nearest GPS point (up to 3h 20m away)", lat: 2, lon: 37, paths: ["/z"] },
      ],
      placed: 3, skipped: 1,
    });
    expect(nearestPointPins(["/n"], l, "", 1)).toEqual({ error: "Set the camera clock for these files first (Camera clocks step).", tone: "error" });
  });
  it.each([
    ["-1.0784, 36.9671", { lat: -1.0784, lon: 36.9671 }],
    ["36.9 -1.07", { lat: 36.9, lon: -1.07 }],
    ["95, 10", { error: "That position is off the map. Latitude comes first." }],
    ["Nairobi", { error: "Type the position as latitude, longitude, for example -1.0784, 36.9671." }],
    ["1,2,3", { error: "Type the position as latitude, longitude, for example -1.0784, 36.9671." }],
  ])("typed %j", (text, want) => expect(typedPosition(text)).toEqual(want));
});
