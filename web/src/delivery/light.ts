import { clockText, localDaySpan, zoneShortName } from "./zone";

// Low-accuracy Sun and Moon: a minute or two on rise and set is all a shoot plan needs, and the
// whole year runs in milliseconds without an ephemeris file.

const RAD = Math.PI / 180;
const sin = (d: number) => Math.sin(d * RAD);
const cos = (d: number) => Math.cos(d * RAD);
const norm360 = (d: number) => ((d % 360) + 360) % 360;

const julian = (ms: number) => ms / 86400000 + 2440587.5;

interface Sky { ra: number; dec: number; lon: number; dist: number }

/** Apparent Sun: ecliptic longitude, RA and declination (degrees), distance in AU. */
export function sunAt(ms: number): Sky {
  const jd = julian(ms);
  const T = (jd - 2451545) / 36525;
  const L0 = 280.46646 + 36000.76983 * T + 0.0003032 * T * T;
  const M = 357.52911 + 35999.05029 * T - 0.0001537 * T * T;
  const C = (1.914602 - T * (0.004817 + 0.000014 * T)) * sin(M) + (0.019993 - 0.000101 * T) * sin(2 * M) + 0.000289 * sin(3 * M);
  const trueLon = L0 + C;
  const nu = M + C;
  const omega = 125.04 - 1934.136 * T;
  const lon = trueLon - 0.00569 - 0.00478 * sin(omega);
  const e = 0.016708634 - T * (0.000042037 + 0.0000001267 * T);
  const dist = (1.000001018 * (1 - e * e)) / (1 + e * cos(nu));
  const eps = 23 + (26 + (21.448 - T * (46.815 + T * (0.00059 - 0.001813 * T))) / 60) / 60 + 0.00256 * cos(omega);
  const ra = Math.atan2(cos(eps) * sin(lon), cos(lon)) / RAD;
  const dec = Math.asin(sin(eps) * sin(lon)) / RAD;
  return { ra, dec, lon: norm360(lon), dist };
}

/** Moon from its mean orbit with the largest perturbations: RA, declination, ecliptic longitude and latitude (degrees), distance in Earth radii. */
export function moonAt(ms: number): Sky & { lat: number } {
  const d = julian(ms) - 2451543.5;
  const N = 125.1228 - 0.0529538083 * d;
  const inc = 5.1454;
  const w = 318.0634 + 0.1643573223 * d;
  const a = 60.2666;
  const e = 0.0549;
  const M = norm360(115.3654 + 13.0649929509 * d);
  const Mr = M * RAD;
  let E = Mr + e * Math.sin(Mr) * (1 + e * Math.cos(Mr));
  for (let k = 0; k < 6; k++) {
    const step = (E - e * Math.sin(E) - Mr) / (1 - e * Math.cos(E));
    E -= step;
    if (Math.abs(step) < 1e-7) break;
  }
  const xv = a * (Math.cos(E) - e);
  const yv = a * Math.sqrt(1 - e * e) * Math.sin(E);
  const v = Math.atan2(yv, xv) / RAD;
  let r = Math.hypot(xv, yv);
  const xh = r * (cos(N) * cos(v + w) - sin(N) * sin(v + w) * cos(inc));
  const yh = r * (sin(N) * cos(v + w) + cos(N) * sin(v + w) * cos(inc));
  const zh = r * sin(v + w) * sin(inc);
  let lon = Math.atan2(yh, xh) / RAD;
  let lat = Math.atan2(zh, Math.hypot(xh, yh)) / RAD;
  const Ms = 356.047 + 0.9856002585 * d;
  const ws = 282.9404 + 0.0000470935 * d;
  const L = M + w + N;
  const D = L - (Ms + ws);
  const F = L - N;
  lon += -1.274 * sin(M - 2 * D) + 0.658 * sin(2 * D) - 0.186 * sin(Ms) - 0.059 * sin(2 * M - 2 * D)
    - 0.057 * sin(M - 2 * D + Ms) + 0.053 * sin(M + 2 * D) + 0.046 * sin(2 * D - Ms) + 0.041 * sin(M - Ms)
    - 0.035 * sin(D) - 0.031 * sin(M + Ms) - 0.015 * sin(2 * F - 2 * D) + 0.011 * sin(M - 4 * D);
  lat += -0.173 * sin(F - 2 * D) - 0.055 * sin(M - F - 2 * D) - 0.046 * sin(M + F - 2 * D) + 0.033 * sin(F + 2 * D) + 0.017 * sin(2 * M + F);
  r += -0.58 * cos(M - 2 * D) - 0.46 * cos(2 * D);
  const ecl = 23.4393 - 0.0000003563 * d;
  const xe = cos(lat) * cos(lon);
  const ye = cos(lat) * sin(lon);
  const ze = sin(lat);
  const yq = ye * cos(ecl) - ze * sin(ecl);
  const zq = ye * sin(ecl) + ze * cos(ecl);
  return { ra: Math.atan2(yq, xe) / RAD, dec: Math.atan2(zq, Math.hypot(xe, yq)) / RAD, lon: norm360(lon), lat, dist: r };
}

function siderealDeg(ms: number): number {
  const jd = julian(ms);
  const T = (jd - 2451545) / 36525;
  return 280.46061837 + 360.98564736629 * (jd - 2451545) + 0.000387933 * T * T - (T * T * T) / 38710000;
}

/** Elevation and azimuth (from north through east) of a body at RA/declination, for an observer. */
export function horizon(ms: number, ra: number, dec: number, lat: number, lon: number): { elevation: number; azimuth: number } {
  const H = siderealDeg(ms) + lon - ra;
  const elevation = Math.asin(sin(lat) * sin(dec) + cos(lat) * cos(dec) * cos(H)) / RAD;
  const azimuth = norm360(Math.atan2(-cos(dec) * sin(H), sin(dec) * cos(lat) - cos(dec) * cos(H) * sin(lat)) / RAD);
  return { elevation, azimuth };
}

const sunElevation = (lat: number, lon: number) => (ms: number) => {
  const s = sunAt(ms);
  return horizon(ms, s.ra, s.dec, lat, lon).elevation;
};

const moonElevation = (lat: number, lon: number) => (ms: number) => {
  const m = moonAt(ms);
  const el = horizon(ms, m.ra, m.dec, lat, lon).elevation;
  return el - (Math.asin(1 / m.dist) / RAD) * cos(el);
};

export interface Crossing { t: number; up: boolean }

/** Times where f crosses target within [start, end], sampled every step and bisected to half a second. */
export function crossings(f: (ms: number) => number, target: number, start: number, end: number, step: number): Crossing[] {
  const out: Crossing[] = [];
  let t0 = start;
  let v0 = f(t0) - target;
  while (t0 < end) {
    const t1 = Math.min(t0 + step, end);
    const v1 = f(t1) - target;
    if ((v0 < 0) !== (v1 < 0)) {
      let lo = t0, hi = t1, vlo = v0;
      for (let k = 0; k < 30 && hi - lo > 500; k++) {
        const mid = (lo + hi) / 2;
        const vm = f(mid) - target;
        if ((vm < 0) === (vlo < 0)) { lo = mid; vlo = vm; } else hi = mid;
      }
      out.push({ t: (lo + hi) / 2, up: v0 < 0 });
    }
    t0 = t1;
    v0 = v1;
  }
  return out;
}

function highest(f: (ms: number) => number, start: number, end: number): number {
  const step = 600_000;
  let best = start, bestV = f(start);
  for (let t = start + step; t <= end; t += step) {
    const v = f(t);
    if (v > bestV) { best = t; bestV = v; }
  }
  let lo = Math.max(start, best - step), hi = Math.min(end, best + step);
  for (let k = 0; k < 40; k++) {
    const a = lo + (hi - lo) / 3, b = hi - (hi - lo) / 3;
    if (f(a) < f(b)) lo = a; else hi = b;
  }
  return Math.max(bestV, f((lo + hi) / 2));
}

const PHASES = ["New moon", "Waxing crescent", "First quarter", "Waxing gibbous", "Full moon", "Waning gibbous", "Last quarter", "Waning crescent"];
const POINTS = ["N", "NNE", "NE", "ENE", "E", "ESE", "SE", "SSE", "S", "SSW", "SW", "WSW", "W", "WNW", "NW", "NNW"];

export function compassPoint(azimuth: number): string {
  return POINTS[((Math.round(azimuth / 22.5) % 16) + 16) % 16];
}

export interface DayLight {
  start: number;
  end: number;
  sunrise?: { t: number; azimuth: number };
  sunset?: { t: number; azimuth: number };
  sun: "rises" | "up all day" | "doesn't rise";
  golden: { from: number; to: number }[];
  moonrise?: number;
  moonset?: number;
  illumination: number;
  phase: string;
  zoneName: string;
}

const SUN_ALTITUDE = -0.8333;

/** Sun and Moon over one local day (midnight to midnight in the zone) at a position. */
export function dayLight(day: string, lat: number, lon: number, zone: string): DayLight {
  const { start, end } = localDaySpan(day, zone);
  const sunEl = sunElevation(lat, lon);
  const azimuthAt = (t: number) => { const s = sunAt(t); return horizon(t, s.ra, s.dec, lat, lon).azimuth; };
  const sunX = crossings(sunEl, SUN_ALTITUDE, start, end, 600_000);
  const rise = sunX.find((c) => c.up);
  const set = [...sunX].reverse().find((c) => !c.up);
  let sun: DayLight["sun"] = "rises";
  if (sunX.length === 0) sun = highest(sunEl, start, end) > SUN_ALTITUDE ? "up all day" : "doesn't rise";

  // Golden hour: every boundary of the band, then each piece between boundaries is in or out.
  const edges = [...crossings(sunEl, -4, start, end, 600_000), ...crossings(sunEl, 6, start, end, 600_000)]
    .map((c) => c.t).sort((a, b) => a - b);
  const cuts = [start, ...edges, end];
  const golden: { from: number; to: number }[] = [];
  for (let k = 0; k + 1 < cuts.length; k++) {
    if (cuts[k + 1] - cuts[k] <= 0) continue;
    const el = sunEl((cuts[k] + cuts[k + 1]) / 2);
    if (el < -4 || el > 6) continue;
    const last = golden[golden.length - 1];
    if (last && cuts[k] - last.to < 1000) last.to = cuts[k + 1];
    else golden.push({ from: cuts[k], to: cuts[k + 1] });
  }

  const noon = (start + end) / 2;
  const moonNoon = moonAt(noon);
  const moonTarget = -0.5667 - 0.2725 * (Math.asin(1 / moonNoon.dist) / RAD);
  const moonX = crossings(moonElevation(lat, lon), moonTarget, start, end, 900_000);
  const sunNoon = sunAt(noon);
  const elong = norm360(moonNoon.lon - sunNoon.lon);
  const sunR = sunNoon.dist * 23454.8;
  const psi = Math.acos(cos(moonNoon.lat) * cos(moonNoon.lon - sunNoon.lon));
  const phaseAngle = Math.atan2(sunR * Math.sin(psi), moonNoon.dist - sunR * Math.cos(psi));
  return {
    start, end,
    sunrise: rise && { t: rise.t, azimuth: azimuthAt(rise.t) },
    sunset: set && { t: set.t, azimuth: azimuthAt(set.t) },
    sun, golden,
    moonrise: moonX.find((c) => c.up)?.t,
    moonset: moonX.find((c) => !c.up)?.t,
    illumination: (1 + Math.cos(phaseAngle)) / 2,
    phase: PHASES[Math.round((8 * elong) / 360) % 8],
    zoneName: zoneShortName(noon, zone),
  };
}

/** One line of light for a shooting day: sun, golden hour and moon in the zone's local time. */
export function lightLine(day: string, lat: number, lon: number, zone: string): string {
  const l = dayLight(day, lat, lon, zone);
  const hm = (t: number | undefined) => (t === undefined ? "–" : clockText(t, zone));
  const parts: string[] = [];
  if (l.sun === "up all day") parts.push("Sun up all day");
  else if (l.sun === "doesn't rise") parts.push("Sun doesn't rise");
  else {
    const at = (x: { t: number; azimuth: number } | undefined) =>
      x ? `${hm(x.t)} (${Math.round(x.azimuth) % 360}° ${compassPoint(x.azimuth)})` : "–";
    parts.push(`Sunrise ${at(l.sunrise)}`, `Sunset ${at(l.sunset)}`);
  }
  if (l.golden.length > 0) parts.push(`Golden hour ${l.golden.map((g) => `${hm(g.from)}–${hm(g.to)}`).join(", ")}`);
  let moon = `Moon: ${l.phase}, ${Math.round(l.illumination * 100)}% lit`;
  if (l.moonrise !== undefined) moon += `, rises ${hm(l.moonrise)}`;
  if (l.moonset !== undefined) moon += `, sets ${hm(l.moonset)}`;
  parts.push(moon);
  return `${parts.join(" · ")} (${l.zoneName})`;
}
