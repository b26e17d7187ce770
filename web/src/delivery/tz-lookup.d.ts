declare module "tz-lookup" {
  /** The IANA zone at a position; throws on a position outside the table. */
  export default function tzlookup(lat: number, lon: number): string;
}
