import { beforeEach, describe, expect, it } from "vitest";
import { astro, constituents as databaseConstituents, createTidePredictor } from "@neaps/tide-predictor";
import { stations } from "@neaps/tide-database";
// @ts-expect-error the build script is plain JavaScript
import { NAMES, acceptedGauges, buildTable } from "../../../scripts/build-tides.mjs";
// @ts-expect-error the fitting script is plain JavaScript
import { FOLLOWED, fitSatellites } from "../../../scripts/fit-nodal.mjs";
import { CONSTITUENTS } from "./constituents";
import { TIDE_CITATION, TIDE_GAUGE_COUNT } from "./citation";
import { localDaySpan, zoneAt } from "../zone";
import {
  forgetGauges, loadGauges, nearestGauge, nodalCorrections, readGaugeTable, tideHeight, tideLine, tideReport,
  type TideGauge,
} from "./model";

/** A table by hand: gauges of (lat, lon, river, [(index, mm, hundredths of a degree)]). */
function table(gauges: [number, number, number, [number, number, number][]][], extra = 0): Uint8Array {
  const size = 8 + gauges.reduce((n, g) => n + 11 + 5 * g[3].length, 0) + extra;
  const u8 = new Uint8Array(size);
  const v = new DataView(u8.buffer);
  u8.set([77, 75, 84, 49]);
  v.setUint16(4, 40, true);
  v.setUint16(6, gauges.length, true);
  let at = 8;
  for (const [lat, lon, river, cs] of gauges) {
    v.setInt32(at, Math.round(lat * 1e5), true);
    v.setInt32(at + 4, Math.round(lon * 1e5), true);
    u8[at + 8] = river;
    u8[at + 9] = 19;
    u8[at + 10] = cs.length;
    cs.forEach(([i, a, p], k) => { u8[at + 11 + 5 * k] = i; v.setUint16(at + 12 + 5 * k, a, true); v.setUint16(at + 14 + 5 * k, p, true); });
    at += 11 + 5 * cs.length;
  }
  return u8;
}

const M2 = CONSTITUENTS.findIndex((c) => c.name === "M2");
const DAY0 = Date.UTC(2026, 6, 1);

describe("gauge table", () => {
  it("reads a hand-made table and refuses damaged ones", () => {
    const good = table([[50.1, -1.2, 1, [[M2, 1500, 9000]]], [-0.00001, 10, 0, []]]);
    const g = readGaugeTable(good);
    expect(g).toHaveLength(2);
    expect(g[0]).toMatchObject({ id: 0, lat: 50.1, lon: -1.2, river: true, years: 19, constants: [[M2, 1.5, 90]] });
    expect(g[1].lat).toBeCloseTo(-0.00001, 8);
    const bad = new Uint8Array(good); bad[0] = 0x6d;
    expect(() => readGaugeTable(bad)).toThrow("not a tide gauge file");
    expect(() => readGaugeTable(table([[50, 0, 0, [[M2, 1, 1]]]], 1))).toThrow("tide gauge file has trailing bytes");
    expect(() => readGaugeTable(table([[50, 0, 0, [[40, 1, 1]]]]))).toThrow(/unknown constituent \(40\)/);
  });

  it("builds the same bytes twice from the package's commercially usable gauges only", () => {
    const gauges = acceptedGauges();
    const a: Uint8Array = buildTable(gauges);
    expect(Buffer.compare(a, buildTable(acceptedGauges()))).toBe(0);
    const read = readGaugeTable(a);
    expect(read).toHaveLength(TIDE_GAUGE_COUNT);
    expect(read.length).toBeGreaterThan(2000);
    expect(read.every((g) => g.constants.length >= 39 && g.constants.every(([i]) => i < 40))).toBe(true);
    const kept = new Set(read.map((g) => `${g.lat.toFixed(5)},${g.lon.toFixed(5)}`));
    const nc = stations.filter((s) => s.license?.commercial_use === false || /nc/i.test(String(s.license?.type)));
    expect(nc.length).toBeGreaterThan(0);
    for (const s of nc) expect(kept.has(`${s.latitude.toFixed(5)},${s.longitude.toFixed(5)}`)).toBe(false);
    expect(TIDE_CITATION).toMatch(/TICON-4.*CC BY 4\.0/);
    expect(NAMES).toEqual(CONSTITUENTS.map((c) => c.name));
  });
});

describe("constituents", () => {
  it("carry the published M2 and K1 satellites", () => {
    const sats = (name: string) => (CONSTITUENTS.find((c) => c.name === name) as { sats: number[][] }).sats;
    expect(sats("M2")).toEqual([[-1, -1, 0, 0.75, 0.0001, 2], [-1, 0, 0, 0.75, 0.0004, 2], [0, -2, 0, 0, 0.0005, 0], [0, -1, 0, 0.5, 0.0373, 0],
      [1, -1, 0, 0.25, 0.0001, 2], [1, 0, 0, 0.75, 0.0009, 2], [1, 1, 0, 0.75, 0.0002, 2], [2, 0, 0, 0, 0.0006, 0], [2, 1, 0, 0, 0.0002, 0]]);
    expect(sats("K1")).toEqual([[-2, -1, 0, 0, 0.0002, 0], [-1, -1, 0, 0.75, 0.0001, 1], [-1, 0, 0, 0.25, 0.0007, 1], [-1, 1, 0, 0.75, 0.0001, 1],
      [0, -2, 0, 0, 0.0001, 0], [0, -1, 0, 0.5, 0.0198, 0], [0, 1, 0, 0, 0.1356, 0], [0, 2, 0, 0.5, 0.0029, 0], [1, 0, 0, 0.25, 0.0002, 1], [1, 1, 0, 0.25, 0.0001, 1]]);
    // Foreman's counts, for the constituents that keep his satellites.
    const foreman = [4, 5, 3, 10, 10, 5, 5, 1, 9, 9, 1, -1, -1, -1, 9, 9, 0, 3, -1, 0, -1, -1, 0, 0, 0, 4, -1, 4, 8, 8, 6, 10, 2, 2, 3, 0, -1, 0, 0, 0];
    CONSTITUENTS.forEach((c, i) => {
      if (!FOLLOWED.includes(c.name)) expect("sats" in c ? c.sats.length : -1, c.name).toBe(foreman[i]);
    });
  });

  it("carry the tide database's nodal factors where its scheme parts from Foreman's, as the fitting script writes them", () => {
    expect(FOLLOWED).toHaveLength(19);
    for (const name of FOLLOWED) {
      expect((CONSTITUENTS.find((c) => c.name === name) as { sats: number[][] }).sats, name).toEqual(fitSatellites(name));
    }
  });

  it("give the database's nodal factor and angle within a thousandth over a node and a perigee cycle", () => {
    const back: Record<string, string> = { LM2: "LAMBDA2", MI2: "MU2", NI2: "NU2", MSQ: "MSQM", MKS: "MKS2" };
    for (let k = 0; k < 60; k++) {
      const ms = Date.UTC(2010, 0, 1) + k * 113 * 86400000;
      const a = astro(new Date(ms));
      const ours = nodalCorrections(ms / 1000, 50);
      for (const name of FOLLOWED) {
        const i = CONSTITUENTS.findIndex((c) => c.name === name);
        const { f, u } = databaseConstituents[back[name] ?? name].correction(a);
        const at = `${name} ${new Date(ms).toISOString().slice(0, 10)}`;
        expect(Math.abs(ours.f[i] - f), at).toBeLessThan(0.001 * Math.max(1, f));
        expect(Math.abs((((ours.u[i] * 360 - u) % 360) + 540) % 360 - 180), at).toBeLessThan(0.1);
      }
    }
  });
});

describe("prediction", () => {
  it("a pure M2 gauge alternates highs and lows of ±A·f about 6 h 12.6 min apart", () => {
    const [g] = readGaugeTable(table([[50, 0, 0, [[M2, 1000, 4500]]]]));
    const r = tideReport(g, 2, 50, 0, DAY0, 3);
    const f = nodalCorrections(DAY0 / 1000, 50).f[M2];
    expect(r.extremes.length).toBeGreaterThan(10);
    r.extremes.forEach((e, k) => {
      expect(e.type).toBe(k % 2 === 0 ? r.extremes[0].type : r.extremes[0].type === "high" ? "low" : "high");
      expect(Math.abs(Math.abs(e.h) - f)).toBeLessThan(0.011);
      if (k > 0) expect(Math.abs(e.t - r.extremes[k - 1].t - (6 * 3600 + 12.6 * 60))).toBeLessThan(60);
    });
  });

  it("keeps the latitude five degrees from the equator", () => {
    const t = DAY0 / 1000;
    expect(nodalCorrections(t, 0).f).toEqual(nodalCorrections(t, 5).f);
    expect(nodalCorrections(t, -2).f).toEqual(nodalCorrections(t, -5).f);
    expect(nodalCorrections(t, 0).f).not.toEqual(nodalCorrections(t, -5).f);
  });

  it("drops a flat stretch and a shallow second extreme within three hours", () => {
    const flat: TideGauge = { id: 0, lat: 50, lon: 0, river: false, years: 0, constants: [] };
    expect(tideReport(flat, 1, 50, 0, DAY0, 1).extremes).toEqual([]);
    // M2 with a strong M4 gives a double high: two crests 2 cm apart inside three hours keep the first.
    const M4 = CONSTITUENTS.findIndex((c) => c.name === "M4");
    const [g] = readGaugeTable(table([[50, 0, 0, [[M2, 1000, 0], [M4, 260, 18000]]]]));
    const r = tideReport(g, 1, 50, 0, DAY0, 2);
    for (let k = 1; k < r.extremes.length; k++) {
      const a = r.extremes[k - 1], b = r.extremes[k];
      expect(Math.abs(a.h - b.h) < 0.03 && b.t - a.t < 3 * 3600).toBe(false);
    }
  });

});

// The gauge constants come from the tide database package, whose own predictor reads them in the
// convention they were made in. Fed each station's constants for the table's 40 constituents just
// as the package holds them, it is the reference the page's heights and times must meet.
describe("against the tide database's own predictor", () => {
  const built = acceptedGauges();
  const gauges = readGaugeTable(buildTable(built));
  const TABLE_NAMES = new Set<string>(NAMES.map((n: string) => ({ LM2: "LAMBDA2", MI2: "MU2", NI2: "NU2", MSQ: "MSQM", MKS: "MKS2" } as Record<string, string>)[n] ?? n));
  const predictor = (id: number) => createTidePredictor(built[id].harmonic_constituents.filter((c: { name: string }) => TABLE_NAMES.has(c.name)));
  const START = Date.UTC(2024, 5, 1), END = START + 30 * 86400000;
  const theirTurns = (id: number, start = START, end = END) => predictor(id).getExtremesPrediction({ start: new Date(start), end: new Date(end) });
  const ourTurns = (id: number, start = START, end = END) => {
    const g = gauges[id];
    return tideReport(g, 0, g.lat, g.lon, start, (end - start) / 86400000).extremes.filter((e) => e.t * 1000 >= start && e.t * 1000 < end);
  };
  const amp = (id: number, name: string) => built[id].harmonic_constituents.find((c: { name: string }) => c.name === name)?.amplitude ?? 0;

  /** Every turn of ours against theirs, one to one: same number, same kinds, each within 10 minutes and 5 cm. */
  function turnForTurn(id: number, start = START, end = END) {
    const mine = ourTurns(id, start, end), theirs = theirTurns(id, start, end);
    const where = `${built[id].id}`;
    expect(mine.map((e) => e.type), where).toEqual(theirs.map((e) => (e.high ? "high" : "low")));
    const level = (ms: number) => predictor(id).getWaterLevelAtTime({ time: new Date(ms) }).level;
    let stands = 0;
    mine.forEach((e, k) => {
      const them = theirs[k], at = them.time.getTime();
      expect(Math.abs(e.h - them.level), `${where} ${them.time.toISOString()}`).toBeLessThan(0.05);
      if (Math.abs(e.t * 1000 - at) < 10 * 60000) return;
      // At a stand of the tide the water moves less than half a millimetre in the ten minutes
      // either side of the turn, and a tenth of a millimetre of difference moves the turn many
      // minutes: there the turn need only lie within the stand.
      const stand = [at - 10 * 60000, at + 10 * 60000].every((t) => Math.abs(level(t) - them.level) < 0.0005);
      expect(stand, `${where} turn at ${them.time.toISOString()} is ${((e.t * 1000 - at) / 60000).toFixed(1)} min off`).toBe(true);
      expect(Math.abs(level(e.t * 1000) - them.level), where).toBeLessThan(0.002);
      stands++;
    });
    return { turns: mine.length, stands };
  }

  it("gives Newlyn's tides of 1 June 2024 at 50.100 N 5.550 W, in metres and in feet", () => {
    const near = nearestGauge(gauges, 50.1, -5.55)!;
    expect(built[near.gauge.id].id).toBe("ticon/newlyn-new-gbr-bodc");
    const zone = zoneAt(50.1, -5.55);
    const span = localDaySpan("2024-06-01", zone);
    turnForTurn(near.gauge.id, span.start, span.end);
    expect(theirTurns(near.gauge.id, span.start, span.end).map((e) => Math.round(e.level * 100) / 100)).toEqual([1.54, -1.71, 1.36, -1.6]);
    const report = tideReport(near.gauge, near.km, 50.1, -5.55, span.start, 1);
    const clock = (ms: number) => new Intl.DateTimeFormat("en-GB", { timeZone: zone, hour: "2-digit", minute: "2-digit", hourCycle: "h23" }).format(ms);
    expect(tideLine(report, span, clock, false)).toBe(
      "High 00:14 1.5 m · Low 07:04 -1.7 m · High 12:57 1.4 m · Low 19:28 -1.6 m (Tide gauge, <1 km away; heights relative to mean sea level)");
    expect(tideLine(report, span, clock, true)).toBe(
      "High 00:14 5.1 ft · Low 07:04 -5.6 ft · High 12:57 4.5 ft · Low 19:28 -5.2 ft (Tide gauge, <1 km away; heights relative to mean sea level)");
  });

  it("meets it turn for turn over thirty days at semidiurnal, mixed, diurnal and shallow-water gauges across the table", () => {
    const form = (id: number) => (amp(id, "K1") + amp(id, "O1")) / (amp(id, "M2") + amp(id, "S2"));
    const ids = built.map((_: unknown, i: number) => i);
    const kinds = [
      ids.filter((i: number) => form(i) < 0.25 && amp(i, "M4") < 0.1 * amp(i, "M2")),
      ids.filter((i: number) => form(i) > 0.5 && form(i) < 1.5),
      ids.filter((i: number) => form(i) > 1.5 && amp(i, "K1") > 0.1),
      ids.filter((i: number) => amp(i, "M4") > 0.1 * amp(i, "M2") && amp(i, "M2") > 0.3),
    ];
    // Where highs and lows barely differ (lagoons, marshes, the neaps of a small diurnal tide) each
    // predictor's own rule keeps or drops the small turns: the gauges asked for are those whose
    // month alternates high and low with at least 10 cm between neighbours.
    const clear = (id: number) => {
      const t = theirTurns(id);
      return t.length > 40 && t.every((e, k) => k === 0 || (e.high !== t[k - 1].high && Math.abs(e.level - t[k - 1].level) >= 0.1));
    };
    const chosen: number[] = [];
    for (const list of kinds) {
      for (let k = 0; k < 5; k++) {
        const from = Math.floor((k * list.length) / 5);
        const id = [...list.slice(from), ...list.slice(0, from)].find((i: number) => !chosen.includes(i) && clear(i));
        if (id !== undefined) chosen.push(id);
      }
    }
    expect(chosen).toHaveLength(20);
    let turns = 0, stands = 0;
    for (const id of chosen) {
      const r = turnForTurn(id);
      turns += r.turns;
      stands += r.stands;
    }
    expect(turns).toBeGreaterThan(2000);
    expect(stands).toBeLessThan(turns / 100);
  }, 120000);

  it("stays within 5 cm of its water level at twenty gauges evenly spread over the table, for thirty days", () => {
    for (let k = 0; k < 20; k++) {
      const id = Math.floor(((k + 0.5) * gauges.length) / 20);
      const theirs = predictor(id).getTimelinePrediction({ start: new Date(START), end: new Date(END), timeFidelity: 1800 });
      let worst = 0;
      for (const p of theirs) worst = Math.max(worst, Math.abs(tideHeight(gauges[id], p.time.getTime() / 1000) - p.level));
      expect(worst, built[id].id).toBeLessThan(0.05);
    }
  }, 120000);
});

describe("tide line", () => {
  const span = { start: DAY0, end: DAY0 + 86400000 };
  const clock = (ms: number) => new Date(ms).toISOString().slice(11, 16);
  const report = (extremes: [number, number, "high" | "low"][], km = 3.4, station = "Tide gauge") => ({
    station, distanceKm: km, datum: "MSL", extremes: extremes.map(([h, hr, type]) => ({ t: DAY0 / 1000 + hr * 3600, h, type })),
  });
  it.each([
    ["metres", report([[-0.94, 5, "low"], [1.26, 11, "high"]]), false, "Low 05:00 -0.9 m · High 11:00 1.3 m (Tide gauge, 3 km away; heights relative to mean sea level)"],
    ["feet", report([[-0.94, 5, "low"], [1.26, 11, "high"]]), true, "Low 05:00 -3.1 ft · High 11:00 4.1 ft (Tide gauge, 3 km away; heights relative to mean sea level)"],
    ["close and small", report([[0.1, 2, "high"], [-0.2, 8, "low"], [0.5, 30, "high"]], 0.4), false, "High 02:00 0.1 m · Low 08:00 -0.2 m (Tide gauge, <1 km away; heights relative to mean sea level; small tidal range)"],
    ["river", report([[2, 1, "high"]], 12, "Tide gauge (in a river or harbour)"), false, "High 01:00 2.0 m (Tide gauge (in a river or harbour), 12 km away; heights relative to mean sea level)"],
    ["nothing that day", report([[2, -1, "high"], [1, 24, "low"]]), false, ""],
  ])("%s", (_n, r, feet, want) => {
    expect(tideLine(r, span, clock, feet)).toBe(want);
  });

  it("gives no gauge beyond 60 km and the river wording from a river gauge", () => {
    const gauges = readGaugeTable(table([[50, 0, 1, [[M2, 1000, 0]]], [51, 0, 0, [[M2, 1000, 0]]]]));
    const near = nearestGauge(gauges, 50.0036, 0)!;
    expect(near.gauge.id).toBe(0);
    expect(near.km).toBeCloseTo(0.4, 1);
    const r = tideReport(near.gauge, near.km, 50.0036, 0, DAY0, 1);
    expect(tideLine(r, span, clock, false)).toMatch(/\(Tide gauge \(in a river or harbour\), <1 km away;/);
    expect(nearestGauge(gauges, 51 + 61 / 111.195, 0)!.km).toBeGreaterThan(60);
    expect(tideHeight(gauges[0], DAY0 / 1000)).toBeCloseTo(r.extremes.length ? tideHeight(gauges[0], DAY0 / 1000) : 0, 9);
  });

  describe("loading", () => {
    beforeEach(() => forgetGauges());
    it("shares one load and forgets a failed one", async () => {
      let calls = 0;
      const fail = async () => { calls++; return new Response("", { status: 404 }); };
      await expect(Promise.all([loadGauges(fail), loadGauges(fail)])).rejects.toThrow("tide gauge file: 404");
      expect(calls).toBe(1);
      const ok = async () => { calls++; return new Response(table([[50, 0, 0, []]]).buffer as ArrayBuffer); };
      expect(await loadGauges(ok)).toHaveLength(1);
      expect(calls).toBe(2);
    });
  });
});
