// The Deliver step's export run: every ticked format written into the exports folder in one
// fixed order, then the clips' XMP sidecars and the manifests. The first failure stops the run;
// what was written stays.
import type { ExifRun, TagPair, TagWrite } from "../client/answers/metadata";
import { placeText, type ExportClip, type ReleaseStatus } from "./exportClip";
import { aleFiles, resolveCsv, shotLogCsv } from "./layouts";
import { fcpxml, xmeml } from "./xml";

export const SIDECAR_BATCH = 100;

export const RUN_TEXTS = {
  busy: "Exporting",
  noRate: (names: string[]) =>
    `${names.length} clips have no readable frame rate, so 25 fps is assumed in the exports: ${names.slice(0, 5).join(", ")}${names.length > 5 ? "…" : ""}`,
  sharedSidecar: (names: string[]) =>
    `No XMP sidecar for ${names.join(", ")}: these files share one sidecar name in one folder, so one sidecar would mix their tags or replace a still's own.`,
  sidecarsFailed: "ExifTool couldn't write the XMP sidecars.",
  fewerSidecars: (n: number, m: number) => `Only ${n} of ${m} XMP sidecars were written. Details are above.`,
  exported: (n: number) => `Exported ${n} clips.`,
  eventName: "Mavikord import",
};

/** "<clip path without extension>.xmp"; ".xmp" appended when the name has no extension. */
export function sidecarPath(path: string): string {
  const slash = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  const dot = path.lastIndexOf(".");
  return (dot > slash + 1 ? path.slice(0, dot) : path) + ".xmp";
}

export interface SidecarCredits {
  usageTerms: string;
  email: string;
  website: string;
}

export interface ExportFormats {
  shotLog: boolean;
  resolve: boolean;
  fcp: boolean;
  avid: boolean;
  premiere: boolean;
  xmp: boolean;
  manifest: boolean;
}

/** The IPTC PLUS release fields of a file, by the job's release rules. */
export type ReleaseTagsOf = (status: ReleaseStatus | undefined) => TagPair[];

export function sidecarTags(c: ExportClip, credits: SidecarCredits, releaseTags: ReleaseTagsOf): TagPair[] {
  const out: TagPair[] = [];
  const add = (name: string, v: string) => {
    if (v.trim()) out.push([name, v]);
  };
  const place = placeText(c);
  add("XMP-dc:Description", c.description);
  for (const k of c.keywords) add("XMP-dc:Subject", k);
  if (c.rating > 0) out.push(["XMP-xmp:Rating", String(c.rating)]);
  add("XMP-photoshop:Headline", c.headline);
  add("XMP-xmpDM:LogComment", [c.keywords.join(", "), place].filter((s) => s).join(" | "));
  add("XMP-xmpDM:ShotLocation", place);
  add("XMP-dc:Creator", c.creator);
  add("XMP-dc:Rights", c.copyright);
  add("XMP-photoshop:Credit", c.credit);
  add("XMP-xmpRights:UsageTerms", credits.usageTerms);
  add("XMP-iptcCore:CreatorWorkEmail", credits.email);
  add("XMP-iptcCore:CreatorWorkURL", credits.website);
  add("XMP-photoshop:TransmissionReference", c.job);
  add("XMP-photoshop:Country", c.country);
  add("XMP-iptcCore:CountryCode", c.countryCode);
  add("XMP-photoshop:State", c.region);
  add("XMP-photoshop:City", c.area);
  add("XMP-iptcCore:Location", c.location);
  if (c.lat !== null && c.lon !== null) out.push(["XMP-exif:GPSLatitude", c.lat.toFixed(6)], ["XMP-exif:GPSLongitude", c.lon.toFixed(6)]);
  out.push(...releaseTags(c.releases));
  return out;
}

/**
 * The sidecar each clip may have. Two clips of one stem in one folder (A001C007.MOV and
 * A001C007.MXF), or a clip beside a raw still of its stem, would share one ".xmp": one export
 * would mix two files' tags or write over the still's keywords and position. Such a path gets
 * no sidecar; the names are answered for one warning. Names compare without case, as on the
 * cards' own file systems.
 */
export function sidecarPlan(clips: readonly ExportClip[], jobPaths: readonly string[]): { items: { clip: ExportClip; path: string }[]; shared: string[] } {
  const claims = new Map<string, string[]>();
  for (const p of new Set([...jobPaths, ...clips.map((c) => c.path)])) {
    const key = sidecarPath(p).toLowerCase();
    const l = claims.get(key);
    if (l) l.push(p);
    else claims.set(key, [p]);
  }
  const items: { clip: ExportClip; path: string }[] = [];
  const shared = new Set<string>();
  for (const c of clips) {
    const path = sidecarPath(c.path);
    const claimants = claims.get(path.toLowerCase())!;
    if (claimants.length > 1) for (const p of claimants) shared.add(p.slice(Math.max(p.lastIndexOf("/"), p.lastIndexOf("\\")) + 1));
    else items.push({ clip: c, path });
  }
  return { items, shared: [...shared] };
}

export interface RunDeps {
  write: (path: string, text: string) => Promise<void>;
  writeTags: (items: TagWrite[], keepExisting: boolean, sidecars: boolean) => Promise<ExifRun>;
  log: (text: string, tone: "info" | "warn" | "error") => void;
  progress: (done: number, total: number) => void;
  /** The release register's text, or null when the job holds no releases. */
  releases: () => string | null;
  manifests: () => Promise<string[]>;
}

export interface RunInput {
  clips: readonly ExportClip[];
  /** Every file of the job (stills too): the sidecar names they claim. */
  jobPaths: readonly string[];
  folder: string;
  separator: string;
  base: string;
  jobName: string;
  formats: ExportFormats;
  windows: boolean;
  credits: SidecarCredits;
  releaseTags: ReleaseTagsOf;
}

export interface RunResult {
  written: string[];
  sidecars: number;
  manifests: number;
}

export async function runExports(input: RunInput, deps: RunDeps): Promise<RunResult> {
  const { clips, formats } = input;
  const result: RunResult = { written: [], sidecars: 0, manifests: 0 };
  const noRate = clips.filter((c) => c.noRate).map((c) => c.fileName);
  if (noRate.length) deps.log(RUN_TEXTS.noRate(noRate), "warn");
  const out = async (name: string, text: string) => {
    const path = `${input.folder}${input.separator}${input.base}_${name}`;
    await deps.write(path, text);
    result.written.push(path);
  };
  const title = input.jobName.trim() || RUN_TEXTS.eventName;
  if (formats.shotLog) await out("shot-log.csv", shotLogCsv(clips));
  const register = deps.releases();
  if (register !== null) await out("releases.csv", register);
  if (formats.resolve) await out("resolve-metadata.csv", resolveCsv(clips));
  if (formats.fcp && !input.windows) await out("finalcut.fcpxml", fcpxml(clips, title));
  if (formats.avid) for (const f of aleFiles(clips)) await out(`avid_${f.name}`, f.text);
  if (formats.premiere) await out("premiere.xml", xmeml(clips, title));
  if (formats.xmp) {
    const plan = sidecarPlan(clips, input.jobPaths);
    if (plan.shared.length) deps.log(RUN_TEXTS.sharedSidecar(plan.shared), "warn");
    const items = plan.items.map((i) => ({ path: i.path, tags: sidecarTags(i.clip, input.credits, input.releaseTags) })).filter((i) => i.tags.length);
    for (let i = 0; i < items.length; i += SIDECAR_BATCH) {
      const batch = items.slice(i, i + SIDECAR_BATCH);
      const run = await deps.writeTags(batch, false, true);
      if (run.stderr.trim()) deps.log(run.stderr.trim(), "warn");
      if (!run.ok && run.updated === 0) throw new Error(run.stderr.trim() || RUN_TEXTS.sidecarsFailed);
      result.sidecars += run.updated;
      deps.progress(Math.min(i + SIDECAR_BATCH, items.length), items.length);
    }
    if (result.sidecars < items.length) deps.log(RUN_TEXTS.fewerSidecars(result.sidecars, items.length), "warn");
  }
  if (formats.manifest) result.manifests = (await deps.manifests()).length;
  deps.log(RUN_TEXTS.exported(clips.length), "info");
  return result;
}
