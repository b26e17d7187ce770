// Sensitive locations: which files may not leave the job with their exact position, and the
// position they leave with instead. Every export, list, lookup and report goes through here.
import type { Protection } from "../jobFile";
import { positionOf } from "../location/track";
import { namedPlaceOf, type NamedPlace, type PlaceFile, type Position } from "./named";

/** The keyword state of a file as the tagging step keeps it; only what these rules read. */
export interface TagLike {
  keywords?: string[];
  caption?: string | null;
  error?: string;
}

export interface PlaceGroup {
  country: string;
  countryCode: string;
  state: string;
  city: string;
  location: string;
}

/** What the place rules read of the open job. */
export interface PlaceWorld {
  places: readonly NamedPlace[];
  protection: Protection;
  pinOf: (path: string) => (Position & { name: string }) | undefined;
  /** The track match of a file at its corrected time, stills included. */
  trackMatchOf: (path: string) => Position | null;
  tagOf: (path: string) => TagLike | undefined;
  groupOf: (path: string) => PlaceGroup | undefined;
}

const escapeRegExp = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** The list's words, trimmed, lower-cased, blank ones skipped, in list order. */
export const protectionWords = (words: readonly string[]) =>
  words.map((w) => w.trim().toLowerCase()).filter((w) => w !== "");

const patterns = new Map<string, RegExp>();

/** The word standing between non-letters (of any script) or the text's ends, optionally followed by "s" or "es". */
export function mentions(text: string, word: string): boolean {
  let re = patterns.get(word);
  if (!re) {
    re = new RegExp(`(?<!\\p{L})${escapeRegExp(word)}(?:s|es)?(?!\\p{L})`, "u");
    patterns.set(word, re);
  }
  return re.test(text);
}

/** The texts a file is judged by: its tag record's keywords and caption, and its own. */
function wordsText(file: PlaceFile, tag: TagLike | undefined): string {
  const parts: string[] = [];
  if (tag && !tag.error) {
    parts.push(...(tag.keywords ?? []));
    if (tag.caption) parts.push(tag.caption);
  }
  // What the file itself says counts as much as what was typed here: a still whose camera or
  // earlier edit wrote "nest" into it is sensitive before anyone tags it.
  parts.push(...(file.keywords ?? []));
  if (file.caption) parts.push(file.caption);
  return parts.join(" \n ").toLowerCase();
}

/** The reason a file is sensitive ("in <place>", "mentions "<word>""), or null. */
export function sensitivityOf(file: PlaceFile, world: PlaceWorld): string | null {
  if (!world.protection.on) return null;
  const place = namedPlaceOf(file, world.places, world.pinOf, world.trackMatchOf);
  if (place?.sensitive) return place.name.trim() ? `in ${place.name.trim()}` : "in a sensitive place";
  const words = protectionWords(world.protection.words);
  if (!words.length) return null;
  const text = wordsText(file, world.tagOf(file.path));
  if (!text) return null;
  for (const w of words) if (mentions(text, w)) return `mentions "${w}"`;
  return null;
}

const tenth = (x: number) => Number((Math.round(x * 10) / 10).toFixed(1));

/** A position rounded to 0.1 degree, about 11 km. */
export const roundedPosition = (p: Position): Position => ({ lat: tenth(p.lat), lon: tenth(p.lon) });

/**
 * The position of a file as it may leave the job: its own when it isn't sensitive; rounded to
 * 0.1 degree in "round" mode, none at all in "remove" mode when it is.
 */
export function protectedPosition(file: PlaceFile, world: PlaceWorld): Position | null {
  const at = positionOf(file, world.pinOf, (path) => {
    const m = world.trackMatchOf(path);
    return m ? { lat: m.lat, lon: m.lon, gap: 0 } : null;
  });
  if (!at) return null;
  if (!sensitivityOf(file, world)) return at;
  return world.protection.mode === "remove" ? null : roundedPosition(at);
}

/** The pin's name, else the named place's, else the group's location, else its city. */
export function placeLabel(file: PlaceFile, world: PlaceWorld): string {
  const pin = world.pinOf(file.path);
  if (pin?.name.trim()) return pin.name.trim();
  const place = namedPlaceOf(file, world.places, world.pinOf, world.trackMatchOf);
  if (place?.name.trim()) return place.name.trim();
  const g = world.groupOf(file.path);
  return g?.location || g?.city || "";
}
