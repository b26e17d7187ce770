// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { readDayLogs, readDayPlaces, readGpxTrack, readReferencePhotos, resolvePhotoLinks } from "./gpx";
import { isoMs } from "./isoTime";
import { isTimeline, readTimeline } from "./timeline";

const gpx = (body: string, meta = "") =>
  `<?xml version="1.0"?><gpx xmlns="http://www.topografix.com/GPX/1/1" version="1.1">${meta}${body}</gpx>`;

describe("GPX tracks", () => {
  it("takes timed points, drops 0,0 and typed waypoints with a count, skips untimed ones silently", () => {
    const text = gpx(`
      <trk><trkseg>
        <trkpt lat="1.5" lon="36.8"><time>2026-05-01T10:00:10Z</time></trkpt>
        <trkpt lat="0" lon="0"><time>2026-05-01T10:00:20Z</time></trkpt>
        <trkpt lat="1.6" lon="36.9"></trkpt>
        <trkpt lat="91" lon="36.9"><time>2026-05-01T10:00:30Z</time></trkpt>
      </trkseg></trk>
      <wpt lat="1.4" lon="36.7"><time>2026-05-01T10:00:00Z</time></wpt>
      <wpt lat="1.4" lon="36.7"><time>2026-05-01T10:00:05Z</time><type>mavikord-log:take-camera</type></wpt>`,
      "<metadata><author><name> Ana &amp; Bo </name></author></metadata>");
    const r = readGpxTrack(text);
    expect(r.points).toEqual([
      { t: Date.parse("2026-05-01T10:00:00Z") / 1000, lat: 1.4, lon: 36.7 },
      { t: Date.parse("2026-05-01T10:00:10Z") / 1000, lat: 1.5, lon: 36.8 },
    ]);
    expect(r.dropped).toBe(2);
    expect(r.author).toBe("Ana & Bo");
  });

  it("refuses text that is not XML", () => {
    expect(() => readGpxTrack("<gpx><trk>")).toThrow("This isn't a readable GPX file.");
  });

  it("reads the day file's log entries, named places and picture links", () => {
    const text = gpx(`
      <wpt lat="1" lon="2"><time>2026-05-01T10:00:00Z</time><name>good</name><type>mavikord-log:good</type></wpt>
      <wpt lat="1" lon="2"><time>2026-05-01T10:01:00Z</time><name>leopard</name><type>mavikord-log:sighting</type></wpt>
      <wpt lat="1" lon="2"><name>WPT 012</name></wpt>
      <wpt lat="1" lon="2"><name>Camp 3</name><link href="../Photos/camp.jpg"/><link href="notes.txt"/></wpt>`);
    expect(readDayLogs(text).map((e) => [e.kind, e.text])).toEqual([["good", ""], ["sighting", "leopard"]]);
    expect(readDayPlaces(text).map((p) => p.name)).toEqual(["Camp 3"]);
    expect(readReferencePhotos(text)).toEqual([{ name: "Camp 3", lat: 1, lon: 2, photos: ["../Photos/camp.jpg"] }]);
  });
});

describe("reference photo links from a day file", () => {
  it.each([
    ["a plain relative link", "camp/1.jpg", ["/f/Photos/camp/1.jpg"]],
    ["dots that stay inside", "camp/../2.jpg", ["/f/Photos/2.jpg"]],
    ["climbing out", "../../etc/passwd.jpg", []],
    ["climbing out and back", "../Photos/1.jpg", []],
    ["a full path", "/home/u/secret.jpg", []],
    ["a Windows path", "C:\\Users\\x.jpg", []],
    ["a URL", "file:///etc/x.jpg", []],
  ])("%s", (_, link, want) => {
    expect(resolvePhotoLinks("/f/Days/2026-05-01.gpx", [link], "/")).toEqual(want);
  });
});

describe("Timeline exports", () => {
  it("holds a visit every five minutes and at its end", () => {
    const doc = { semanticSegments: [{ startTime: "2026-05-01T10:00:00Z", endTime: "2026-05-01T10:12:00Z",
      visit: { topCandidate: { placeLocation: { latLng: "1.5°, 36.8°" } } } }] };
    const t0 = Date.parse("2026-05-01T10:00:00Z") / 1000;
    expect(readTimeline(JSON.stringify(doc)).map((p) => (p.t - t0) / 60)).toEqual([0, 5, 10, 12]);
  });

  it("reads path points, raw signals and the older E7 forms, dropping repeats", () => {
    const doc = {
      semanticSegments: [{ startTime: "2026-05-01T10:00:00Z", timelinePath: [{ point: "geo:1.0,2.0", durationMinutesOffsetFromStartTime: "2" }] }],
      rawSignals: [{ position: { LatLng: "1.0°, 2.0°", timestamp: "2026-05-01T10:02:00Z" } }],
      locations: [{ latitudeE7: 15000000, longitudeE7: 368000000, timestampMs: "1777629600000" }],
    };
    const pts = readTimeline(JSON.stringify(doc));
    expect(pts).toHaveLength(2);
    expect(pts.find((p) => p.lat === 1.5)?.lon).toBe(36.8);
  });

  it.each([
    ["not JSON", "<gpx/>", "This isn't a readable Timeline export (not JSON)."],
    ["no positions", "{}", "No timed positions found in this Timeline export."],
  ])("fails on %s", (_, text, sentence) => {
    expect(() => readTimeline(text)).toThrow(sentence);
  });

  it("skips times that are no date: out of range, beyond the numbers, or not ISO 8601", () => {
    const at = (v: unknown) => ({ latitudeE7: 15000000, longitudeE7: 368000000, timestamp: v });
    const doc = { locations: [at("9".repeat(400)), at(8.64e12 + 1), at(-8.64e12 - 1), at("May 1 2026"), at("2026-05-01T10:00:00Z")] };
    expect(readTimeline(JSON.stringify(doc)).map((p) => p.t)).toEqual([Date.UTC(2026, 4, 1, 10) / 1000]);
  });

  it("reads a position of a long run of digits at once, taking no number from inside the run", () => {
    const run = "9".repeat(160_000);
    const path = (point: string, minutes: number) => ({ point, durationMinutesOffsetFromStartTime: String(minutes) });
    const doc = { semanticSegments: [{ startTime: "2026-05-01T10:00:00Z", timelinePath: [
      path(`geo:${run}`, 0), path(`geo:${run},1.0`, 1), path(`geo:1.0,${run}`, 2), path(`geo:1.${run}x`, 3),
      path(`geo:${run}1.5,36.8`, 4), path("geo:-1.5,36.8", 5),
    ] }] };
    const text = JSON.stringify(doc);
    const started = performance.now();
    const pts = readTimeline(text);
    expect(performance.now() - started).toBeLessThan(1000);
    expect(pts.map((p) => [p.lat, p.lon])).toEqual([[-1.5, 36.8]]);
  });

  it("takes no position from inside a number too long to be one, even where the rest would fit", () => {
    // 41 digits: past the limit as a whole, but from its second digit on it reads as latitude 1.5.
    const doc = { semanticSegments: [{ startTime: "2026-05-01T10:00:00Z", timelinePath: [
      { point: `geo:1${"0".repeat(39)}1.5,36.8`, durationMinutesOffsetFromStartTime: "0" },
      { point: "geo:-1.5,36.8", durationMinutesOffsetFromStartTime: "1" },
    ] }] };
    expect(readTimeline(JSON.stringify(doc)).map((p) => [p.lat, p.lon])).toEqual([[-1.5, 36.8]]);
  });

  it("returns at once on a visit whose start lies past every date", () => {
    // At 2^62 s, adding 300 s gives the same number back: a loop counted on the time never ends.
    const text = '{"semanticSegments":[{"startTime":4611686018427387904,"endTime":4611686018428387904,'
      + '"visit":{"topCandidate":{"placeLocation":{"latLng":"1.5°, 36.8°"}}}}]}';
    expect(() => readTimeline(text)).toThrow("No timed positions found in this Timeline export.");
  });

  it("refuses a file that would hold more positions than a track can, before filling them in", () => {
    const day = 86400;
    const visits = Array.from({ length: 5000 }, (_, i) => ({
      startTime: 1_777_000_000 + i * 60, endTime: 1_777_000_000 + i * 60 + 10 * day,
      visit: { topCandidate: { placeLocation: { latLng: "1.5°, 36.8°" } } },
    }));
    const started = performance.now();
    expect(() => readTimeline(JSON.stringify({ semanticSegments: visits })))
      .toThrow("This Timeline export holds more than 2,000,000 timed positions, more than Mavikord reads from one file. Export a shorter stretch of days and import that.");
    expect(performance.now() - started).toBeLessThan(5000);
  });

  it("is chosen by the name's end or the first character", () => {
    expect(isTimeline("/t/track.JSON", "")).toBe(true);
    expect(isTimeline("/t/track.gpx", "  [")).toBe(true);
    expect(isTimeline("/t/track.gpx", "<gpx/>")).toBe(false);
  });
});

describe("ISO 8601 times", () => {
  it.each([
    ["2026-05-01T10:00:00Z", "2026-05-01T10:00:00.000Z"],
    ["2026-05-01T10:00:00", "2026-05-01T10:00:00.000Z"], // no zone is UTC, as GPX has it
    [" 2026-05-01t10:00 ", "2026-05-01T10:00:00.000Z"],
    ["2026-05-01T12:00:00+02:00", "2026-05-01T10:00:00.000Z"],
    ["2026-05-01T05:30:00-0430", "2026-05-01T10:00:00.000Z"],
    ["2026-05-01T13:00:00.000+03", "2026-05-01T10:00:00.000Z"],
    ["2026-05-01T10:00:00.2509Z", "2026-05-01T10:00:00.250Z"],
    ["2026-05-01T24:00:00Z", "2026-05-02T00:00:00.000Z"],
    ["2026-05-01", "2026-05-01T00:00:00.000Z"],
    ["0050-01-01T00:00:00Z", "0050-01-01T00:00:00.000Z"],
  ])("reads %j", (text, want) => {
    expect(new Date(isoMs(text)).toISOString()).toBe(want);
  });

  it.each(["May 1 2026", "1", "", "2026-05-01 10:00:00", "2026-13-01T10:00:00Z", "2026-02-30T10:00:00Z",
    "2026-05-01T25:00:00Z", "2026-05-01T10:61:00Z", "2026-05-01T10:00:00+25:00", "2026-05-01T10:00:00Zjunk",
    "Fri, 01 May 2026 10:00:00 GMT"])("refuses %j", (text) => {
    expect(isoMs(text)).toBeNaN();
  });
});
