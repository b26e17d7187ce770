// The command palette's list and its search. Every area brings its own entries (see areas.ts);
// building and filtering are pure, so the list's order and matching can be tested without a page.
import { areas, paletteFrom, type Area, type PaletteContext, type PaletteEntry } from "./areas";

export type { PaletteContext, PaletteEntry } from "./areas";

/** The palette's entries for this moment, from every installed area (or the given ones). */
export function paletteEntries(c: PaletteContext, from: readonly Area[] = areas()): PaletteEntry[] {
  return paletteFrom(from, c);
}

/** Every typed word must occur in the entry's title, hint, section and words; order is kept. */
export function filterEntries(entries: PaletteEntry[], typed: string): PaletteEntry[] {
  const needles = typed.toLowerCase().split(/\s+/).filter(Boolean);
  if (!needles.length) return entries;
  return entries.filter((e) => {
    const hay = [e.title, e.hint ?? "", e.section, e.words ?? ""].join(" ").toLowerCase();
    return needles.every((n) => hay.includes(n));
  });
}

export const NO_MATCH = "Nothing matches. Try a different word, or open Features to see everything.";
export const PALETTE_PLACEHOLDER = "Go to a step, run an action or find a feature…";
export const PALETTE_FOOT = "↑↓ to move · Enter to go · Esc to close";

/** Catalogue rows the palette leaves out because an entry of their own stands elsewhere. */
export const PALETTE_SKIPS = new Set(["fast", "find", "report", "pick", "browse"]);
