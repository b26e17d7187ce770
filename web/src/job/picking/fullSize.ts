// The picker's facts and full-size pictures, cached by path for the life of the window so that
// reopening the picker is immediate and no file is cut or developed twice.
import { signal } from "@preact/signals";
import { commandClient } from "../../client/commands";
import type { PickerShot } from "../../client/answers/photos";
import { pathSeparator } from "../../client/paths";
import { state } from "../store";

/** Facts by path; a path asked for and not answered holds null. */
export const pickerFacts = signal<ReadonlyMap<string, PickerShot | null>>(new Map());

/** Embedded JPEGs this size or smaller are camera thumbnails, too small to judge focus at 100 %. */
export const EMBEDDED_MIN = 150_000;
/** The long side asked of a made full-size preview: larger than any sensor, so nothing is shrunk. */
export const FULL_PX = 100_000;

const isJpeg = (path: string) => /\.(jpe?g)$/i.test(path);

let factsWaiters: { path: string; resolve: () => void }[] = [];

function keepFacts(rows: readonly PickerShot[] | null, asked: readonly string[]): void {
  const next = new Map(pickerFacts.value);
  const got = new Map((rows ?? []).map((r) => [r.path, r]));
  for (const p of asked) next.set(p, got.get(p) ?? next.get(p) ?? null);
  pickerFacts.value = next;
  const left: typeof factsWaiters = [];
  for (const w of factsWaiters) (next.has(w.path) ? w.resolve() : left.push(w));
  factsWaiters = left;
}

/** Asks for the facts of `paths`; answers once they are kept (a failed request keeps null for each). */
export async function loadFacts(paths: readonly string[]): Promise<void> {
  if (!paths.length) return;
  try {
    keepFacts(await commandClient.pickerInfo([...paths]), paths);
  } catch {
    keepFacts(null, paths);
  }
}

const waitForFacts = (path: string) =>
  pickerFacts.value.has(path) ? Promise.resolve() : new Promise<void>((resolve) => factsWaiters.push({ path, resolve }));

/**
 * The order the background fills the facts in: from 20 frames before the opening one, wrapping
 * round, 40 in the first request and 80 in each one after, skipping frames already known.
 */
export function factsRequests(paths: readonly string[], opening: number, known: (p: string) => boolean): string[][] {
  const n = paths.length;
  if (!n) return [];
  const start = ((opening - 20) % n + n) % n;
  const order: string[] = [];
  for (let k = 0; k < n; k++) {
    const p = paths[(start + k) % n];
    if (!known(p)) order.push(p);
  }
  const out: string[][] = [];
  for (let i = 0; i < order.length; ) {
    const size = out.length ? 80 : 40;
    out.push(order.slice(i, i + size));
    i += size;
  }
  return out;
}

let factsRun = 0;

/** Fills the facts in the background; a newer call (the picker opened again) ends the older one. */
export async function fillFacts(paths: readonly string[], opening: number): Promise<void> {
  const mine = ++factsRun;
  for (const part of factsRequests(paths, opening, (p) => pickerFacts.value.has(p))) {
    if (mine !== factsRun) return;
    await loadFacts(part.filter((p) => !pickerFacts.value.has(p)));
  }
}

export const stopFillingFacts = () => void factsRun++;

const fullSize = new Map<string, Promise<string | null>>();
/** Full-size pictures the page must turn upright itself, by the raw's Orientation tag. */
const turns = new Map<string, number>();

/**
 * The Orientation the page applies to a frame's full-size picture: the raw's, for an embedded
 * JPEG cut as it is; 1 for a made preview (it carries the tag, and the browser turns it) or a JPEG.
 */
export const pageTurnOf = (path: string): number => turns.get(path) ?? 1;

async function madePreview(path: string): Promise<string | null> {
  const dir = state.value.outDir;
  if (!dir) return null;
  try {
    const made = await commandClient.extractPreview(path, `${dir}${pathSeparator()}full`, FULL_PX);
    return made?.preview || null;
  } catch {
    return null;
  }
}

async function cut(f: PickerShot | null | undefined): Promise<string | null> {
  if (!f || f.jpegStart === null || f.jpegLength === null || f.jpegLength <= EMBEDDED_MIN) return null;
  try {
    const jpeg = (await commandClient.pickerJpeg(f.path, f.jpegStart, f.jpegLength)) || null;
    if (jpeg && f.orientation > 1 && f.orientation <= 8) turns.set(f.path, f.orientation);
    return jpeg;
  } catch {
    return null;
  }
}

async function road(path: string): Promise<string | null> {
  if (isJpeg(path)) return path;
  await waitForFacts(path);
  const facts = pickerFacts.value.get(path);
  if (facts && facts.jpegLength !== null && facts.jpegLength > EMBEDDED_MIN) {
    const first = await cut(facts);
    if (first) return first;
    // The file may have changed since its facts were read: read them again and cut once more.
    await loadFacts([path]);
    const again = await cut(pickerFacts.value.get(path));
    if (again) return again;
  }
  return madePreview(path);
}

/** The full-size picture of a frame: one request per path for the window; null when none can be made. */
export function fullSizeOf(path: string): Promise<string | null> {
  let p = fullSize.get(path);
  if (!p) {
    p = road(path);
    fullSize.set(path, p);
  }
  return p;
}

/** For tests: a fresh window. */
export function forgetPickerCaches(): void {
  fullSize.clear();
  turns.clear();
  pickerFacts.value = new Map();
  factsWaiters = [];
  factsRun++;
}
