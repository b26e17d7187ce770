import { describe, expect, it } from "vitest";
import * as A from "astronomy-engine";
import { compassPoint, dayLight, lightLine } from "./light";
import { localDaySpan, zoneShortName } from "./zone";

const MIN = 60_000;

// The oracle: a full ephemeris, searched over the same local day.
function oracle(day: string, lat: number, lon: number, zone: string) {
  const { start, end } = localDaySpan(day, zone);
  const obs = new A.Observer(lat, lon, 0);
  const limit = (end - start) / 86400000;
  const find = (body: A.Body, dir: number) => {
    const t = A.SearchRiseSet(body, obs, dir, new Date(start), limit);
    return t && t.date.getTime() < end ? t.date.getTime() : undefined;
  };
  const sunAz = (t: number) => {
    const eq = A.Equator(A.Body.Sun, new Date(t), obs, true, true);
    return A.Horizon(new Date(t), obs, eq.ra, eq.dec).azimuth;
  };
  const band = (alt: number, dir: number) => {
    const t = A.SearchAltitude(A.Body.Sun, obs, dir, new Date(start), limit, alt);
    return t && t.date.getTime() < end ? t.date.getTime() : undefined;
  };
  return {
    sunrise: find(A.Body.Sun, +1), sunset: find(A.Body.Sun, -1),
    moonrise: find(A.Body.Moon, +1), moonset: find(A.Body.Moon, -1),
    illumination: A.Illumination(A.Body.Moon, new Date((start + end) / 2)).phase_fraction,
    sunAz, band,
  };
}

describe("lightLine against a full ephemeris", () => {
  const places: [string, string, number, number, string][] = [
    ["equator", "2026-03-20", 0.1, 32.6, "Africa/Kampala"],
    ["north, summer", "2026-06-21", 51.48, -0.0, "Europe/London"],
    ["south, winter", "2026-06-21", -33.87, 151.21, "Australia/Sydney"],
    ["London, clocks forward", "2026-03-29", 51.5, -0.12, "Europe/London"],
    ["London, clocks back", "2026-10-25", 51.5, -0.12, "Europe/London"],
    ["New York, clocks forward", "2026-03-08", 40.71, -74.0, "America/New_York"],
    ["New York, clocks back", "2026-11-01", 40.71, -74.0, "America/New_York"],
    ["Cape Town, autumn", "2026-04-14", -33.92, 18.42, "Africa/Johannesburg"],
    ["Reykjavik, winter", "2026-12-01", 64.15, -21.94, "Atlantic/Reykjavik"],
  ];
  it.each(places)("%s", (_name, day, lat, lon, zone) => {
    const got = dayLight(day, lat, lon, zone);
    const want = oracle(day, lat, lon, zone);
    expect(got.sun).toBe("rises");
    expect(Math.abs(got.sunrise!.t - want.sunrise!)).toBeLessThan(2 * MIN);
    expect(Math.abs(got.sunset!.t - want.sunset!)).toBeLessThan(2 * MIN);
    expect(Math.abs(got.sunrise!.azimuth - want.sunAz(want.sunrise!))).toBeLessThan(1);
    expect(Math.abs(got.sunset!.azimuth - want.sunAz(want.sunset!))).toBeLessThan(1);
    for (const [mine, theirs] of [[got.moonrise, want.moonrise], [got.moonset, want.moonset]]) {
      expect(mine === undefined).toBe(theirs === undefined);
      if (mine !== undefined) expect(Math.abs(mine - theirs!)).toBeLessThan(5 * MIN);
    }
    expect(Math.abs(got.illumination - want.illumination)).toBeLessThan(0.02);
    // Golden hour: from the -4° crossing up to the 6° one and back; a low winter sun never leaves the band.
    const near = (a: number, b: number | undefined) => expect(Math.abs(a - b!)).toBeLessThan(2 * MIN);
    const evening = got.golden[got.golden.length - 1];
    near(got.golden[0].from, want.band(-4, +1));
    near(evening.to, want.band(-4, -1));
    if (want.band(6, +1) === undefined) expect(got.golden).toHaveLength(1);
    else {
      near(got.golden[0].to, want.band(6, +1));
      near(evening.from, want.band(6, -1));
    }
  });

  it("keeps the local day on clock-change days", () => {
    expect((localDaySpan("2026-03-29", "Europe/London").end - localDaySpan("2026-03-29", "Europe/London").start) / 3600_000).toBe(23);
    expect((localDaySpan("2026-11-01", "America/New_York").end - localDaySpan("2026-11-01", "America/New_York").start) / 3600_000).toBe(25);
  });

  it("finds a day without moonrise", () => {
    // Scan a month at one place for the day the ephemeris has no moonrise, and agree on it.
    let checked = 0;
    for (let d = 1; d <= 30; d++) {
      const day = `2026-05-${String(d).padStart(2, "0")}`;
      const want = oracle(day, 48.85, 2.35, "Europe/Paris");
      if (want.moonrise !== undefined) continue;
      expect(dayLight(day, 48.85, 2.35, "Europe/Paris").moonrise).toBeUndefined();
      expect(lightLine(day, 48.85, 2.35, "Europe/Paris")).not.toContain("rises");
      checked++;
    }
    expect(checked).toBeGreaterThan(0);
  });
});

describe("lightLine text", () => {
  it.each([
    ["Arctic June", "2026-06-21", 69.65, 18.96, "Europe/Oslo", /^Sun up all day · /],
    ["Arctic December", "2026-12-21", 69.65, 18.96, "Europe/Oslo", /^Sun doesn't rise · /],
    ["mid-latitude day", "2026-06-21", 51.5, -0.12, "Europe/London", /^Sunrise .+ \(\d+° (NE|ENE)\) · Sunset .+ \(\d+° (NW|WNW)\) · Golden hour .+–.+, .+–.+ · Moon: [A-Za-z ]+, \d+% lit/],
  ])("%s", (_n, day, lat, lon, zone, pattern) => {
    expect(lightLine(day, lat, lon, zone)).toMatch(pattern);
  });

  it("ends with the zone's short English name at noon", () => {
    expect(lightLine("2026-07-01", 41.01, 28.98, "Europe/Istanbul")).toMatch(/ \(GMT\+3\)$/);
    expect(zoneShortName(Date.UTC(2026, 0, 15, 12), "America/New_York")).toBe("EST");
  });

  it("names compass points", () => {
    expect([0, 11.2, 11.3, 90, 180, 247.5, 348.75, 359].map(compassPoint)).toEqual(["N", "N", "NNE", "E", "S", "WSW", "N", "N"]);
  });
});
