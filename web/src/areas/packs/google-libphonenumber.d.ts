// The few calls of the phone number library the emergency numbers table's checks make.
declare module "google-libphonenumber" {
  interface ShortNumberInfo {
    /** Whether the digits are, in whole, an emergency number of the region. */
    isEmergencyNumber(number: string, region: string): boolean;
    getSupportedRegions(): string[];
  }
  const phoneNumbers: { ShortNumberInfo: { getInstance(): ShortNumberInfo } };
  export default phoneNumbers;
}
