// @vitest-environment jsdom
// The readers give the same points and places whatever zone the computer is set to: the crew's
// laptop is often on local time far from UTC (Chatham is +12:45 or +13:45).
import { afterAll, describe, expect, it } from "vitest";
import { readGeoJson, readKml } from "./boundaries";
import { readDayLogs, readGpxTrack } from "./gpx";
import { readShapefile } from "./shapefile";
import { readTimeline } from "./timeline";

const GPX = `<?xml version="1.0"?><gpx xmlns="http://www.topografix.com/GPX/1/1" version="1.1"><trk><trkseg>
  <trkpt lat="1" lon="2"><time>2026-03-01T06:12:00</time></trkpt>
  <trkpt lat="1" lon="3"><time>2026-03-01T06:13:00.500Z</time></trkpt>
  <trkpt lat="1" lon="4"><time>2026-03-01T09:14:00+03:00</time></trkpt>
</trkseg></trk><wpt lat="1" lon="2"><time>2026-03-01T06:15:00</time><name>n</name><type>mavikord-log:note</type></wpt></gpx>`;
const TIMELINE = JSON.stringify({
  semanticSegments: [{ startTime: "2026-03-01T06:00:00", endTime: "2026-03-01T06:07:00",
    visit: { topCandidate: { placeLocation: { latLng: "1.5°, 36.8°" } } } }],
  locations: [{ latitudeE7: 15000000, longitudeE7: 368000000, timestampMs: "1772345400000" }],
});
const KML = `<kml xmlns="http://www.opengis.net/kml/2.2"><Placemark><name>Camp</name><Point><coordinates>36.5,-1.5</coordinates></Point></Placemark></kml>`;
const GEOJSON = JSON.stringify({ type: "Feature", properties: { name: "Gate" }, geometry: { type: "Point", coordinates: [36.8, -1.3] } });
// One point record at 36.8 E, 1.3 S.
const SHP = (() => {
  const b = new Uint8Array(128);
  const v = new DataView(b.buffer);
  v.setInt32(0, 9994, false);
  v.setUint32(24, 64, false);
  v.setUint32(104, 10, false);
  v.setInt32(108, 1, true);
  v.setFloat64(112, 36.8, true);
  v.setFloat64(120, -1.3, true);
  return Buffer.from(b).toString("base64");
})();

const noIds = <T extends { id: string }>(ps: T[]) => ps.map(({ id: _id, ...rest }) => rest);
function everything() {
  return {
    gpx: readGpxTrack(GPX),
    logs: readDayLogs(GPX),
    timeline: readTimeline(TIMELINE),
    kml: noIds(readKml(KML)),
    geojson: noIds(readGeoJson(GEOJSON)),
    shp: readShapefile({ shp: SHP, dbf: null, prj: null, cpg: null }).text,
  };
}

const original = process.env.TZ;
afterAll(() => {
  process.env.TZ = original;
});

describe("readers under different computer zones", () => {
  it("read the same under UTC and Pacific/Chatham, times without a zone as UTC", () => {
    const seen = [];
    for (const [zone, minutes] of [["UTC", 0], ["Pacific/Chatham", -825]] as const) {
      process.env.TZ = zone;
      expect(new Date(2026, 0, 15).getTimezoneOffset()).toBe(minutes);
      seen.push(everything());
    }
    expect(seen[1]).toEqual(seen[0]);
    const at = (iso: string) => Date.parse(iso) / 1000;
    expect(seen[0].gpx.points.map((p) => p.t)).toEqual(
      [at("2026-03-01T06:12:00Z"), at("2026-03-01T06:13:00.500Z"), at("2026-03-01T06:14:00Z"), at("2026-03-01T06:15:00Z")]);
    expect(seen[0].logs.map((l) => l.t / 1000)).toEqual([at("2026-03-01T06:15:00Z")]);
    expect(seen[0].timeline[0].t).toBe(at("2026-03-01T06:00:00Z"));
  });
});
