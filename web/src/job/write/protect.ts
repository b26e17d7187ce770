// A save that puts new words into a still (keywords, a caption, credits) can make it sensitive:
// "nest" in a caption means the exact position in the file now tells where the nest is. With
// protection of positions in files on, such stills get the protected position written over
// theirs (rounded, or taken out), as Save positions does for the stills it writes.
import type { TagPair, TagWrite } from "../../client/answers/metadata";
import { commandClient } from "../../client/commands";
import { logActivity } from "../../shell/activity";
import type { NamedPlace } from "../places/named";
import { sensitivityOf, roundedPosition, type PlaceGroup, type PlaceWorld, type TagLike } from "../places/sensitive";
import { isClip } from "../records";
import { keywords, lists, state } from "../store";
import { isSidecarCandidate } from "./plan";

const isNamedPlace = (p: unknown): p is NamedPlace =>
  !!p && typeof p === "object" && typeof (p as NamedPlace).lat === "number" && typeof (p as NamedPlace).lon === "number";

/** The open job as the place rules read it. */
export function jobPlaceWorld(): PlaceWorld {
  const s = state.value;
  return {
    places: (s.namedPlaces as unknown[]).filter(isNamedPlace),
    protection: s.protection,
    pinOf: (path) => s.pins.find((p) => p.paths.includes(path)),
    trackMatchOf: () => null,
    tagOf: (path) => keywords.value.tags[path] as TagLike | undefined,
    groupOf: (path) => s.placeGroups[s.photoPlace[path] ?? ""] as PlaceGroup | undefined,
  };
}

/**
 * The assignments that leave a file with `at` (null: no position at all). "GPSLatitude*" also
 * names the Ref tag, which takes its hemisphere from the sign; an XMP sidecar keeps the signed
 * value itself. Null deletes: a blank would be skipped and leave the exact position in place.
 */
export function gpsTags(at: { lat: number; lon: number } | null): TagPair[] {
  if (!at) return [["GPSLatitude*", null], ["GPSLongitude*", null]];
  return [["GPSLatitude*", String(at.lat)], ["GPSLongitude*", String(at.lon)]];
}

export const PROTECT_TEXTS = {
  done: (n: number, remove: boolean) =>
    `${n} still${n === 1 ? "" : "s"} became sensitive with what was saved: GPS in the file ${remove ? "taken out" : "rounded to about 11 km"}.`,
  failed: (e: string) => `Couldn't protect the position in the files: ${e}`,
};

/**
 * Writes the protected position into those of `paths` that are now sensitive and still hold
 * their exact position in the file (or sidecar). Answers the paths it protected.
 */
export async function protectSavedStills(paths: readonly string[]): Promise<string[]> {
  const s = state.value;
  if (!s.protection.on || !s.protection.inFiles || !paths.length) return [];
  const world = jobPlaceWorld();
  const byPath = new Map(lists.value.files.filter((f) => !isClip(f)).map((f) => [f.path, f]));
  const remove = s.protection.mode === "remove";
  const sidecars = s.stillWrite === "sidecar";
  const items: TagWrite[] = [];
  const protectedPaths: string[] = [];
  for (const p of paths) {
    const f = byPath.get(p);
    if (!f || f.lat === null || f.lon === null || !sensitivityOf(f, world)) continue;
    const at = remove ? null : roundedPosition({ lat: f.lat, lon: f.lon });
    if (at && at.lat === f.lat && at.lon === f.lon) continue;
    const target = sidecars && isSidecarCandidate(p) ? (f.sidecar as string | undefined) : p;
    if (!target) continue;
    items.push({ path: target, tags: gpsTags(at) });
    protectedPaths.push(p);
  }
  if (!items.length) return [];
  // Sidecars are written in place; files keep their untouched backup, so the two go apart.
  const done: string[] = [];
  for (const side of [false, true]) {
    const part = items.map((it, i) => [it, protectedPaths[i]] as const).filter(([it]) => it.path.toLowerCase().endsWith(".xmp") === side);
    if (!part.length) continue;
    try {
      const run = await commandClient.writeTags(part.map(([it]) => it), false, side);
      const failed = new Set((run.failed ?? []).map((x) => x.path));
      for (const x of run.failed ?? []) logActivity(`${x.path}: ${x.message}`, "error");
      for (const [it, p] of part) if (!failed.has(it.path)) done.push(p);
    } catch (e) {
      logActivity(PROTECT_TEXTS.failed(typeof e === "string" ? e : String(e)), "error");
    }
  }
  if (done.length) logActivity(PROTECT_TEXTS.done(done.length, remove));
  return done;
}
