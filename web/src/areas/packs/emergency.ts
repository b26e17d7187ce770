// Emergency numbers per country, and the check of the local numbers a production types in: a
// number that claims to be the police or an ambulance but isn't the country's is worth a look.

export interface CountryNumbers {
  checked: string;
  dialCode: string;
  numbers: { name: string; numbers: string[]; source: string }[];
}

type Line = CountryNumbers["numbers"][number];
const listing = (dialCode: string, numbers: Line[], checked = "2026-10-21"): CountryNumbers => ({ checked, dialCode, numbers });
const one = (name: string, numbers: string[], source: string): Line => ({ name, numbers, source });

// 112 is the single emergency number every EU and EEA state must answer, by European law.
const EU = "the European emergency number 112";
const eu112 = (dialCode: string, extra: Line[] = []): CountryNumbers =>
  listing(dialCode, [one("Emergency (police, ambulance, fire)", ["112"], EU), ...extra]);
// 911 is the United States' emergency number, in its territories as in the states.
const US911 = "911, the US emergency number";
const us911 = () => listing("1", [one("Emergency (police, ambulance, fire)", ["911"], US911)]);

/** Countries whose numbers stand first in the table, the rest follow in alphabetical order. */
export const LEADING_COUNTRIES = ["KE", "TZ", "UG", "RW", "ZA", "BW", "NA", "ZM", "ZW", "MZ", "ET", "MG"] as const;

/** The table's order: the leading countries in their own order, then every other code alphabetically. */
export function tableOrder(a: string, b: string): number {
  const rank = (c: string) => {
    const i = (LEADING_COUNTRIES as readonly string[]).indexOf(c);
    return i < 0 ? LEADING_COUNTRIES.length : i;
  };
  return rank(a) - rank(b) || (a < b ? -1 : a > b ? 1 : 0);
}

// Only countries whose numbers rest on a national or international rule are listed; any other
// country has no entry, and the numbers typed for it are not checked.
const COUNTRIES: Record<string, CountryNumbers> = {
  KE: listing("254", [
    one("Emergency (police, ambulance, fire)", ["999"], "Kenya National Police Service"),
    one("Emergency (alternative)", ["112"], "Kenya National Police Service"),
    one("Kenya Red Cross", ["1199"], "Kenya Red Cross Society"),
  ], "2026-10-20"),
  ZA: listing("27", [
    one("Police", ["10111"], "South African Police Service"),
    one("Ambulance", ["10177"], "South African emergency medical services"),
    one("Emergency from a mobile", ["112"], "South African network operators"),
  ], "2026-10-20"),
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

/** The countries whose numbers this version carries, keyed by ISO 3166 two-letter code, in the table's order. */
export const EMERGENCY_NUMBERS: Readonly<Record<string, CountryNumbers>> =
  Object.fromEntries(Object.entries(COUNTRIES).sort(([a], [b]) => tableOrder(a, b)));

export const emergencyTexts = {
  noCountry: "Field has no country pack for this country yet, so numbers typed here can't be checked.",
  country: (date: string) =>
    `The country's own numbers come from Field's country pack (checked ${date}); phones show them anyway. Add local ones here: the conservancy ops room, the fixer, the lodge.`,
  notListed: (cc: string, date: string) => `Not in Field’s list for ${cc} (checked ${date}). Check it before the shoot.`,
} as const;

const EMERGENCY_NAME = /ambulance|police|fire|emergenc|rescue|medevac|evac|flying doctor|amref|red cross/i;

/** Digits only, without the country's calling code ("+254 …", "00254 …") and leading zeros. */
export function normaliseNumber(number: string, dialCode: string): string {
  const trimmed = number.trim();
  let digits = trimmed.replace(/\D/g, "");
  if (trimmed.startsWith("+") && digits.startsWith(dialCode)) digits = digits.slice(dialCode.length);
  else if (digits.startsWith(`00${dialCode}`)) digits = digits.slice(2 + dialCode.length);
  return digits.replace(/^0+/, "");
}

export interface LocalNumber {
  name: string;
  number: string;
  note?: string;
}

/** The local numbers that say they are an emergency service but aren't the country's own. */
export function checkLocalNumbers(numbers: readonly LocalNumber[], country: string):
    { name: string; number: string; message: string }[] {
  const entry = countryEntry(country);
  if (!entry) return [];
  const listed = new Set(entry.numbers.flatMap((n) => n.numbers.map((x) => normaliseNumber(x, entry.dialCode))));
  const text = (v: unknown) => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");
  return numbers
    .filter((n): n is LocalNumber => n !== null && typeof n === "object")
    .map((n) => ({ name: text(n.name), number: text(n.number) }))
    .filter((n) => EMERGENCY_NAME.test(n.name) && !listed.has(normaliseNumber(n.number, entry.dialCode)))
    .map((n) => ({ ...n, message: emergencyTexts.notListed(country.toUpperCase(), entry.checked) }));
}

/** The table's entry for a two-letter code in any case, or none. */
export function countryEntry(country: string): CountryNumbers | undefined {
  const code = typeof country === "string" ? country.toUpperCase() : "";
  return Object.hasOwn(EMERGENCY_NUMBERS, code) ? EMERGENCY_NUMBERS[code] : undefined;
}

/** What the country field says under itself. */
export function countryNote(country: string): string {
  const entry = countryEntry(country);
  return entry ? emergencyTexts.country(entry.checked) : emergencyTexts.noCountry;
}
