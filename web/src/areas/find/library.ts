// Find in all jobs: the search as it runs while the user types (one search per burst of typing,
// and an answer that a newer search has overtaken never replaces the newer one), and the rebuild
// of the library from the recent jobs.
import { commandClient } from "../../client/commands";
import { plural } from "../../client/plural";
import type { LibraryFile, LibraryHit, LibraryJob, LibraryJobRow, LibraryQuery } from "../../client/answers/find";

export interface FindFilters {
  text: string;
  client: string;
  place: string;
  camera: string;
  stars: number;
  from: string;
  to: string;
}

export const emptyFilters = (): FindFilters => ({ text: "", client: "", place: "", camera: "", stars: 0, from: "", to: "" });

export const SEARCH_DELAY_MS = 250;
export const SEARCH_LIMIT = 600;

export const queryOf = (f: FindFilters): LibraryQuery => ({
  text: f.text, client: f.client, place: f.place, camera: f.camera, minStars: f.stars, from: f.from, to: f.to, limit: SEARCH_LIMIT,
});

export const findTexts = {
  title: "Find in the library",
  heading: "Find",
  intro: "Every job's files: keywords, captions, places, transcripts",
  searchLabel: "Search every job's files",
  placeholder: "e.g. elephant waterhole, or \"coffee picking\"",
  anyClient: "Any client",
  anyStars: "Any stars",
  nothing: (noJobs: boolean) => `Nothing found${noJobs ? ": no jobs in the library yet. Jobs are added as they save, or rebuild from recent jobs below" : ""}.`,
  library: (jobs: number, files: number) => `Library: ${plural(jobs, "job")}, ${plural(files, "file")}`,
  rebuild: "Rebuild from recent jobs",
  rebuilding: "Rebuilding…",
  remove: "Remove from library",
  openJob: "Open job",
  reveal: (fileManager: string) => `Reveal in ${fileManager}`,
  notConnected: (volume: string, file: string) => `Drive not connected: ${volume}. ${file} is on it.`,
  rebuilt: (n: number, total: number) => `Rebuilt from ${n} of ${total} recent jobs.`,
  jobFailed: (name: string, error: string) => `${name}: ${error}`,
  isIn: (file: string, folder: string) => `${file} is in ${folder}.`,
} as const;

/** Runs a search `delay` ms after the last change; answers of searches overtaken are dropped. */
export class SearchRunner {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private latest = 0;

  constructor(
    private readonly search: (q: LibraryQuery) => Promise<LibraryHit[]>,
    private readonly done: (hits: LibraryHit[]) => void,
    private readonly failed: (error: string) => void,
    private readonly delay = SEARCH_DELAY_MS,
  ) {}

  /** A filter changed: the search waits for the typing to pause. */
  changed(filters: FindFilters): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.now(filters);
    }, this.delay);
  }

  async now(filters: FindFilters): Promise<void> {
    const mine = ++this.latest;
    try {
      const hits = await this.search(queryOf(filters));
      if (mine === this.latest) this.done(hits);
    } catch (e) {
      if (mine === this.latest) this.failed(e instanceof Error ? e.message : String(e));
    }
  }

  stop(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.latest++;
  }
}

/** Hits grouped by job file, in the order the answer brings them. */
export function groupHits(hits: LibraryHit[]): { jobFile: string; job: string; client: string; hits: LibraryHit[] }[] {
  const groups = new Map<string, { jobFile: string; job: string; client: string; hits: LibraryHit[] }>();
  for (const h of hits) {
    let g = groups.get(h.jobFile);
    if (!g) groups.set(h.jobFile, (g = { jobFile: h.jobFile, job: h.job, client: h.client, hits: [] }));
    g.hits.push(h);
  }
  return [...groups.values()];
}

export const groupHeading = (g: { job: string; client: string; hits: unknown[] }) =>
  `${g.job}${g.client ? ` · ${g.client}` : ""} · ${plural(g.hits.length, "file")}`;

export const hitLine = (h: LibraryHit) => [h.day, h.place, h.camera].filter(Boolean).join(" · ");

const CLIP = /\.(mp4|mov|mxf|r3d|nev|braw|crm|wav|bwf)$/i;
type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => !!v && typeof v === "object" && !Array.isArray(v);
const str = (v: unknown) => (typeof v === "string" ? v : "");

export interface LibraryIo {
  readText(path: string): Promise<string>;
  exists(path: string): Promise<boolean>;
}

const io: LibraryIo = { readText: (p) => commandClient.readTextFile(p), exists: (p) => commandClient.fileExists(p) };

/** A saved job read back for the library, or null when the file isn't a job. */
export async function libraryJobFromFile(jobFile: string, name: string, sep = "/", files: LibraryIo = io): Promise<LibraryJob | null> {
  const doc = JSON.parse(await files.readText(jobFile)) as Obj;
  if (!isObj(doc) || !Array.isArray(doc.folders)) return null;
  let kw: Obj = {};
  const outDir = str(doc.outDir).replace(/[\\/]+$/, "");
  if (outDir) {
    const path = `${outDir}${sep}mavikord-keywords.json`;
    if (await files.exists(path)) {
      try {
        const k = JSON.parse(await files.readText(path));
        if (isObj(k)) kw = k;
      } catch {
        kw = {};
      }
    }
  }
  const tags = isObj(kw.tags) ? kw.tags : {};
  const transcripts = isObj(kw.transcripts) ? kw.transcripts : {};
  const previews = isObj(kw.previews) ? kw.previews : {};
  const photoPlace = isObj(doc.photoPlace) ? doc.photoPlace : {};
  const groups = isObj(doc.placeGroups) ? doc.placeGroups : {};
  const paths = [...new Set([...Object.keys(tags), ...Object.keys(photoPlace), ...Object.keys(transcripts)])];
  const out: LibraryFile[] = paths.map((path) => {
    const tag = isObj(tags[path]) && !(tags[path] as Obj).error ? (tags[path] as Obj) : null;
    const group = isObj(groups[str(photoPlace[path])]) ? (groups[str(photoPlace[path])] as Obj) : {};
    const tr = isObj(transcripts[path]) ? (transcripts[path] as Obj) : {};
    const pv = isObj(previews[path]) ? (previews[path] as Obj) : {};
    const fileName = path.replace(/[\\/]+$/, "").split(/[\\/]/).pop() ?? path;
    const rating = tag && typeof tag.rating === "number" ? tag.rating : 0;
    return {
      path, fileName, kind: CLIP.test(fileName) ? "clip" : "still", day: "",
      place: str(group.location), estate: "", town: str(group.city), country: str(group.country), lat: null, lon: null, camera: "",
      stars: rating, keywords: tag && Array.isArray(tag.keywords) ? tag.keywords.filter((k): k is string => typeof k === "string") : [],
      caption: tag ? str(tag.caption) : "", headline: tag ? str(tag.headline) : "",
      summary: str(tr.summary), transcript: str(tr.transcript) || str(tr.text), preview: str(pv.preview) || str(pv.path),
    };
  });
  return { jobFile, name: str(doc.job) || name, client: str(doc.client), files: out };
}

export interface RebuildHost {
  jobs(): Promise<LibraryJobRow[]>;
  read(jobFile: string, name: string): Promise<LibraryJob | null>;
  index(job: LibraryJob): Promise<unknown>;
}

/**
 * Puts the recent jobs back in the library. Every recent job is read back from its file: one
 * whose file is gone or unreadable is named with its error and not counted, even when the
 * library still lists it. A job the library already lists keeps the rows it has: they were
 * written while the job was open and know each file's day, camera and position, which a job
 * read back from its file doesn't. Only jobs missing from the library are indexed again.
 */
export async function rebuildLibrary(recent: { path: string; name: string }[], host: RebuildHost): Promise<{ message: string; errors: string[] }> {
  const listed = new Set((await host.jobs()).map((j) => j.jobFile));
  let n = 0;
  const errors: string[] = [];
  for (const r of recent) {
    try {
      const job = await host.read(r.path, r.name);
      if (!job) continue;
      if (!listed.has(r.path)) await host.index(job);
      n++;
    } catch (e) {
      errors.push(findTexts.jobFailed(r.name, e instanceof Error ? e.message : String(e)));
    }
  }
  return { message: [...errors, findTexts.rebuilt(n, recent.length)].join(" "), errors };
}
