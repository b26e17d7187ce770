// Prints the satellite lists by which the page's tide model reproduces the tide database's nodal
// factors and angles, for the constituents where the database's scheme parts from the model's own
// by more than a per cent. The gauge constants were made with the database's scheme: predicted with
// another, a gauge's heights drift by centimetres over the 18.6-year node (a third of OO1 at the
// 2024 lunar standstill). Run `node scripts/fit-nodal.mjs` and copy the lines into
// src/delivery/tides/constituents.ts; the tide tests check the two agree.
import { constituents } from "@neaps/tide-predictor";
import { fileURLToPath } from "node:url";

export const FOLLOWED = ["2N2", "2Q1", "EP2", "J1", "M1", "MA2", "MB2", "MF", "MI2", "MM", "MSF", "MSQ", "MTM", "O1", "OO1",
  "P1", "Q1", "R2", "S1"];
const DATABASE_NAME = { MI2: "MU2", MSQ: "MSQM" };

/**
 * The factor f·e^(iu) as a sum of lines at whole multiples of the lunar perigee p and of N′ (the
 * database's factors follow those two alone), the main line's own weight taken as 1: satellites
 * (dp, dn, 0, phase in cycles, ratio, 0), smaller ones than 0.0002 left out.
 */
export function fitSatellites(name) {
  const c = constituents[DATABASE_NAME[name] ?? name];
  const grid = 72, top = 4;
  const samples = [];
  for (let a = 0; a < grid; a++) for (let b = 0; b < grid; b++) {
    const p = a / grid, np = b / grid;
    const { f, u } = c.correction({ N: { value: -360 * np }, p: { value: 360 * p }, pp: { value: 283 } });
    if (!Number.isFinite(f) || !Number.isFinite(u)) throw new Error(`${name}: its factor needs more than p and N′`);
    samples.push([p, np, f * Math.cos((u * Math.PI) / 180), f * Math.sin((u * Math.PI) / 180)]);
  }
  const sats = [];
  for (let dp = -top; dp <= top; dp++) for (let dn = -top; dn <= top; dn++) {
    let re = 0, im = 0;
    for (const [p, np, x, y] of samples) {
      const k = -2 * Math.PI * (dp * p + dn * np);
      re += x * Math.cos(k) - y * Math.sin(k);
      im += x * Math.sin(k) + y * Math.cos(k);
    }
    re /= samples.length;
    im /= samples.length;
    if (dp === 0 && dn === 0) re -= 1;
    const ratio = Math.round(Math.hypot(re, im) * 10000) / 10000;
    if (ratio < 0.0002) continue;
    const phase = (Math.round((Math.atan2(im, re) / (2 * Math.PI)) * 10000) / 10000 + 1) % 1;
    sats.push([dp, dn, 0, phase === 1 ? 0 : phase, ratio, 0]);
  }
  return sats;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  for (const name of FOLLOWED) console.log(`${name}: ${JSON.stringify(fitSatellites(name)).replace(/,/g, ", ")}`);
}
