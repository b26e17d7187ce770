// Browse & map without a browser: one item per job file with what the grid, the map and the
// inspector show of it, the search and filters, and the map's dots. The screen only renders these.
import type { MediaRecord } from "../../job/records";
import { starsOf } from "../../job/tagging/rules";
import { isClip } from "../../job/records";
import type { Where } from "../../job/location/model";
import type { MapDot } from "../../job/map/layers";
import { namedPlaceAt, type NamedPlace } from "../../job/places/named";
import type { PlaceGroup } from "../../job/places/sensitive";

export const BROWSE_TEXTS = {
  heading: "Browse the job",
  intro: "Every picture and clip with what's in it, on the map. Click a dot to find its picture; click a picture to see where it was taken.",
  search: "Search keywords, captions, places, names…",
  noMatch: "Nothing matches. Clear the search or pick another filter.",
  noFiles: "No files in this job yet. Add folders or cards under Files & track and they appear here.",
  noPosition: "None of these files has a position yet. Add a track in Files & track, or pin them on the map in Check the map.",
  nothing: "Nothing to show.",
  keys: "← → move · 1–5 stars",
};

export type Status = "Tagging failed" | "Saved into the file" | "Approved, not saved yet" | "Tagged, not approved" | "Keywords from the file" | "Not tagged";

export interface BrowseItem {
  path: string;
  fileName: string;
  clip: boolean;
  picture: string | null;
  captured: string | null;
  /** The first ten characters of the camera-clock time; "" without one. */
  day: string;
  camera: string;
  cameraKey: string;
  colour: string;
  stars: number;
  leftOut: boolean;
  keywords: string[];
  caption: string;
  headline: string;
  place: string;
  position: { lat: number; lon: number; saved: boolean } | null;
  status: Status;
  touchedUp: boolean;
  transcript: string;
  /** The texts the search looks in, joined and in lower case; made once per item, not per keystroke. */
  searchText?: string;
}

interface TagLike {
  error?: unknown;
  approved?: unknown;
  written?: unknown;
  keywords?: unknown;
  caption?: unknown;
  headline?: unknown;
  rating?: unknown;
}

export interface BrowseJob {
  all: MediaRecord[];
  excluded: ReadonlySet<string>;
  groupOf: (path: string) => { key: string; label: string; colour: string } | undefined;
  positionOf: (f: MediaRecord) => { lat: number; lon: number; where: Where } | null;
  tags: Record<string, unknown>;
  previews: Record<string, unknown>;
  picks: Record<string, number>;
  touchUps: Record<string, { thumb?: string } | undefined>;
  transcripts: Record<string, unknown>;
  namedPlaces: readonly NamedPlace[];
  groupPlace: (path: string) => PlaceGroup | undefined;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");
const words = (v: unknown) => (Array.isArray(v) ? v.filter((w): w is string => typeof w === "string") : []);

/** The named place holding the position, then the file's place group's location, city and region: at most two, no repeats. */
export function placeText(position: { lat: number; lon: number } | null, places: readonly NamedPlace[], group: PlaceGroup | undefined): string {
  const parts = [position ? namedPlaceAt(places, position.lat, position.lon)?.name ?? "" : "", group?.location, group?.city, group?.state]
    .map((p) => (p ?? "").trim())
    .filter((p) => p);
  return [...new Set(parts)].slice(0, 2).join(", ");
}

function statusOf(tag: TagLike | undefined, fileKeywords: string[]): Status {
  if (tag?.error) return "Tagging failed";
  if (tag) {
    if (tag.approved === true) return tag.written === true ? "Saved into the file" : "Approved, not saved yet";
    return "Tagged, not approved";
  }
  return fileKeywords.length ? "Keywords from the file" : "Not tagged";
}

export function browseItems(job: BrowseJob): BrowseItem[] {
  return job.all.map((f) => {
    const tag = job.tags[f.path] as TagLike | undefined;
    const ok = tag && !tag.error ? tag : undefined;
    const g = job.groupOf(f.path);
    const at = job.positionOf(f);
    const position = at ? { lat: at.lat, lon: at.lon, saved: at.where === "file" } : null;
    const touch = job.touchUps[f.path];
    const transcript = job.transcripts[f.path] as { text?: unknown } | undefined;
    return {
      path: f.path, fileName: f.fileName, clip: isClip(f),
      picture: touch?.thumb ?? ((job.previews[f.path] as { preview?: string } | undefined)?.preview || null),
      captured: f.captured, day: (f.captured ?? "").slice(0, 10), camera: g?.label ?? "", cameraKey: g?.key ?? "", colour: g?.colour ?? "#888888",
      // Stars live on the record once there is one, a failed one too, else on the picks.
      stars: starsOf(tag as { rating?: number } | undefined, job.picks[f.path]),
      leftOut: job.excluded.has(f.path),
      keywords: ok ? words(ok.keywords) : words(f.keywords),
      caption: ok ? text(ok.caption) : text(f.caption),
      headline: text(ok?.headline),
      place: placeText(position, job.namedPlaces, job.groupPlace(f.path)),
      position, status: statusOf(tag, words(f.keywords)), touchedUp: !!touch, transcript: text(transcript?.text),
    };
  }).map((item: BrowseItem) => {
    item.searchText = searchTextOf(item);
    return item;
  });
}

export type Filter = "all" | "starred" | "unrated" | "touched" | "noPosition" | "noKeywords" | "stills" | "video";

export const FILTER_LABELS: [Filter, string][] = [
  ["all", "All"], ["starred", "Starred"], ["unrated", "Unrated"], ["touched", "Touched up"], ["noPosition", "No position"],
  ["noKeywords", "No keywords"], ["stills", "Stills"], ["video", "Video"],
];

const FILTERS: Record<Filter, (i: BrowseItem) => boolean> = {
  all: () => true,
  starred: (i) => i.stars >= 1,
  unrated: (i) => i.stars === 0 && !i.leftOut,
  touched: (i) => i.touchedUp,
  noPosition: (i) => !i.position,
  noKeywords: (i) => !i.keywords.length,
  stills: (i) => !i.clip,
  video: (i) => i.clip,
};

const searchTextOf = (i: BrowseItem) =>
  [i.fileName, i.keywords.join(" "), i.caption, i.headline, i.place, i.camera, i.transcript].join(" ").toLowerCase();

/** Every word of the search must be somewhere in the item's names, words and place. */
export function matchesSearch(i: BrowseItem, search: string): boolean {
  return matchesWords(i, searchWords(search));
}

const searchWords = (search: string) => search.toLowerCase().split(/\s+/).filter((w) => w);

function matchesWords(i: BrowseItem, want: readonly string[]): boolean {
  if (!want.length) return true;
  const hay = i.searchText ?? searchTextOf(i);
  for (const w of want) if (!hay.includes(w)) return false;
  return true;
}

export interface View {
  filter: Filter;
  search: string;
  day: string;
  camera: string;
}

export function shownItems(items: BrowseItem[], v: View): BrowseItem[] {
  const want = searchWords(v.search);
  const keep = FILTERS[v.filter];
  return items.filter((i) => matchesWords(i, want) && keep(i) && (!v.day || i.day === v.day) && (!v.camera || i.cameraKey === v.camera));
}

export const filterCount = (items: BrowseItem[], f: Filter) => items.filter(FILTERS[f]).length;

/** The map's dots: the shown items with a position, rings for those not saved, labelled with file name and place. */
export function browseDots(shown: BrowseItem[]): MapDot[] {
  const out: MapDot[] = [];
  for (const i of shown) {
    if (!i.position) continue;
    out.push({
      path: i.path, lat: i.position.lat, lon: i.position.lon, colour: i.colour, inFile: i.position.saved,
      label: i.place ? `${i.fileName} · ${i.place}` : i.fileName,
    });
  }
  return out;
}

/** The inspector's "Where": the place, else the position to five decimals, else "No position"; marked when not saved. */
export function whereText(i: BrowseItem): string {
  if (!i.position) return "No position";
  const at = i.place || `${i.position.lat.toFixed(5)}, ${i.position.lon.toFixed(5)}`;
  return i.position.saved ? at : `${at} (not saved yet)`;
}

/** "Tue 5 Mar" for a capture day written with colons (as cameras do) or hyphens; anything else as it is. */
export const shortDay = (day: string) => {
  const d = new Date(`${day.replace(/:/g, "-")}T12:00:00Z`);
  return Number.isNaN(d.getTime()) ? day : d.toLocaleDateString("en-GB", { weekday: "short", day: "numeric", month: "short", timeZone: "UTC" });
};
