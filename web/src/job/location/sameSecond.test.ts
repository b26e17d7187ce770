// @vitest-environment jsdom
// Fixes sharing a second: the position the page shows for a file taken then is the one exiftool
// writes from the track files the page hands it (real exiftool, over XMP sidecars).
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { readGpxTrack } from "../../delivery/readers/gpx";
import { trackFilesForGeotag } from "../../delivery/readers/gpxWriter";
import { mergeSorted } from "./geo";
import { trackMatch } from "./track";

const exiftool = ["/usr/bin/exiftool", "/usr/local/bin/exiftool"].find((p) => existsSync(p));
const dir = mkdtempSync(join(tmpdir(), "mavikord-same-second-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

const fix = (kind: string, lat: number, lon: number, hms: string) =>
  `<${kind} lat="${lat}" lon="${lon}"><time>2026-10-03T${hms}Z</time></${kind}>`;
// Two fixes at 10:00:00 and at 10:00:30 in one file, a waypoint before a track point of the same
// second (the reader takes track points first, exiftool the file's order), and a second file
// with a fix at 10:00:30 too.
const TRACKS: Record<string, string> = {
  "a.gpx": `<?xml version="1.0"?><gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1">${fix("wpt", -1.004, 36.014, "10:00:20")}<trk><trkseg>
${fix("trkpt", -1.0, 36.01, "10:00:00")}${fix("trkpt", -1.0001, 36.0101, "10:00:00")}${fix("trkpt", -1.003, 36.013, "10:00:20")}
${fix("trkpt", -1.005, 36.015, "10:00:30")}${fix("trkpt", -1.007, 36.017, "10:00:30")}</trkseg></trk></gpx>`,
  "b.gpx": `<?xml version="1.0"?><gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1"><trk><trkseg>
${fix("trkpt", -1.006, 36.016, "10:00:30")}${fix("trkpt", -1.009, 36.019, "10:00:40")}</trkseg></trk></gpx>`,
};
const TAKEN = ["09:59:55", "10:00:00", "10:00:05", "10:00:20", "10:00:25", "10:00:30", "10:00:35", "10:00:40", "10:00:45"];
const MAX_GAP = 600;

const sidecar = (hms: string) => `<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>`
  + `<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' xmlns:exif='http://ns.adobe.com/exif/1.0/'>`
  + `<exif:DateTimeOriginal>2026-10-03T${hms}</exif:DateTimeOriginal></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>`;

describe("fixes at a repeated second", () => {
  it.skipIf(!exiftool)("place a file where exiftool writes it, one rule for the page and the track files", async () => {
    const tracks = Object.entries(TRACKS).map(([name, text]) => {
      writeFileSync(join(dir, name), text);
      return { path: join(dir, name), kind: "gpx" as const };
    });
    const merged = mergeSorted(tracks.map((t) => readGpxTrack(readFileSync(t.path, "utf8")).points));
    const { files } = await trackFilesForGeotag(tracks, [], {
      readTextFile: async (p) => readFileSync(p, "utf8"),
      writeTrackFile: async (name, contents) => {
        const p = join(dir, `track-${name}.gpx`);
        writeFileSync(p, contents);
        return p;
      },
    });
    const sidecars = TAKEN.map((hms) => {
      const p = join(dir, `${hms.replace(/:/g, "")}.xmp`);
      writeFileSync(p, sidecar(hms));
      return p;
    });
    // The program's own geotag arguments, offset 0.
    execFileSync(exiftool!, [
      ...files.flatMap((f) => ["-geotag", f.path]), "-geotime<${DateTimeOriginal;s/(Z|[-+]\\d\\d:?\\d\\d)$//}+00:00",
      "-geosync=+0:00:00", "-api", `GeoMaxIntSecs=${MAX_GAP}`, "-api", `GeoMaxExtSecs=${MAX_GAP}`, "-overwrite_original", "-q", "-q", ...sidecars,
    ], { stdio: "pipe" });
    const read = JSON.parse(execFileSync(exiftool!, ["-j", "-n", "-GPSLatitude", "-GPSLongitude", ...sidecars], { encoding: "utf8" })) as
      { SourceFile: string; GPSLatitude?: number; GPSLongitude?: number }[];
    const written = TAKEN.map((hms, i) => {
      const r = read.find((x) => x.SourceFile === sidecars[i]);
      return [hms, r?.GPSLatitude?.toFixed(6), r?.GPSLongitude?.toFixed(6)];
    });
    const shown = TAKEN.map((hms) => {
      const m = trackMatch(merged, Date.parse(`2026-10-03T${hms}Z`) / 1000, MAX_GAP);
      return [hms, m?.lat.toFixed(6), m?.lon.toFixed(6)];
    });
    expect(shown).toEqual(written);
    // The case a user met: the later of the two fixes, some 15 m from the first.
    expect(shown[1]).toEqual(["10:00:00", "-1.000100", "36.010100"]);
  });
});
