// Writes the page's tide gauge table (public/assets/gauges.mkt1, served beside the bundles) and the citation of its constants
// (src/delivery/tides/citation.ts) from the pinned tide database package. Only gauges whose
// constants may be used commercially go in: the TICON-4 gauges under CC BY 4.0, never an NC one.
import { stations } from "@neaps/tide-database";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const web = join(dirname(fileURLToPath(import.meta.url)), "..");

// The table's constituent order; the reader maps a record's index back to these names.
export const NAMES = ["2N2", "2Q1", "EP2", "J1", "K1", "K2", "L2", "LM2", "M1", "M2", "M3", "M4", "M6", "M8", "MA2", "MB2",
  "MF", "MI2", "MKS", "MM", "MN4", "MS4", "MSF", "MSQ", "MTM", "N2", "N4", "NI2", "O1", "OO1", "P1", "Q1", "R2", "S1", "S2",
  "S3", "S4", "SA", "SSA", "T2"];
const RENAMED = { LAMBDA2: "LM2", MU2: "MI2", NU2: "NI2", MSQM: "MSQ", MKS2: "MKS" };

export function acceptedGauges() {
  return stations
    .filter((s) => s.source?.name === "TICON-4" && s.license?.type === "cc-by-4.0" && s.license?.commercial_use === true)
    .sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

function yearsOf(epoch) {
  if (!epoch?.start || !epoch?.end) return 0;
  const years = (Date.parse(epoch.end) - Date.parse(epoch.start)) / (365.25 * 86400000);
  return Math.max(0, Math.min(255, Math.round(years)));
}

// The database's phases are Greenwich lags against its own arguments, which differ from the
// model's for three constituents: SA follows the Sun's mean longitude alone (the model's SA also
// takes off the solar perigee, so its phases would put the annual peak of sea level some 77 days
// early: mid-August instead of November on the Channel coast), S1 is the plain solar hour angle
// (the model's S1 adds the solar perigee and a quarter turn), and M3 is half a turn from the
// model's. Each phase is carried over once, here, so the page's heights are those the constants
// were made for. The solar perigee moves 1.7 degrees a century, so one fixed instant will do.
const EPOCH_DAYS = Date.UTC(2025, 0, 1) / 86400000 + 25567.5;
const PERIGEE_DEG = 281.220844 + 0.0000470684 * EPOCH_DAYS + 0.0000339 * (EPOCH_DAYS / 1e4) ** 2
  + 0.00000007 * (EPOCH_DAYS / 1e4) ** 3;
/** Degrees added to a database phase to refer it to the model's argument. */
export const CARRY = { SA: -PERIGEE_DEG, S1: PERIGEE_DEG - 90, M3: 180 };

export function buildTable(gauges) {
  const records = [];
  for (const s of gauges) {
    const constants = [];
    for (const c of s.harmonic_constituents) {
      const name = RENAMED[c.name] ?? c.name;
      const index = NAMES.indexOf(name);
      if (index < 0) continue;
      const mm = Math.round(c.amplitude * 1000);
      if (mm > 0xffff) throw new Error(`${s.id}: ${c.name} amplitude ${c.amplitude} m does not fit`);
      const phase = ((Math.round((c.phase + (CARRY[name] ?? 0)) * 100) % 36000) + 36000) % 36000;
      constants.push([index, mm, phase]);
    }
    constants.sort((a, b) => a[0] - b[0]);
    const rec = Buffer.alloc(11 + 5 * constants.length);
    rec.writeInt32LE(Math.round(s.latitude * 100000), 0);
    rec.writeInt32LE(Math.round(s.longitude * 100000), 4);
    rec.writeUInt8(0, 8); // the package carries no gauge type
    rec.writeUInt8(yearsOf(s.epoch), 9);
    rec.writeUInt8(constants.length, 10);
    constants.forEach(([i, a, p], k) => {
      rec.writeUInt8(i, 11 + 5 * k);
      rec.writeUInt16LE(a, 12 + 5 * k);
      rec.writeUInt16LE(p, 14 + 5 * k);
    });
    records.push(rec);
  }
  const head = Buffer.alloc(8);
  head.write("MKT1", 0, "ascii");
  head.writeUInt16LE(NAMES.length, 4);
  head.writeUInt16LE(records.length, 6);
  return Buffer.concat([head, ...records]);
}

function citationOf(gauges) {
  const texts = [...new Set(gauges.map((s) => s.attribution))];
  if (texts.length !== 1) throw new Error(`expected one attribution for the table, found ${texts.length}`);
  return texts[0];
}

function writeIfChanged(path, data) {
  let old = null;
  try { old = readFileSync(path); } catch { /* first build */ }
  if (old && Buffer.compare(old, Buffer.from(data)) === 0) return;
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, data);
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const gauges = acceptedGauges();
  const table = buildTable(gauges);
  writeIfChanged(join(web, "public", "assets", "gauges.mkt1"), table);
  const citation = citationOf(gauges);
  writeIfChanged(join(web, "src", "delivery", "tides", "citation.ts"),
    "// Written by scripts/build-tides.mjs from the tide database package; do not edit.\n" +
    `export const TIDE_CITATION = ${JSON.stringify(citation)};\n` +
    `export const TIDE_GAUGE_COUNT = ${gauges.length};\n`);
  console.log(`tide gauges: ${gauges.length}, ${table.length} bytes`);
}
