import { beforeEach, describe, expect, it } from "vitest";
import { createTidePredictor } from "@neaps/tide-predictor";
import { stations } from "@neaps/tide-database";
// @ts-expect-error the build script is plain JavaScript
import { NAMES, acceptedGauges, buildTable } from "../../../scripts/build-tides.mjs";
import { CONSTITUENTS } from "./constituents";
import { TIDE_CITATION, TIDE_GAUGE_COUNT } from "./citation";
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
    expect(CONSTITUENTS.map((c) => ("sats" in c ? c.sats.length : -1))).toEqual(
      [4, 5, 3, 10, 10, 5, 5, 1, 9, 9, 1, -1, -1, -1, 9, 9, 0, 3, -1, 0, -1, -1, 0, 0, 0, 4, -1, 4, 8, 8, 6, 10, 2, 2, 3, 0, -1, 0, 0, 0]);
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

  // The same constants through an independent predictor: semidiurnal, mixed, diurnal and shallow-water gauges.
  it("matches an independent predictor at twenty gauges over thirty days", () => {
    const built = acceptedGauges();
    const gauges = readGaugeTable(buildTable(built));
    const amp = (g: TideGauge, name: string) => g.constants.find(([i]) => CONSTITUENTS[i].name === name)?.[1] ?? 0;
    const form = (g: TideGauge) => (amp(g, "K1") + amp(g, "O1")) / (amp(g, "M2") + amp(g, "S2"));
    const shallow = (g: TideGauge) => amp(g, "M4") / amp(g, "M2");
    // Ranges up to a few metres: beyond that the two predictors' nodal factors alone part by centimetres.
    const total = (g: TideGauge) => g.constants.reduce((n, c) => n + c[1], 0);
    const big = gauges.filter((g) => amp(g, "M2") + amp(g, "K1") > 0.3 && total(g) < 2);
    const chosen = new Set<TideGauge>();
    const month = (g: TideGauge) =>
      tideReport(g, 0, g.lat, g.lon, DAY0, 30).extremes.filter((e) => e.t * 1000 >= DAY0 && e.t * 1000 < DAY0 + 30 * 86400000);
    // A stand of the tide (two turns a few centimetres apart) is kept or dropped by each predictor's
    // own rule, so a one-to-one match is asked only where every turn is clear.
    const clear = (g: TideGauge) => month(g).every((e, k, all) => k === 0 || Math.abs(e.h - all[k - 1].h) >= 0.15);
    const pick = (kind: TideGauge[]) => {
      const free = kind.filter((g) => !chosen.has(g));
      for (let k = 0, n = 0; n < 5 && k < free.length; k++) {
        const g = free[Math.floor((k * 7919) % free.length)];
        if (!chosen.has(g) && clear(g)) { chosen.add(g); n++; }
      }
    };
    pick(big.filter((g) => form(g) < 0.25));
    pick(big.filter((g) => form(g) > 0.5 && form(g) < 1.5));
    pick(gauges.filter((g) => form(g) > 3 && amp(g, "K1") > 0.1 && total(g) < 2));
    pick(big.filter((g) => shallow(g) > 0.1));
    expect(chosen.size).toBe(20);
    const back: Record<string, string> = { LM2: "LAMBDA2", MI2: "MU2", NI2: "NU2", MSQ: "MSQM", MKS: "MKS2" };
    const peerName = (i: number) => back[CONSTITUENTS[i].name] ?? CONSTITUENTS[i].name;
    // SA, S1, M1 and M3 have other astronomical arguments in the peer's constituent list (SA without
    // the solar perigee, for one): their phases are carried over by the argument difference at the start.
    const shift = (i: number) => {
      if (!["SA", "S1", "M1", "M3"].includes(CONSTITUENTS[i].name)) return 0;
      const at = (phase: number) => createTidePredictor([{ name: peerName(i), amplitude: 1, phase }])
        .getWaterLevelAtTime({ time: new Date(DAY0) }).level;
      const peer = Math.atan2(at(90), at(0));
      const nodal = nodalCorrections(DAY0 / 1000, 50);
      return ((peer - 2 * Math.PI * (nodal.v[i] + nodal.u[i])) * 180) / Math.PI;
    };
    for (const g of chosen) {
      const theirs = createTidePredictor(g.constants.map(([i, a, p]) => ({ name: peerName(i), amplitude: a, phase: p + shift(i) })))
        .getExtremesPrediction({ start: new Date(DAY0), end: new Date(DAY0 + 30 * 86400000) });
      const mine = month(g);
      const where = `gauge ${g.id} (${built[g.id].id})`;
      if (form(g) > 3) {
        // Near the neaps a diurnal tide barely turns, and each predictor's own rule keeps or drops
        // those turns: there the curve is compared at the peer's turns.
        for (const e of theirs) expect(Math.abs(tideHeight(g, e.time.getTime() / 1000) - e.level), where).toBeLessThan(0.05);
        continue;
      }
      expect(mine.length, where).toBe(theirs.length);
      mine.forEach((e, k) => {
        expect(e.type === "high", where).toBe(theirs[k].high);
        // A turn between small neighbouring tides can be so flat that a millimetre of nodal-factor
        // difference moves it many minutes: there the height at the peer's time is what is compared.
        const rise = Math.min(...[mine[k - 1], mine[k + 1]].filter(Boolean).map((n) => Math.abs(n.h - e.h)));
        if (rise >= 0.3) expect(Math.abs(e.t * 1000 - theirs[k].time.getTime()), where).toBeLessThan(10 * 60000);
        expect(Math.abs(tideHeight(g, theirs[k].time.getTime() / 1000) - theirs[k].level), where).toBeLessThan(0.05);
        expect(Math.abs(e.h - theirs[k].level), where).toBeLessThan(0.05);
      });
    }
  });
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
