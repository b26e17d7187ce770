// Releases signed in the companion app: which files each covers, and the IPTC PLUS fields a
// covered still gets.
import type { TagPair } from "../../client/answers/metadata";
import type { FieldRelease as DayRelease } from "../dayFile";

export type ReleaseKind = "person" | "minor" | "location" | "property" | "onCamera";

/** A release as the day files bring it, its kind one the covering rules know. */
export interface FieldRelease extends Omit<DayRelease, "kind"> {
  kind: ReleaseKind;
}

/** The user's changes to what a release covers. */
export interface ReleaseCover {
  from?: number;
  to?: number;
  add?: string[];
  remove?: string[];
}

export const RELEASE_KIND_LABELS: Record<ReleaseKind, string> = {
  person: "Person", minor: "Minor (with guardian)", location: "Location", property: "Property", onCamera: "Consent on camera",
};

export const TWO_HOURS_MS = 2 * 3600 * 1000;

export interface ReleaseFile {
  path: string;
  fileName: string;
}

const stem = (fileName: string) => {
  const base = fileName.replace(/^.*[\\/]/, "");
  const dot = base.lastIndexOf(".");
  return (dot > 0 ? base.slice(0, dot) : base).trim().toLowerCase();
};

/**
 * The paths a release covers: the files whose corrected time (ms) lies within two hours either
 * side of the signing, both ends included, or for consent on camera the clip named on the phone;
 * then the files added by name (still in the job), less the files taken out.
 */
export function releaseCoverage<F extends ReleaseFile>(
  release: FieldRelease,
  files: readonly F[],
  timeOf: (f: F) => number | null,
  cover: ReleaseCover = {},
): string[] {
  const out = new Set<string>();
  if (release.kind === "onCamera") {
    const clip = release.clip.trim().toLowerCase();
    if (clip) for (const f of files) if (stem(f.fileName) === clip) out.add(f.path);
  } else {
    const from = cover.from ?? release.t - TWO_HOURS_MS;
    const to = cover.to ?? release.t + TWO_HOURS_MS;
    for (const f of files) {
      const t = timeOf(f);
      if (t !== null && t >= from && t <= to) out.add(f.path);
    }
  }
  const inJob = new Set(files.map((f) => f.path));
  for (const p of cover.add ?? []) if (inJob.has(p)) out.add(p);
  for (const p of cover.remove ?? []) out.delete(p);
  return files.filter((f) => out.has(f.path)).map((f) => f.path);
}

export interface ReleaseStatus {
  model?: { status: "MR-UMR" | "MR-LMR"; ids: string[] };
  property?: { status: "PR-UPR" | "PR-LPR"; ids: string[] };
}

const isModel = (k: ReleaseKind) => k === "person" || k === "minor" || k === "onCamera";

/** Every file's release status, from the coverage of each release. */
export function releaseStatuses(releases: readonly FieldRelease[], coverage: (r: FieldRelease) => string[]): Map<string, ReleaseStatus> {
  const gathered = new Map<string, { model: FieldRelease[]; property: FieldRelease[] }>();
  for (const r of releases) {
    for (const path of coverage(r)) {
      let g = gathered.get(path);
      if (!g) gathered.set(path, (g = { model: [], property: [] }));
      (isModel(r.kind) ? g.model : g.property).push(r);
    }
  }
  const ids = (list: FieldRelease[]) => [...new Set(list.map((r) => r.ref))];
  const out = new Map<string, ReleaseStatus>();
  for (const [path, g] of gathered) {
    const s: ReleaseStatus = {};
    if (g.model.length) s.model = { status: g.model.every((r) => r.signed) ? "MR-UMR" : "MR-LMR", ids: ids(g.model) };
    if (g.property.length) s.property = { status: g.property.every((r) => r.signed) ? "PR-UPR" : "PR-LPR", ids: ids(g.property) };
    out.set(path, s);
  }
  return out;
}

const STATUS_LABELS = {
  "MR-UMR": "Unlimited Model Releases", "MR-LMR": "Limited or Incomplete Model Releases",
  "PR-UPR": "Unlimited Property Releases", "PR-LPR": "Limited or Incomplete Property Releases",
} as const;

/** The release fields of one file; none for a file no release covers (never "None"). */
export function releaseTags(status: ReleaseStatus | undefined): TagPair[] {
  const out: TagPair[] = [];
  if (!status) return out;
  const pair = (prefix: "Model" | "Property", s: { status: keyof typeof STATUS_LABELS; ids: string[] }) => {
    out.push([`XMP-plus:${prefix}ReleaseStatus`, STATUS_LABELS[s.status]]);
    s.ids.forEach((id, i) => out.push([`XMP-plus:${prefix}ReleaseID${i ? "+" : ""}`, id]));
  };
  if (status.model) pair("Model", status.model);
  if (status.property) pair("Property", status.property);
  return out;
}

/** The job file a typed name means: its name without extension, any case; null when none. */
export function fileByName<F extends ReleaseFile>(files: readonly F[], typed: string): F | null {
  const want = typed.trim().toLowerCase();
  if (!want) return null;
  return files.find((f) => stem(f.fileName) === want) ?? null;
}

export const noFileCalled = (name: string) => `No file called ${name} in this job.`;
