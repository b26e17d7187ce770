// Writes the page's emergency numbers table (src/areas/packs/emergencyTable.ts) from the pinned
// phone number library's short-number data, so the numbers a crew is told to trust come from a
// list its makers keep for every region rather than from memory. The lines we name ourselves stay
// as they are, with their sources; every other number the library calls an emergency number
// joins them as "Emergency". Rerunning this gives the committed file byte for byte.
import phoneNumbers from "google-libphonenumber";
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const web = join(dirname(fileURLToPath(import.meta.url)), "..");
export const TABLE_FILE = join(web, "src", "areas", "packs", "emergencyTable.ts");

// The library's version and the day it was published: the date every entry says it was checked.
// Moving to a newer version means changing both (npm view google-libphonenumber time).
export const LIBRARY = { name: "google-libphonenumber", version: "3.2.48", published: "2026-10-26" };
const SOURCE = `${LIBRARY.name} ${LIBRARY.version} (short-number emergency numbers)`;

// Every ISO 3166-1 two-letter code, and those no crew gets a pack for: uninhabited, or without
// emergency services of their own apart from their neighbour's.
const ISO_CODES = `AD AE AF AG AI AL AM AO AQ AR AS AT AU AW AX AZ BA BB BD BE BF BG BH BI BJ BL BM BN BO BQ BR BS BT BV BW BY BZ
  CA CC CD CF CG CH CI CK CL CM CN CO CR CU CV CW CX CY CZ DE DJ DK DM DO DZ EC EE EG EH ER ES ET FI FJ FK FM FO FR
  GA GB GD GE GF GG GH GI GL GM GN GP GQ GR GS GT GU GW GY HK HM HN HR HT HU ID IE IL IM IN IO IQ IR IS IT JE JM JO JP
  KE KG KH KI KM KN KP KR KW KY KZ LA LB LC LI LK LR LS LT LU LV LY MA MC MD ME MF MG MH MK ML MM MN MO MP MQ MR MS MT
  MU MV MW MX MY MZ NA NC NE NF NG NI NL NO NP NR NU NZ OM PA PE PF PG PH PK PL PM PN PR PS PT PW PY QA RE RO RS RU RW
  SA SB SC SD SE SG SH SI SJ SK SL SM SN SO SR SS ST SV SX SY SZ TC TD TF TG TH TJ TK TL TM TN TO TR TT TV TW TZ UA UG
  UM US UY UZ VA VC VE VG VI VN VU WF WS YE YT ZA ZM ZW`.split(/\s+/);
const LEFT_OUT = new Set(["AQ", "BQ", "BV", "CC", "CX", "GF", "GI", "GP", "HM", "IO", "MQ", "RE", "SJ", "TK", "UM", "YT"]);

/** Countries that stand first in the table, where most crews work; the rest follow alphabetically. */
export const LEADING = ["KE", "TZ", "UG", "RW", "ZA", "BW", "NA", "ZM", "ZW", "MZ", "ET", "MG"];

/** The table's keys in its order: the leading countries, then every other code (Kosovo's XK too) alphabetically. */
export function tableKeys() {
  const rest = [...ISO_CODES.filter((c) => !LEFT_OUT.has(c) && !LEADING.includes(c)), "XK"].sort();
  return [...LEADING, ...rest];
}

// The library has no numbering plan for these: South Georgia shares the Falklands' code,
// Pitcairn is reached through New Zealand's, the French Southern Lands through Réunion's.
const DIAL_CODES_ELSEWHERE = { GS: "500", PN: "64", TF: "262" };

const listing = (dialCode, numbers) => ({ dialCode, numbers });
const one = (name, numbers, source) => ({ name, numbers, source });

// 112 is the single emergency number every EU and EEA state must answer, by European law.
const EU = "the European emergency number 112";
const eu112 = (dialCode, extra = []) =>
  listing(dialCode, [one("Emergency (police, ambulance, fire)", ["112"], EU), ...extra]);
// 911 is the United States' emergency number, in its territories as in the states.
const US911 = "911, the US emergency number";
const us911 = () => listing("1", [one("Emergency (police, ambulance, fire)", ["911"], US911)]);

// The lines we name ourselves, with where each comes from. A number here the library doesn't
// carry (the Kenya Red Cross, NHS 111, Japan's coast guard) stays: it is a number crews call.
const NAMED = {
  KE: listing("254", [
    one("Emergency (police, ambulance, fire)", ["999"], "Kenya National Police Service"),
    one("Emergency (alternative)", ["112"], "Kenya National Police Service"),
    one("Kenya Red Cross", ["1199"], "Kenya Red Cross Society"),
  ]),
  ZA: listing("27", [
    one("Police", ["10111"], "South African Police Service"),
    one("Ambulance", ["10177"], "South African emergency medical services"),
    one("Emergency from a mobile", ["112"], "South African network operators"),
  ]),
  // EU member states.
  AT: eu112("43"), BE: eu112("32"), BG: eu112("359"), HR: eu112("385"), CY: eu112("357"), CZ: eu112("420"),
  DK: eu112("45"), EE: eu112("372"), FI: eu112("358"), FR: eu112("33"),
  DE: eu112("49", [one("Fire and ambulance", ["112"], EU), one("Police", ["110"], "German police")]),
  GR: eu112("30"), HU: eu112("36"), IT: eu112("39"), LV: eu112("371"), LT: eu112("370"), LU: eu112("352"),
  MT: eu112("356"), NL: eu112("31"), PL: eu112("48"), PT: eu112("351"), RO: eu112("40"), SK: eu112("421"),
  SI: eu112("386"), ES: eu112("34"), SE: eu112("46"),
  IE: listing("353", [one("Emergency (police, ambulance, fire, coastguard)", ["112", "999"], "Irish emergency services")]),
  // The EEA states outside the EU.
  IS: eu112("354"), LI: eu112("423"), NO: eu112("47"),
  CH: listing("41", [
    one("Emergency", ["112"], "Swiss national emergency numbers"), one("Police", ["117"], "Swiss national emergency numbers"),
    one("Fire", ["118"], "Swiss national emergency numbers"), one("Ambulance", ["144"], "Swiss national emergency numbers"),
  ]),
  GB: listing("44", [
    one("Emergency (police, ambulance, fire, coastguard)", ["999", "112"], "UK emergency services"),
    one("Coastguard (sea and coast rescue)", ["999"], "HM Coastguard"),
    one("Mountain rescue", ["999", "112"], "Mountain Rescue England and Wales"),
    one("NHS 111 (urgent medical help, not life-threatening)", ["111"], "NHS"),
  ]),
  // The United States, its territories, and its neighbours on 911.
  US: us911(), PR: us911(), VI: us911(), GU: us911(), MP: us911(), AS: us911(),
  CA: listing("1", [one("Emergency (police, ambulance, fire)", ["911"], "Canadian emergency services")]),
  MX: listing("52", [one("Emergency (police, ambulance, fire)", ["911"], "911, Mexico's national emergency number")]),
  AU: listing("61", [one("Emergency (police, ambulance, fire)", ["000", "112"], "Triple Zero (Australian Government)")]),
  NZ: listing("64", [one("Emergency (police, ambulance, fire)", ["111"], "New Zealand Police")]),
  // Asia's national numbers.
  JP: listing("81", [
    one("Police", ["110"], "Japan's national emergency numbers"), one("Fire and ambulance", ["119"], "Japan's national emergency numbers"),
    one("Coast guard", ["118"], "Japan's national emergency numbers"),
  ]),
  KR: listing("82", [
    one("Police", ["112"], "Korea's national emergency numbers"), one("Fire and ambulance", ["119"], "Korea's national emergency numbers"),
  ]),
  TW: listing("886", [
    one("Police", ["110"], "Taiwan's national emergency numbers"), one("Fire and ambulance", ["119"], "Taiwan's national emergency numbers"),
  ]),
  CN: listing("86", [
    one("Police", ["110"], "China's national emergency numbers"), one("Fire", ["119"], "China's national emergency numbers"),
    one("Ambulance", ["120"], "China's national emergency numbers"),
  ]),
  HK: listing("852", [one("Emergency (police, ambulance, fire)", ["999"], "Hong Kong's emergency number 999")]),
  SG: listing("65", [
    one("Police", ["999"], "Singapore's national emergency numbers"), one("Ambulance and fire", ["995"], "Singapore's national emergency numbers"),
  ]),
  MY: listing("60", [one("Emergency (police, ambulance, fire)", ["999", "112"], "Malaysia's emergency number 999 (112 from a mobile)")]),
  IN: listing("91", [
    one("Emergency (police, ambulance, fire)", ["112"], "India's Emergency Response Support System"),
    one("Police", ["100"], "India's national emergency numbers"), one("Fire", ["101"], "India's national emergency numbers"),
    one("Ambulance", ["102"], "India's national emergency numbers"),
  ]),
  IL: listing("972", [
    one("Police", ["100"], "Israel's national emergency numbers"), one("Ambulance (Magen David Adom)", ["101"], "Israel's national emergency numbers"),
    one("Fire", ["102"], "Israel's national emergency numbers"),
  ]),
  TR: listing("90", [one("Emergency (police, ambulance, fire)", ["112"], "Turkey's single emergency number 112")]),
};

/**
 * Every digit string of up to `max` digits the pattern matches in whole, read from the pattern
 * itself: trying each of the million strings of up to six digits against 234 patterns takes
 * minutes. The library's patterns are made of digits, classes, \d, non-capturing groups,
 * alternation, ? and {n,m}; anything else is refused, so a new kind of pattern is noticed
 * rather than misread.
 */
export function expandPattern(pattern, max) {
  let i = 0;
  const fail = (why) => { throw new Error(`emergency pattern ${pattern}: ${why} at ${i}`); };
  const digit = (c) => c !== undefined && c >= "0" && c <= "9";
  const join = (a, b) => {
    const out = new Set();
    for (const x of a) for (const y of b) if (x.length + y.length <= max) out.add(x + y);
    return out;
  };
  function alternation() {
    const out = sequence();
    while (pattern[i] === "|") {
      i++;
      for (const s of sequence()) out.add(s);
    }
    return out;
  }
  function sequence() {
    let out = new Set([""]);
    while (i < pattern.length && pattern[i] !== "|" && pattern[i] !== ")") out = join(out, repeated(atom()));
    return out;
  }
  function atom() {
    const c = pattern[i];
    if (digit(c)) {
      i++;
      return new Set([c]);
    }
    if (c === "\\" && pattern[i + 1] === "d") {
      i += 2;
      return new Set("0123456789");
    }
    if (c === "[") {
      i++;
      const out = new Set();
      while (pattern[i] !== "]") {
        const a = pattern[i++];
        if (!digit(a)) fail("a class of something other than digits");
        if (pattern[i] === "-" && pattern[i + 1] !== "]") {
          const b = pattern[i + 1];
          i += 2;
          if (!digit(b) || b < a) fail("a class with a bad range");
          for (let d = Number(a); d <= Number(b); d++) out.add(String(d));
        } else out.add(a);
      }
      i++;
      return out;
    }
    if (pattern.startsWith("(?:", i)) {
      i += 3;
      const out = alternation();
      if (pattern[i++] !== ")") fail("a group left open");
      return out;
    }
    return fail("something this reader doesn't know");
  }
  function repeated(set) {
    if (pattern[i] === "?") {
      i++;
      return new Set(["", ...set]);
    }
    if (pattern[i] !== "{") {
      if (pattern[i] === "*" || pattern[i] === "+") fail("an open-ended repeat");
      return set;
    }
    const m = /^\{(\d+)(?:,(\d+))?\}/.exec(pattern.slice(i));
    if (!m) fail("an open-ended repeat");
    i += m[0].length;
    const least = Number(m[1]);
    const most = m[2] === undefined ? least : Number(m[2]);
    const out = new Set(least === 0 ? [""] : []);
    let run = new Set([""]);
    for (let n = 1; n <= Math.min(most, max); n++) {
      run = join(run, set);
      if (n >= least) for (const s of run) out.add(s);
    }
    return out;
  }
  const out = alternation();
  if (i !== pattern.length) fail("a closing bracket too many");
  return [...out].filter((s) => s.length > 0).sort((a, b) => a.length - b.length || (a < b ? -1 : a > b ? 1 : 0));
}

/** The library's emergency pattern for a region, or null where it has none. */
export function emergencyPattern(region) {
  const metadata = phoneNumbers.ShortNumberInfo.getInstance().getMetadataForRegion_(region);
  return metadata?.hasEmergency() ? metadata.getEmergency().getNationalNumberPatternOrDefault() : null;
}

/** Every number of up to six digits the library calls an emergency number in the region. */
export function libraryNumbers(region) {
  const pattern = emergencyPattern(region);
  if (pattern === null) return [];
  const info = phoneNumbers.ShortNumberInfo.getInstance();
  const numbers = expandPattern(pattern, 6);
  for (const n of numbers) {
    if (!info.isEmergencyNumber(n, region)) throw new Error(`${region}: ${n}, read from ${pattern}, isn't an emergency number`);
  }
  return numbers;
}

function dialCodeOf(region) {
  const code = phoneNumbers.PhoneNumberUtil.getInstance().getCountryCodeForRegion(region);
  const text = code > 0 ? String(code) : DIAL_CODES_ELSEWHERE[region];
  if (!text) throw new Error(`${region}: no calling code`);
  return text;
}

/** The table: each key's calling code and numbers, our named lines first, then the library's others. */
export function buildTable() {
  const table = {};
  for (const region of tableKeys()) {
    const dialCode = dialCodeOf(region);
    const named = NAMED[region];
    if (named && named.dialCode !== dialCode) throw new Error(`${region}: calling code ${named.dialCode}, the library says ${dialCode}`);
    const lines = named ? named.numbers.map((l) => ({ ...l, numbers: [...l.numbers] })) : [];
    const seen = new Set(lines.flatMap((l) => l.numbers));
    const others = libraryNumbers(region).filter((n) => !seen.has(n));
    if (others.length) lines.push(one("Emergency", others, SOURCE));
    table[region] = { checked: LIBRARY.published, dialCode, numbers: lines };
  }
  return table;
}

/**
 * The file as it is committed: a line per country, so a new library version shows as a readable
 * diff. A code with no number at all is listed apart: offered as a country, it would only say
 * there is no country pack for it.
 */
export function tableText(table = buildTable()) {
  const entries = Object.entries(table);
  const rows = entries.filter(([, e]) => e.numbers.length).map(([region, entry]) => `  ${region}: ${JSON.stringify(entry)},\n`).join("");
  const none = entries.filter(([, e]) => !e.numbers.length).map(([region]) => region);
  return `// Written by scripts/build-emergency.mjs from ${LIBRARY.name} ${LIBRARY.version}; do not edit.\n` +
    `import type { CountryNumbers } from "./emergencyTypes";\n\n` +
    `export const COUNTRY_NUMBERS: Readonly<Record<string, CountryNumbers>> = {\n${rows}};\n\n` +
    `/** Codes the library knows no emergency number for. */\n` +
    `export const NO_NUMBERS: readonly string[] = ${JSON.stringify(none)};\n`;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const installed = JSON.parse(readFileSync(join(web, "node_modules", LIBRARY.name, "package.json"), "utf8")).version;
  if (installed !== LIBRARY.version) throw new Error(`${LIBRARY.name} ${installed} is installed, the table is pinned to ${LIBRARY.version}`);
  const table = buildTable();
  writeFileSync(TABLE_FILE, tableText(table));
  const lines = Object.values(table).reduce((n, e) => n + e.numbers.length, 0);
  const none = Object.values(table).filter((e) => !e.numbers.length).length;
  console.log(`emergency numbers: ${Object.keys(table).length - none} countries, ${lines} named lines; ${none} codes without numbers`);
}
