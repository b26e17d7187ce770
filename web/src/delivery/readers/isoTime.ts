// ISO 8601 times from outside files. A date with a time but no zone is UTC here (GPX says so),
// whereas Date.parse would read it in this computer's zone and move every point by hours.

const NO_ZONE = /^\s*\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d+)?)?\s*$/;

/** Milliseconds since 1970 of an ISO text, NaN when it doesn't parse. */
export function isoMs(text: string): number {
  return Date.parse(NO_ZONE.test(text) ? `${text.trim()}Z` : text);
}
