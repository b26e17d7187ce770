// The delivery manifest a media library reads at ingest: one "mavikord-manifest.json" per
// folder with the captions, keywords, places and credits of the folder's files.
import type { ReleaseStatus, Shot } from "./exportClip";

export const MANIFEST_NAME = "mavikord-manifest.json";

/** One delivered file as the manifest describes it; empty values are left out when written. */
export interface ManifestSource {
  path: string;
  fileName: string;
  kind: "still" | "clip" | "sound";
  camera?: string;
  captured?: string;
  utc?: string;
  lat?: number | null;
  lon?: number | null;
  country?: string;
  countryCode?: string;
  region?: string;
  area?: string;
  location?: string;
  keywords?: string[];
  description?: string;
  headline?: string;
  rating?: number;
  creator?: string;
  copyright?: string;
  credit?: string;
  transcript?: string;
  speechSummary?: string;
  notes?: string;
  persons?: string[];
  releases?: ReleaseStatus;
  checksum?: string;
  sensitive: boolean;
  shots?: Shot[];
}

/** A text on one line: its line breaks become one blank. */
const clean = (s: string | undefined) => {
  if (!s) return "";
  // Two searches for a character cost less than a regular expression on the short texts of
  // 55,000 entries.
  return s.indexOf("\n") < 0 && s.indexOf("\r") < 0 ? s.trim() : s.replace(/[\r\n]+/g, " ").trim();
};
const cleanList = (l: readonly string[] | undefined) => {
  const out: string[] = [];
  if (l) for (let i = 0; i < l.length; i++) {
    const c = clean(l[i]);
    if (c) out.push(c);
  }
  return out;
};

// Each field is stored by its own name: one store through a key held in a variable, for every
// field of 55,000 entries, was a third of the manifests' time.
export function manifestFile(f: ManifestSource): Record<string, unknown> {
  const out: Record<string, unknown> = { fileName: clean(f.fileName), kind: f.kind };
  let c = clean(f.camera);
  if (c) out.camera = c;
  if ((c = clean(f.captured))) out.captured = c;
  if ((c = clean(f.utc))) out.utc = c;
  if (typeof f.lat === "number" && typeof f.lon === "number" && Number.isFinite(f.lat) && Number.isFinite(f.lon)) {
    out.lat = sixPlaces(f.lat);
    out.lon = sixPlaces(f.lon);
  }
  if ((c = clean(f.country))) out.country = c;
  if ((c = clean(f.countryCode))) out.countryCode = c;
  if ((c = clean(f.region))) out.region = c;
  if ((c = clean(f.area))) out.area = c;
  if ((c = clean(f.location))) out.location = c;
  const keywords = cleanList(f.keywords);
  if (keywords.length) out.keywords = keywords;
  if ((c = clean(f.description))) out.description = c;
  if ((c = clean(f.headline))) out.headline = c;
  const rating = Math.max(0, Math.min(5, Math.round(f.rating ?? 0)));
  if (rating > 0) out.rating = rating;
  if ((c = clean(f.creator))) out.creator = c;
  if ((c = clean(f.copyright))) out.copyright = c;
  if ((c = clean(f.credit))) out.credit = c;
  const transcript = (f.transcript ?? "").trim();
  if (transcript) out.transcript = transcript;
  if ((c = clean(f.speechSummary))) out.speechSummary = c;
  if ((c = clean(f.notes))) out.notes = c;
  const persons = cleanList(f.persons);
  if (persons.length) out.persons = persons;
  if (f.releases?.model) out.modelRelease = { status: f.releases.model.status, ids: cleanList(f.releases.model.ids) };
  if (f.releases?.property) out.propertyRelease = { status: f.releases.property.status, ids: cleanList(f.releases.property.ids) };
  if ((c = clean(f.checksum))) out.checksum = c;
  out.sensitive = f.sensitive;
  const shots = (f.shots ?? [])
    .filter((s) => clean(s.text))
    .map((s) => ({ start: Math.round(s.start * 10) / 10, end: Math.round(s.end * 10) / 10, text: clean(s.text) }));
  if (shots.length) out.shots = shots;
  return out;
}

/**
 * `Number(x.toFixed(6))`, the position as the manifest keeps it. Scaling and rounding gives the
 * same number whenever the scaled value is not within reach of a tie (its error is below 1e-7
 * up to 1,000); toFixed otherwise. toFixed on both coordinates of 55,000 entries was a seventh
 * of the manifests' time.
 */
export function sixPlaces(x: number): number {
  const a = Math.abs(x);
  if (a <= 1000) {
    const m = a * 1e6;
    if (Math.abs(m - Math.floor(m) - 0.5) > 1e-6) {
      const n = Math.round(m) / 1e6;
      return x < 0 ? -n : n;
    }
  }
  return Number(x.toFixed(6));
}

export interface JobCredits {
  job: string;
  client: string;
  creator: string;
  copyright: string;
  credit: string;
  usageTerms: string;
  email: string;
  website: string;
}

export interface AiSummary {
  calls: number;
  models: string[];
  promptVersions: string[];
  positions: string;
  tokens: number;
  first: string;
  last: string;
  tiers: string[];
}

/**
 * The summary of the job's cloud requests from its log of what left the computer; null when
 * there were none. Tagging requests are the "tag" ones: only they send a position.
 */
export function aiSummary(calls: readonly Record<string, unknown>[]): AiSummary | null {
  if (!calls.length) return null;
  const text = (v: unknown) => (typeof v === "string" ? v.trim() : "");
  const distinct = (k: string) => [...new Set(calls.map((c) => text(c[k])).filter((v) => v))];
  const positions = [...new Set(calls.filter((c) => c.kind === "tag").map((c) => text(c.position)))];
  const times = calls.map((c) => text(c.at)).filter((v) => v).sort();
  return {
    calls: calls.length,
    models: distinct("model").sort(),
    promptVersions: distinct("promptVersion"),
    positions: positions.length === 0 ? "n/a" : positions.length === 1 ? positions[0]! : "mixed",
    tokens: calls.reduce((n, c) => n + (typeof c.totalTokens === "number" && Number.isFinite(c.totalTokens) ? c.totalTokens : 0), 0),
    first: times[0] ?? "",
    last: times[times.length - 1] ?? "",
    tiers: distinct("tier"),
  };
}

export interface ManifestRelease {
  ref: string;
  kind: string;
  name: string;
  subject: string;
  clip: string;
  signed: boolean;
  /** Signing time, ms since the epoch. */
  t: number;
}

export interface ManifestMeta {
  app: string;
  now: Date;
  job: JobCredits;
  ai?: AiSummary | null;
  releases?: readonly ManifestRelease[];
}

const utcSeconds = (d: Date) => d.toISOString().slice(0, 19) + "Z";

function jobPart(j: JobCredits, now: Date): Record<string, string> {
  const out: Record<string, string> = {};
  const year = String(now.getUTCFullYear());
  const filled: JobCredits = { ...j, copyright: j.copyright.replaceAll("{year}", year).replaceAll("{photographer}", j.creator) };
  for (const k of ["job", "client", "creator", "copyright", "credit", "usageTerms", "email", "website"] as const) {
    const v = clean(filled[k]);
    if (v) out[k] = v;
  }
  return out;
}

/** The document of one folder, its entries given already in the job's order. */
export function manifestDocument(folder: string, entries: readonly Record<string, unknown>[], meta: ManifestMeta): string {
  const doc: Record<string, unknown> = {
    mavikord: { version: "1", app: meta.app || "unknown", written: utcSeconds(meta.now) },
    folder,
    job: jobPart(meta.job, meta.now),
  };
  if (meta.ai && meta.ai.calls > 0) doc.ai = { ...meta.ai, log: "sent-log.csv beside the job file" };
  if (meta.releases?.length) {
    doc.releases = meta.releases.map((r) => {
      const o: Record<string, unknown> = {};
      for (const k of ["ref", "kind", "name", "subject", "clip"] as const) {
        const v = clean(r[k]);
        if (v) o[k] = v;
      }
      o.signed = r.signed;
      o.signedAt = new Date(r.t).toISOString();
      return o;
    });
  }
  doc.files = entries;
  return JSON.stringify(doc, null, 2) + "\n";
}

export const folderOfPath = (path: string, windows: boolean) => {
  const i = windows ? Math.max(path.lastIndexOf("\\"), path.lastIndexOf("/")) : path.lastIndexOf("/");
  return i < 0 ? "" : path.slice(0, i);
};

export const MANIFEST_TEXTS = {
  wrote: (n: number) => `Wrote ${n} ${MANIFEST_NAME} file${n === 1 ? "" : "s"} beside the media.`,
  nothing: "Nothing to write.",
  replaced: (path: string) =>
    `${path} wasn't a manifest this program can read, so it was replaced; its old contents are gone from the delivery.`,
};

export interface ManifestIo {
  exists: (path: string) => Promise<boolean>;
  read: (path: string) => Promise<string>;
  write: (path: string, text: string) => Promise<void>;
  warn: (text: string) => void;
  windows: boolean;
}

/**
 * The entries of an earlier manifest this job must keep: a second job delivering into the
 * same folder would otherwise drop the first job's captions from the library's ingest. An
 * unreadable or foreign file gives none (and the caller warns).
 */
function earlierEntries(text: string): Record<string, unknown>[] | null {
  try {
    const doc = JSON.parse(text.replace(/^\uFEFF/, "")) as Record<string, unknown>;
    const tag = doc?.mavikord as Record<string, unknown> | undefined;
    if (!tag || typeof tag !== "object" || !Array.isArray(doc.files)) return null;
    return doc.files.filter((e): e is Record<string, unknown> => !!e && typeof e === "object" && typeof (e as Record<string, unknown>).fileName === "string");
  } catch {
    return null;
  }
}

/**
 * Writes one manifest per folder, folders in order of first appearance, and answers the written
 * paths. The first failed write stops the run; manifests already written stay.
 */
export async function writeManifests(files: readonly ManifestSource[], meta: ManifestMeta, io: ManifestIo): Promise<string[]> {
  const groups = new Map<string, ManifestSource[]>();
  for (const f of files) {
    const folder = folderOfPath(f.path, io.windows);
    let g = groups.get(folder);
    if (!g) groups.set(folder, (g = []));
    g.push(f);
  }
  const written: string[] = [];
  const sep = io.windows ? "\\" : "/";
  for (const [folder, group] of groups) {
    const path = `${folder}${sep}${MANIFEST_NAME}`;
    const entries = group.map(manifestFile);
    if (await io.exists(path)) {
      let kept: Record<string, unknown>[] | null = null;
      try {
        kept = earlierEntries(await io.read(path));
      } catch {
        kept = null;
      }
      if (kept === null) io.warn(MANIFEST_TEXTS.replaced(path));
      else {
        const mine = new Set(group.map((f) => f.fileName));
        for (const e of kept) if (!mine.has(e.fileName as string)) entries.push(e);
      }
    }
    await io.write(path, manifestDocument(folder, entries, meta));
    written.push(path);
  }
  return written;
}
