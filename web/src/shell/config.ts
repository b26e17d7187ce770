// Addresses the page uses. Settings of the program may change them, so the program hands them
// to the page at start (window.__MAVIKORD__.addresses) and its openers check against the same
// values; the constants below stand in only for a page opened without them.
import { nativeEnv, type PageAddresses } from "../client/transport";

export const FALLBACK_ADDRESSES: PageAddresses = {
  support: "support@querbalt.com",
  site: "https://mavikord.querbalt.com",
  download: "https://releases.querbalt.com/mavikord/",
};

/** The program's addresses, each one it didn't give (or gave empty) taken from the fallbacks. */
export function addressesFrom(given: Partial<Record<keyof PageAddresses, unknown>> | undefined): PageAddresses {
  const pick = (key: keyof PageAddresses) => {
    const v = given?.[key];
    return typeof v === "string" && v.trim() !== "" ? v.trim() : FALLBACK_ADDRESSES[key];
  };
  return { support: pick("support"), site: pick("site"), download: pick("download") };
}

export const addresses = (): PageAddresses => addressesFrom(nativeEnv().addresses);

/** The maker's suggestion page, with the program's version when it is known. */
export function suggestUrl(version: string | null, site: string = addresses().site): string {
  const base = `${site.replace(/\/+$/, "")}/suggest`;
  return version ? `${base}?v=${encodeURIComponent(version)}` : base;
}

/** Stands in for the program's crew relay setting only in a page opened without it. */
export const FALLBACK_CREW_RELAY = "https://relay.querbalt.com";

/** The default crew relay server: the program's setting, the fallback when it gave none. */
export function crewRelayAddress(given: unknown = nativeEnv().crewRelay): string {
  return typeof given === "string" && given.trim() !== "" ? given.trim().replace(/\/+$/, "") : FALLBACK_CREW_RELAY;
}
