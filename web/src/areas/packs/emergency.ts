// Emergency numbers per country, and the check of the local numbers a production types in: a
// number that claims to be the police or an ambulance but isn't the country's is worth a look.

export interface CountryNumbers {
  checked: string;
  dialCode: string;
  numbers: { name: string; numbers: string[]; source: string }[];
}

const EU = "the European emergency number 112";
const eu112 = (dialCode: string, extra: { name: string; numbers: string[]; source: string }[] = []): CountryNumbers => ({
  checked: "2026-10-21", dialCode, numbers: [{ name: "Emergency (police, ambulance, fire)", numbers: ["112"], source: EU }, ...extra],
});

/** The countries whose numbers this version carries, keyed by ISO 3166 two-letter code. */
export const EMERGENCY_NUMBERS: Readonly<Record<string, CountryNumbers>> = {
  KE: { checked: "2026-10-20", dialCode: "254", numbers: [
    { name: "Emergency (police, ambulance, fire)", numbers: ["999"], source: "Kenya National Police Service" },
    { name: "Emergency (alternative)", numbers: ["112"], source: "Kenya National Police Service" },
    { name: "Kenya Red Cross", numbers: ["1199"], source: "Kenya Red Cross Society" },
  ] },
  ZA: { checked: "2026-10-20", dialCode: "27", numbers: [
    { name: "Police", numbers: ["10111"], source: "South African Police Service" },
    { name: "Ambulance", numbers: ["10177"], source: "South African emergency medical services" },
    { name: "Emergency from a mobile", numbers: ["112"], source: "South African network operators" },
  ] },
  AT: eu112("43"), BE: eu112("32"), DE: eu112("49", [{ name: "Fire and ambulance", numbers: ["112"], source: EU }, { name: "Police", numbers: ["110"], source: "German police" }]),
  DK: eu112("45"), ES: eu112("34"), FI: eu112("358"), FR: eu112("33"), IT: eu112("39"), NL: eu112("31"), PT: eu112("351"), SE: eu112("46"),
  AU: { checked: "2026-10-21", dialCode: "61", numbers: [
    { name: "Emergency (police, ambulance, fire)", numbers: ["000", "112"], source: "Triple Zero (Australian Government)" },
  ] },
  CA: { checked: "2026-10-21", dialCode: "1", numbers: [{ name: "Emergency (police, ambulance, fire)", numbers: ["911"], source: "Canadian emergency services" }] },
  GB: { checked: "2026-10-21", dialCode: "44", numbers: [
    { name: "Emergency (police, ambulance, fire, coastguard)", numbers: ["999", "112"], source: "UK emergency services" },
    { name: "Coastguard (sea and coast rescue)", numbers: ["999"], source: "HM Coastguard" },
    { name: "Mountain rescue", numbers: ["999", "112"], source: "Mountain Rescue England and Wales" },
    { name: "NHS 111 (urgent medical help, not life-threatening)", numbers: ["111"], source: "NHS" },
  ] },
  IE: { checked: "2026-10-21", dialCode: "353", numbers: [{ name: "Emergency (police, ambulance, fire, coastguard)", numbers: ["112", "999"], source: "Irish emergency services" }] },
  NZ: { checked: "2026-10-21", dialCode: "64", numbers: [{ name: "Emergency (police, ambulance, fire)", numbers: ["111"], source: "New Zealand Police" }] },
  US: { checked: "2026-10-21", dialCode: "1", numbers: [{ name: "Emergency (police, ambulance, fire)", numbers: ["911"], source: "US emergency services" }] },
};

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
  const entry = EMERGENCY_NUMBERS[country.toUpperCase()];
  if (!entry) return [];
  const listed = new Set(entry.numbers.flatMap((n) => n.numbers.map((x) => normaliseNumber(x, entry.dialCode))));
  return numbers
    .filter((n) => EMERGENCY_NAME.test(n.name ?? "") && !listed.has(normaliseNumber(n.number ?? "", entry.dialCode)))
    .map((n) => ({ name: n.name, number: n.number, message: emergencyTexts.notListed(country.toUpperCase(), entry.checked) }));
}

/** What the country field says under itself. */
export function countryNote(country: string): string {
  const entry = EMERGENCY_NUMBERS[country.toUpperCase()];
  return entry ? emergencyTexts.country(entry.checked) : emergencyTexts.noCountry;
}
