// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { readDayLogs, readDayPlaces, readGpxTrack, readReferencePhotos, resolvePhotoLinks } from "./gpx";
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

  it("is chosen by the name's end or the first character", () => {
    expect(isTimeline("/t/track.JSON", "")).toBe(true);
    expect(isTimeline("/t/track.gpx", "  [")).toBe(true);
    expect(isTimeline("/t/track.gpx", "<gpx/>")).toBe(false);
  });
});
