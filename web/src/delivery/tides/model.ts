import { distanceM } from "../readers/travel";
import { CONSTITUENTS } from "./constituents";
import { TIDE_CITATION } from "./citation";

export interface TideGauge {
  id: number;
  lat: number;
  lon: number;
  river: boolean;
  years: number;
  /** (constituent index, amplitude in metres, Greenwich phase lag in degrees) */
  constants: [number, number, number][];
}

export interface TideExtreme { t: number; h: number; type: "high" | "low" }

export interface TideReport {
  coastal: true;
  lat: number;
  lon: number;
  station: string;
  distanceKm: number;
  datum: string;
  timezone: null;
  copyright: string;
  extremes: TideExtreme[];
}

/** Reads the little-endian gauge table; refuses anything that does not end exactly with its last record. */
export function readGaugeTable(bytes: ArrayBuffer | Uint8Array): TideGauge[] {
  const u8 = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const view = new DataView(u8.buffer, u8.byteOffset, u8.byteLength);
  if (u8.length < 8 || String.fromCharCode(u8[0], u8[1], u8[2], u8[3]) !== "MKT1") throw new Error("not a tide gauge file");
  const count = view.getUint16(6, true);
  const gauges: TideGauge[] = [];
  let at = 8;
  for (let id = 0; id < count; id++) {
    if (at + 11 > u8.length) throw new Error("tide gauge file ends inside a gauge");
    const n = u8[at + 10];
    if (at + 11 + 5 * n > u8.length) throw new Error("tide gauge file ends inside a gauge");
    const constants: [number, number, number][] = [];
    for (let k = 0; k < n; k++) {
      const c = at + 11 + 5 * k;
      const index = u8[c];
      if (index >= CONSTITUENTS.length) throw new Error(`tide gauge file names an unknown constituent (${index})`);
      constants.push([index, view.getUint16(c + 1, true) / 1000, view.getUint16(c + 3, true) / 100]);
    }
    gauges.push({
      id, lat: view.getInt32(at, true) / 100000, lon: view.getInt32(at + 4, true) / 100000,
      river: u8[at + 8] === 1, years: u8[at + 9], constants,
    });
    at += 11 + 5 * n;
  }
  if (at !== u8.length) throw new Error("tide gauge file has trailing bytes");
  return gauges;
}

export interface Arguments { tau: number; s: number; h: number; p: number; np: number; pp: number }

const poly = (c: number[], d: number, D: number) => ((c[0] + c[1] * d + c[2] * D * D + c[3] * D * D * D) / 360) % 1;

/** Mean longitudes in cycles at t (seconds since 1970 UTC). */
export function astronomicalArguments(t: number): Arguments {
  const d = t / 86400 + 25567.5;
  const D = d / 10000;
  const s = poly([270.434164, 13.1763965268, -0.000085, 0.000000039], d, D);
  const h = poly([279.696678, 0.9856473354, 0.00002267, 0], d, D);
  const p = poly([334.329556, 0.1114040803, -0.0007739, -0.00000026], d, D);
  const np = poly([-259.183275, 0.0529539222, -0.0001557, -0.00000005], d, D);
  const pp = poly([281.220844, 0.0000470684, 0.0000339, 0.00000007], d, D);
  const dayPart = t / 86400 - Math.floor(t / 86400);
  return { tau: dayPart + h - s, s, h, p, np, pp };
}

const INDEX = new Map(CONSTITUENTS.map((c, i) => [c.name, i]));
const SHALLOW = CONSTITUENTS.map((c) => ("shallow" in c ? c.shallow.map(([name, times]) => [INDEX.get(name)!, times] as const) : null));

export interface Nodal { f: Float64Array; u: Float64Array; v: Float64Array }

/** Amplitude factor f, nodal angle u and equilibrium argument V (cycles) of every constituent at t. */
export function nodalCorrections(t: number, latitude: number, out?: Nodal): Nodal {
  const n = CONSTITUENTS.length;
  const res = out ?? { f: new Float64Array(n), u: new Float64Array(n), v: new Float64Array(n) };
  const a = astronomicalArguments(t);
  const args = [a.tau, a.s, a.h, a.p, a.np, a.pp];
  const sign = latitude < 0 ? -1 : 1;
  const sigma = Math.sin((sign * Math.max(Math.abs(latitude), 5) * Math.PI) / 180);
  const kind1 = (0.36309 * (1 - 5 * sigma * sigma)) / sigma;
  const kind2 = 2.59808 * sigma;
  for (let i = 0; i < n; i++) {
    const c = CONSTITUENTS[i];
    if (!("doodson" in c)) continue;
    let F = 1, G = 0;
    for (const [dp, dn, dpp, ph, ratio, kind] of c.sats) {
      const k = 2 * Math.PI * (dp * a.p + dn * a.np + dpp * a.pp + ph);
      const r = ratio * (kind === 1 ? kind1 : kind === 2 ? kind2 : 1);
      F += r * Math.cos(k);
      G += r * Math.sin(k);
    }
    res.f[i] = Math.sqrt(F * F + G * G);
    res.u[i] = Math.atan2(G, F) / (2 * Math.PI);
    let v = c.semi;
    for (let j = 0; j < 6; j++) v += c.doodson[j] * args[j];
    res.v[i] = v % 1;
  }
  for (let i = 0; i < n; i++) {
    const parents = SHALLOW[i];
    if (!parents) continue;
    let f = 1, u = 0, v = 0;
    for (const [p, times] of parents) {
      f *= res.f[p] ** Math.abs(times);
      u += times * res.u[p];
      v += times * res.v[p];
    }
    res.f[i] = f;
    res.u[i] = u;
    res.v[i] = v;
  }
  return res;
}

/** Only the equilibrium arguments V (cycles) of every constituent at t, into v. */
function equilibrium(t: number, v: Float64Array): void {
  const a = astronomicalArguments(t);
  const args = [a.tau, a.s, a.h, a.p, a.np, a.pp];
  for (let i = 0; i < CONSTITUENTS.length; i++) {
    const c = CONSTITUENTS[i];
    if (!("doodson" in c)) continue;
    let x = c.semi;
    for (let j = 0; j < 6; j++) x += c.doodson[j] * args[j];
    v[i] = x % 1;
  }
  for (let i = 0; i < CONSTITUENTS.length; i++) {
    const parents = SHALLOW[i];
    if (!parents) continue;
    let x = 0;
    for (const [p, times] of parents) x += times * v[p];
    v[i] = x;
  }
}

function heightWith(gauge: TideGauge, nodal: Nodal): number {
  let h = 0;
  for (const [i, amp, phase] of gauge.constants) {
    h += amp * nodal.f[i] * Math.cos(2 * Math.PI * (nodal.v[i] + nodal.u[i]) - (phase * Math.PI) / 180);
  }
  return h;
}

/** Height in metres relative to mean sea level at t (seconds since 1970 UTC). */
export function tideHeight(gauge: TideGauge, t: number): number {
  return heightWith(gauge, nodalCorrections(t, gauge.lat));
}

/** The nearest gauge and its distance; the first one wins a tie. */
export function nearestGauge(gauges: TideGauge[], lat: number, lon: number): { gauge: TideGauge; km: number } | null {
  let best: { gauge: TideGauge; km: number } | null = null;
  for (const gauge of gauges) {
    const km = distanceM({ lat, lon }, gauge) / 1000;
    if (!best || km < best.km) best = { gauge, km };
  }
  return best;
}

const STEP = 360;
const NODAL_STEP = 6 * 3600;
// Mean rates of (τ, s, h, p, N′, p′) in cycles per second: enough to tell how many whole turns a
// constituent makes between two knots.
const ARG_RATES = [1 / 86400 + (0.9856473354 - 13.1763965268) / 360 / 86400, 13.1763965268 / 360 / 86400, 0.9856473354 / 360 / 86400,
  0.1114040803 / 360 / 86400, 0.0529539222 / 360 / 86400, 0.0000470684 / 360 / 86400];
const RATE_GUESS = CONSTITUENTS.map(function rateOf(c): number {
  if ("doodson" in c) return c.doodson.reduce((n, d, j) => n + d * ARG_RATES[j], 0);
  return c.shallow.reduce((n, [name, times]) => n + times * rateOf(CONSTITUENTS[INDEX.get(name)!]), 0);
});

/** Highs and lows over days from startMs, found on 6-minute samples and refined on a parabola. */
export function tideReport(gauge: TideGauge, km: number, lat: number, lon: number, startMs: number, days: number): TideReport {
  const t0 = Math.floor(startMs / 1000) - 3600;
  const t1 = Math.floor(startMs / 1000) + days * 86400 + 3600;
  const count = Math.floor((t1 - t0) / STEP) + 1;
  const heights = new Float64Array(count);
  // The nodal factors and angles follow the lunar node, perigee and solar perigee, which move
  // about 0.03 degrees in six hours: recomputed that often they differ from a per-sample
  // computation by far less than a millimetre, and 30 days took a fifth of the time.
  // Within those six hours each constituent's argument grows at its own steady rate, so the
  // phases are carried forward by that rate instead of from the astronomical arguments.
  const n = CONSTITUENTS.length;
  const nodal = nodalCorrections(t0, gauge.lat);
  const next = new Float64Array(n);
  const terms = gauge.constants.map(([i, amp, phase]) => ({ i, amp, phase: (phase * Math.PI) / 180 }));
  const m = terms.length;
  const scale = new Float64Array(m), c = new Float64Array(m), sn = new Float64Array(m);
  const stepC = new Float64Array(m), stepS = new Float64Array(m);
  let knot = -Infinity;
  for (let k = 0; k < count; k++) {
    const t = t0 + k * STEP;
    if (!(t - knot < NODAL_STEP)) {
      knot = t;
      nodalCorrections(t, gauge.lat, nodal);
      equilibrium(t + NODAL_STEP, next);
      terms.forEach(({ i, amp, phase }, j) => {
        const base = 2 * Math.PI * (nodal.v[i] + nodal.u[i]) - phase;
        let dv = next[i] - nodal.v[i];
        dv -= Math.round(dv - RATE_GUESS[i] * NODAL_STEP);
        const turn = (2 * Math.PI * dv * STEP) / NODAL_STEP;
        scale[j] = amp * nodal.f[i];
        c[j] = Math.cos(base);
        sn[j] = Math.sin(base);
        stepC[j] = Math.cos(turn);
        stepS[j] = Math.sin(turn);
      });
    }
    // Each term turned on by one sample's angle: no trigonometry between knots (a third of the time).
    let h = 0;
    for (let j = 0; j < m; j++) {
      h += scale[j] * c[j];
      const cj = c[j];
      c[j] = cj * stepC[j] - sn[j] * stepS[j];
      sn[j] = sn[j] * stepC[j] + cj * stepS[j];
    }
    heights[k] = h;
  }
  const extremes: TideExtreme[] = [];
  for (let k = 1; k + 1 < count; k++) {
    const a = heights[k - 1], b = heights[k], c = heights[k + 1];
    const high = b > a && b >= c;
    const low = b < a && b <= c;
    if (!high && !low) continue;
    const q = a - 2 * b + c;
    const o = q === 0 ? 0 : (0.5 * (a - c)) / q;
    const t = t0 + k * STEP + STEP * o;
    const h = b - 0.25 * (a - c) * o;
    const last = extremes[extremes.length - 1];
    if (last && Math.abs(h - last.h) < 0.03 && t - last.t < 3 * 3600) continue;
    extremes.push({ t, h: Math.round(h * 100) / 100, type: high ? "high" : "low" });
  }
  return {
    coastal: true, lat, lon,
    station: gauge.river ? "Tide gauge (in a river or harbour)" : "Tide gauge",
    distanceKm: Math.round(km * 10) / 10,
    datum: "MSL", timezone: null, copyright: TIDE_CITATION, extremes,
  };
}

const DATUMS: Record<string, string> = {
  CD: "above chart datum", LAT: "above chart datum", MLLW: "above mean lower low water", MSL: "relative to mean sea level",
};

/** "High 06:12 1.3 m · Low 12:30 -0.9 m (Tide gauge, 3 km away; heights relative to mean sea level)" for one local day. */
export function tideLine(
  report: Pick<TideReport, "station" | "distanceKm" | "datum" | "extremes">,
  span: { start: number; end: number }, clock: (ms: number) => string, feet: boolean,
): string {
  const shown = report.extremes.filter((e) => span.start <= e.t * 1000 && e.t * 1000 < span.end).sort((a, b) => a.t - b.t);
  if (shown.length === 0) return "";
  const one = (x: number) => (Math.abs(x) < 0.05 ? "0.0" : x.toFixed(1));
  const height = (h: number) => (feet ? `${one(h * 3.28084)} ft` : `${one(h)} m`);
  const items = shown.map((e) => `${e.type === "high" ? "High" : "Low"} ${clock(e.t * 1000)} ${height(e.h)}`);
  const source = report.station
    ? `${report.station}, ${report.distanceKm < 1 ? "<1" : Math.round(report.distanceKm)} km away`
    : "model estimate, no tide station nearby";
  const datum = DATUMS[report.datum] ?? `above ${report.datum}`;
  const hs = shown.map((e) => e.h);
  const small = shown.length >= 2 && Math.max(...hs) - Math.min(...hs) < 0.5 ? "; small tidal range" : "";
  return `${items.join(" · ")} (${source}; heights ${datum}${small})`;
}

// One load per page: concurrent days share it, and a failed one is forgotten so the next report retries.
let loading: Promise<TideGauge[]> | null = null;

export function loadGauges(fetcher: (url: string) => Promise<Response> = (u) => fetch(u)): Promise<TideGauge[]> {
  if (!loading) {
    loading = (async () => {
      const res = await fetcher("./assets/gauges.mkt1");
      if (!res.ok) throw new Error(`tide gauge file: ${res.status}`);
      return readGaugeTable(await res.arrayBuffer());
    })();
    loading.catch(() => { loading = null; });
  }
  return loading;
}

/** Forgets a loaded table (tests). */
export function forgetGauges(): void {
  loading = null;
}
