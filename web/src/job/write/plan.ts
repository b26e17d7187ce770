// What a write into stills changes: which keywords go in and which come out, the place and date
// at the head of a caption, which files are raws that a maker's own software may refuse once
// changed, and which paths get an XMP sidecar instead of being written themselves.

const norm = (w: string) => w.trim().toLowerCase();

/** The extension of a path, lower-cased; "" when it has none. */
export function extensionOf(path: string): string {
  const dot = path.lastIndexOf(".");
  if (dot < 0 || dot < path.lastIndexOf("/") || dot < path.lastIndexOf("\\")) return "";
  return path.slice(dot + 1).toLowerCase();
}

export interface RawKind {
  maker: string;
  program: string;
  /** The maker's software was seen refusing a changed raw. */
  tested: boolean;
}

const RAW_KINDS: [string[], RawKind][] = [
  [["arw", "sr2", "srf"], { maker: "Sony", program: "Sony Imaging Edge", tested: true }],
  [["nef", "nrw"], { maker: "Nikon", program: "Nikon NX Studio", tested: false }],
  [["cr2", "cr3", "crw"], { maker: "Canon", program: "Canon Digital Photo Professional", tested: false }],
  [["raf"], { maker: "Fujifilm", program: "FUJIFILM X RAW STUDIO", tested: false }],
  [["orf", "ori"], { maker: "OM System / Olympus", program: "OM Workspace", tested: false }],
  [["rw2"], { maker: "Panasonic", program: "Panasonic's raw software", tested: false }],
  [["pef"], { maker: "Pentax", program: "Pentax Digital Camera Utility", tested: false }],
  [["3fr", "fff"], { maker: "Hasselblad", program: "Hasselblad Phocus", tested: false }],
  [["iiq"], { maker: "Phase One", program: "Phase One's own tools", tested: false }],
  [["rwl", "raw"], { maker: "Leica", program: "Leica's own software", tested: false }],
  [["gpr"], { maker: "GoPro", program: "GoPro Quik", tested: false }],
];
const RAW_BY_EXT = new Map(RAW_KINDS.flatMap(([exts, kind]) => exts.map((e) => [e, kind] as const)));

/** The maker whose software may refuse this raw once written into; null for other files. */
export const rawKindOf = (path: string): RawKind | null => RAW_BY_EXT.get(extensionOf(path)) ?? null;

const WRITTEN_THEMSELVES = new Set([
  "jpg", "jpeg", "heic", "heif", "hif", "tif", "tiff", "mp4", "mov", "mxf", "r3d", "nev", "braw", "crm", "wav", "bwf",
]);

/** In sidecar mode this file's metadata goes into "<name>.xmp" beside it. */
export const isSidecarCandidate = (path: string): boolean => !WRITTEN_THEMSELVES.has(extensionOf(path));

export interface KeywordPlan {
  add: string[];
  remove: string[];
  /** The words this program has put into the file once the write is done: the only ones it may take out later. */
  ownedAfter: string[];
}

function firstOf(words: readonly string[], key: (w: string) => string): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const w of words) {
    if (!w.trim()) continue;
    const k = key(w);
    if (seen.has(k)) continue;
    seen.add(k);
    out.push(w);
  }
  return out;
}

/**
 * The keyword changes that bring a file from `fileKeywords` to `wanted`. In "keep" mode only
 * words this program wrote before (`written`) may come out, so a keyword the photographer set
 * in another app survives; "replace" takes out every word that is not wanted.
 */
export function keywordPlan(
  fileKeywords: readonly string[],
  wanted: readonly string[],
  written: readonly string[],
  mode: "keep" | "replace",
): KeywordPlan {
  const inFile = new Set(fileKeywords.map(norm));
  const wantedSet = new Set(wanted.map(norm));
  const add = firstOf(wanted, norm).filter((w) => !inFile.has(norm(w))).map((w) => w.trim());
  let remove: string[];
  if (mode === "replace") {
    remove = firstOf(fileKeywords, (w) => w).filter((w) => !wantedSet.has(norm(w)));
  } else {
    const dropped = new Set(written.map(norm).filter((w) => w && !wantedSet.has(w)));
    remove = firstOf(fileKeywords, (w) => w).filter((w) => dropped.has(norm(w)));
  }
  const removed = new Set(remove.map(norm));
  const spelling = new Map<string, string>();
  for (const w of written) if (w.trim() && !spelling.has(norm(w))) spelling.set(norm(w), w.trim());
  const owned: string[] = [];
  const ownedKeys = new Set<string>();
  const own = (key: string, fallback: string) => {
    if (ownedKeys.has(key)) return;
    ownedKeys.add(key);
    owned.push(spelling.get(key) ?? fallback.trim());
  };
  // A written word counts only while it is still in the file after this write.
  for (const w of written) {
    const k = norm(w);
    if (k && inFile.has(k) && !removed.has(k)) own(k, w);
  }
  for (const w of add) own(norm(w), w);
  return { add, remove, ownedAfter: owned };
}

const MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];

/** "2 October 2026" from a camera time "2026:10:02 09:14:00" (or "2026-10-02…"); "" when there is none. */
export function captionDate(captured: string | null | undefined): string {
  const m = /^(\d{4})[:-](\d{2})[:-](\d{2})/.exec(captured ?? "");
  if (!m) return "";
  const month = MONTHS[Number(m[2]) - 1];
  const day = Number(m[3]);
  return month && day >= 1 && day <= 31 ? `${day} ${month} ${m[1]}` : "";
}

export interface CaptionPlace {
  pin?: string | null;
  namedPlace?: string | null;
  groupLocation?: string | null;
  city?: string | null;
  country?: string | null;
}

/**
 * The agency-style caption: "<place parts>, <date>. <caption>". Parts repeat only once (case
 * aside); a caption that already begins with the text is left as it is, so saving twice never
 * prepends twice.
 */
export function datelineCaption(caption: string, place: CaptionPlace, captured: string | null | undefined): string {
  const parts = [place.pin, place.namedPlace, place.groupLocation, place.city, place.country, captionDate(captured)];
  const head = firstOf(parts.map((p) => (p ?? "").trim()), norm).join(", ");
  if (!head || !caption.trim()) return caption;
  if (caption.trimStart().startsWith(head)) return caption;
  return `${head}. ${caption}`;
}

/** The keywords of a file that neither the user approved nor this program wrote. */
export function otherKeywords(fileKeywords: readonly string[], approved: readonly string[], written: readonly string[]): string[] {
  const ours = new Set([...approved, ...written].map(norm));
  return firstOf(fileKeywords, norm).filter((w) => !ours.has(norm(w)));
}
