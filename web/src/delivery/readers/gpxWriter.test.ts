// @vitest-environment jsdom
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { readGpxTrack } from "./gpx";
import { fnv1a, PHOTO_TRACK_NAME, trackFilesForGeotag, writeGpxTrack, type TrackFileIo } from "./gpxWriter";

const FIXTURE = join(__dirname, "testdata", "track-writer.gpx");
const at = (iso: string) => Date.parse(iso) / 1000;
// The fixture's points; the native geotag test photographs 06:13:30Z, halfway between the last two.
const POINTS = [
  { t: at("2026-03-01T06:12:00.250Z"), lat: -1.29210004, lon: 36.82190006 },
  { t: at("2026-03-01T06:13:00Z"), lat: -1.2931, lon: 36.8229 },
  { t: at("2026-03-01T06:14:00Z"), lat: -1.2941, lon: 36.8239 },
];

describe("GPX track files", () => {
  it("are written byte for byte as the stored fixture, with the name escaped and XML's forbidden characters dropped", () => {
    const text = writeGpxTrack("A & B <x>\u0001\uFFFE\uD800 ok", POINTS);
    expect(text).toBe(readFileSync(FIXTURE, "utf8"));
    expect(text).toContain("<name>A &amp; B &lt;x> ok</name>");
  });

  it("read back as the points they were written from, to 7 decimals", () => {
    const back = readGpxTrack(readFileSync(FIXTURE, "utf8"));
    expect(back.dropped).toBe(0);
    expect(back.points.map((p) => p.t)).toEqual(POINTS.map((p) => p.t));
    back.points.forEach((p, i) => {
      expect(p.lat).toBeCloseTo(POINTS[i].lat, 7);
      expect(p.lon).toBeCloseTo(POINTS[i].lon, 7);
    });
  });

  it.skipIf(!existsSync("/usr/bin/xmllint"))("are well-formed XML to xmllint", () => {
    expect(() => execFileSync("/usr/bin/xmllint", ["--noout", FIXTURE], { stdio: "pipe" })).not.toThrow();
  });

  it("write an empty segment for no points", () => {
    expect(writeGpxTrack("n", [])).toBe('<?xml version="1.0" encoding="UTF-8"?>\n'
      + '<gpx version="1.1" creator="Mavikord" xmlns="http://www.topografix.com/GPX/1/1"><trk><name>n</name><trkseg>\n'
      + "\n</trkseg></trk></gpx>\n");
  });
});

describe("FNV-1a over UTF-16 code units", () => {
  it.each([
    ["", "811c9dc5"],
    ["a", "e40c292c"],
    ["/t/Löwe 2.gpx", "858ed48c"],
    ["C:\\Tracks\\day😀.gpx", "c4fc13a0"],
  ])("%j", (text, hash) => {
    expect(fnv1a(text)).toBe(hash);
  });
});

describe("track files for geotagging", () => {
  const clean = `<gpx><trk><trkseg><trkpt lat="1" lon="2"><time>2026-03-01T06:00:00Z</time></trkpt></trkseg></trk></gpx>`;
  const dirty = `<gpx><trk><trkseg><trkpt lat="1" lon="2"><time>2026-03-01T06:00:00Z</time></trkpt>
    <trkpt lat="0" lon="0"><time>2026-03-01T06:01:00Z</time></trkpt></trkseg></trk></gpx>`;
  const timeline = JSON.stringify({ locations: [{ latitudeE7: 10000000, longitudeE7: 20000000, timestamp: "2026-03-01T06:00:00Z" }] });
  const onePoint = [{ t: at("2026-03-01T06:00:00Z"), lat: 1, lon: 2 }];
  const files: Record<string, string> = {
    "/t/clean.gpx": clean, "/t/Löwe 2.gpx": dirty, "/t/a*b?.gpx": clean, "/t/phone.json": timeline,
    "/t/empty.gpx": "<gpx/>", "/t/.gpx": dirty,
  };

  function fakeIo() {
    const written: [string, string][] = [];
    const io: TrackFileIo = {
      readTextFile: async (p) => (p in files ? files[p] : Promise.reject("No such file (os error 2)")),
      writeTrackFile: async (name, contents) => (written.push([name, contents]), `/data/track-${name}.gpx`),
    };
    return { io, written };
  }

  it("uses clean tracks as they are and writes copies of the rest, each keeping its carrier", async () => {
    const { io, written } = fakeIo();
    const r = await trackFilesForGeotag([
      { path: "/t/clean.gpx", kind: "gpx", carriedBy: "  Ana   Maria " },
      { path: "/t/Löwe 2.gpx", kind: "gpx" },
      { path: "/t/a*b?.gpx", kind: "gpx" },
      { path: "/t/.gpx", kind: "gpx" },
      { path: "/t/phone.json", kind: "timeline", carriedBy: "Bo" },
      { path: "/t/empty.gpx", kind: "gpx" },
      { path: "/t/gone.gpx", kind: "gpx" },
    ], onePoint, io);
    expect(r.files).toEqual([
      { path: "/t/clean.gpx", carrier: "ana maria" },
      { path: "/data/track-gpx-858ed48c-L-we-2.gpx", carrier: "" },
      { path: `/data/track-gpx-${fnv1a("/t/a*b?.gpx")}-a-b-.gpx`, carrier: "" },
      { path: `/data/track-gpx-${fnv1a("/t/.gpx")}-gpx.gpx`, carrier: "" },
      { path: `/data/track-timeline-${fnv1a("/t/phone.json")}.gpx`, carrier: "bo" },
      { path: "/data/track-photos.gpx", carrier: "" },
    ]);
    expect(r.skipped).toEqual(["empty.gpx has no timed track points, so it was skipped.", "gone.gpx: No such file (os error 2)"]);
    expect(written.map(([name, text]) => [name, text])).toEqual([
      ["gpx-858ed48c-L-we-2", writeGpxTrack("Löwe 2.gpx", onePoint)],
      [`gpx-${fnv1a("/t/a*b?.gpx")}-a-b-`, writeGpxTrack("a*b?.gpx", onePoint)],
      [`gpx-${fnv1a("/t/.gpx")}-gpx`, writeGpxTrack(".gpx", onePoint)],
      [`timeline-${fnv1a("/t/phone.json")}`, writeGpxTrack("phone.json", onePoint)],
      ["photos", writeGpxTrack(PHOTO_TRACK_NAME, onePoint)],
    ]);
    // The stored name must pass the native side's rule: ASCII letters, digits, "-" and ".".
    for (const [name] of written) expect(name).toMatch(/^[A-Za-z0-9.-]+$/);
  });

  it("cuts the stem to 40 characters and writes no photo track without points", async () => {
    const long = `/t/${"x".repeat(60)}.gpx`;
    files[long] = dirty;
    const { io, written } = fakeIo();
    await trackFilesForGeotag([{ path: long, kind: "gpx" }], [], io);
    expect(written.map(([n]) => n)).toEqual([`gpx-${fnv1a(long)}-${"x".repeat(40)}`]);
  });
});
