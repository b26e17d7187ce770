// The emergency numbers table against the phone number library it is built from: the committed
// file is what the build script writes, and no number the library calls an emergency number is
// ever flagged as not the country's.
import phoneNumbers from "google-libphonenumber";
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
// @ts-expect-error the build script is plain JavaScript
import { emergencyPattern, expandPattern, LIBRARY, libraryNumbers, TABLE_FILE, tableKeys, tableText } from "../../../scripts/build-emergency.mjs";
import { checkLocalNumbers, countryNote, EMERGENCY_NUMBERS, WITHOUT_NUMBERS } from "./emergency";

const info = phoneNumbers.ShortNumberInfo.getInstance();
const upTo = (max: number) => {
  const out: string[] = [];
  for (let length = 1; length <= max; length++) for (let n = 0; n < 10 ** length; n++) out.push(String(n).padStart(length, "0"));
  return out;
};

describe("the emergency numbers table's build", () => {
  it("gives the committed file byte for byte, from the pinned library", () => {
    const installed = JSON.parse(readFileSync(new URL("../../../node_modules/google-libphonenumber/package.json", import.meta.url), "utf8"));
    expect(installed.version).toBe(LIBRARY.version);
    expect(tableText()).toBe(readFileSync(TABLE_FILE, "utf8"));
    expect(Object.keys(EMERGENCY_NUMBERS)).toEqual(tableKeys().filter((k: string) => !WITHOUT_NUMBERS.includes(k)));
  });

  it("lists the codes with no number apart, each saying so rather than that there's no country pack", () => {
    expect(WITHOUT_NUMBERS).toEqual(["GN", "GQ", "GS", "PN", "TF"]);
    for (const code of WITHOUT_NUMBERS) {
      expect(libraryNumbers(code)).toEqual([]);
      expect(EMERGENCY_NUMBERS[code]).toBeUndefined();
      expect(countryNote(code.toLowerCase())).toBe(
        `Field's list has no emergency number for ${code}, so numbers typed here can't be checked. Ask the fixer or the nearest embassy for the local ones.`);
    }
    for (const [code, entry] of Object.entries(EMERGENCY_NUMBERS)) expect([code, entry.numbers.length > 0]).toEqual([code, true]);
  });

  it("reads from each pattern exactly the numbers it matches", () => {
    // Every region's pattern against every number of up to four digits, each matched in whole.
    const all = upTo(4).join(",");
    for (const region of info.getSupportedRegions()) {
      const pattern = emergencyPattern(region)!;
      const matched = [...all.matchAll(new RegExp(`(?<![0-9])(?:${pattern})(?![0-9])`, "g"))].map((m) => m[0]);
      expect([region, expandPattern(pattern, 4)]).toEqual([region, matched]);
    }
    // Forms no region uses today, read as the library would.
    expect(expandPattern("1(?:0[0-2]|9\\d{2,3})|77?", 6)).toEqual(["7", "77", "100", "101", "102",
      ...upTo(3).filter((n) => n.length === 2).map((n) => `19${n}`), ...upTo(3).filter((n) => n.length === 3).map((n) => `19${n}`)]);
    expect(expandPattern("\\d{7}", 6)).toEqual([]);
    for (const bad of ["1\\d+", "11[a-c]", "(11)", "11*", "1(?:12"]) expect(() => expandPattern(bad, 6), bad).toThrow(/emergency pattern/);
  }, 30_000);

  it("never flags a number the library calls an emergency number there", () => {
    const short = upTo(3);
    for (const region of tableKeys()) {
      const called = new Set([...short.filter((n) => info.isEmergencyNumber(n, region)), ...libraryNumbers(region)]);
      const flagged = [...called].filter((number) => checkLocalNumbers([{ name: "Police", number }], region).length > 0);
      expect([region, flagged]).toEqual([region, []]);
    }
    expect(libraryNumbers("KE")).toEqual(expect.arrayContaining(["112", "999"]));
    expect(checkLocalNumbers([{ name: "Police", number: "12345" }], "KE")).toHaveLength(1);
  }, 30_000);
});
