// The job's records and the lists derived from them after every scan, one file per concept:
// the lists themselves, cameras, copies and twins, and days.
export * from "./lists";
export * from "./cameras";
export * from "./copies";
export * from "./days";
