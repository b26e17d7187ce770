// Emergency numbers per country, and the check of the local numbers a production types in: a
// number that claims to be the police or an ambulance but isn't the country's is worth a look.
import { COUNTRY_NUMBERS, NO_NUMBERS } from "./emergencyTable";
import type { CountryNumbers } from "./emergencyTypes";

export type { CountryNumbers } from "./emergencyTypes";

/**
 * Every country a pack may be for that has emergency numbers, keyed by ISO 3166 two-letter code,
 * in the table's order: the countries most crews work in first, then the rest alphabetically.
 * Built from the phone number library's emergency numbers by scripts/build-emergency.mjs.
 */
export const EMERGENCY_NUMBERS: Readonly<Record<string, CountryNumbers>> = COUNTRY_NUMBERS;

/** The codes a pack may be for that the library knows no emergency number for (Guinea, South Georgia, …). */
export const WITHOUT_NUMBERS: readonly string[] = NO_NUMBERS;

export const emergencyTexts = {
  noCountry: "Field has no country pack for this country yet, so numbers typed here can't be checked.",
  noNumbers: (cc: string) =>
    `Field's list has no emergency number for ${cc}, so numbers typed here can't be checked. Ask the fixer or the nearest embassy for the local ones.`,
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

/**
 * The table's entry for a two-letter code in any case, or none. A country the library knows no
 * emergency number for has nothing to check against: flagging every number typed for it would
 * only tell the production its own numbers are wrong.
 */
export function countryEntry(country: string): CountryNumbers | undefined {
  const code = typeof country === "string" ? country.toUpperCase() : "";
  const entry = Object.hasOwn(EMERGENCY_NUMBERS, code) ? EMERGENCY_NUMBERS[code] : undefined;
  return entry && entry.numbers.length > 0 ? entry : undefined;
}

/** What the country field says under itself. */
export function countryNote(country: string): string {
  const entry = countryEntry(country);
  if (entry) return emergencyTexts.country(entry.checked);
  const code = typeof country === "string" ? country.toUpperCase() : "";
  return WITHOUT_NUMBERS.includes(code) ? emergencyTexts.noNumbers(code) : emergencyTexts.noCountry;
}
