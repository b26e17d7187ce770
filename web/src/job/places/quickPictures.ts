// The small pictures beside each group in "Name the places": previews the job already has, and
// where too few exist, quick pictures of the group's first, middle and last file, made one at a
// time and only shown (they are not the job's previews).

export const PICTURES_SHOWN = 4;

export const QUICK_TEXTS = {
  making: "Making pictures…",
  noFolder: "Pictures appear once the job has a previews folder.",
};

export interface GroupFile {
  path: string;
  clip: boolean;
  durationSec?: number;
}

export interface GroupPictures {
  /** Up to four pictures to show: [file path, picture path]. */
  shown: [string, string][];
  /** Files whose quick picture isn't made yet. */
  wanted: GroupFile[];
}

/**
 * The pictures of one group. Quick pictures are asked for only when fewer than min(3, size)
 * members have a preview, and then for the first, middle and last member.
 */
export function groupPictures(
  members: readonly GroupFile[],
  previewOf: (path: string) => string | undefined,
  quick: Pick<QuickPictures, "pictureOf">,
): GroupPictures {
  const shown: [string, string][] = [];
  let previews = 0;
  for (const m of members) {
    const p = previewOf(m.path);
    if (!p) continue;
    previews++;
    if (shown.length < PICTURES_SHOWN) shown.push([m.path, p]);
  }
  const wanted: GroupFile[] = [];
  if (previews < Math.min(3, members.length)) {
    const n = members.length;
    const picks = [...new Set([0, Math.floor((n - 1) / 2), n - 1])].map((i) => members[i]);
    for (const m of picks) {
      if (previewOf(m.path)) continue;
      const made = quick.pictureOf(m.path);
      if (made) {
        if (shown.length < PICTURES_SHOWN) shown.push([m.path, made]);
      } else if (made === undefined) wanted.push(m);
    }
  }
  return { shown, wanted };
}

export interface QuickDeps {
  /** A still's preview into the previews folder; its path, or null when none could be made. */
  still(path: string): Promise<string | null>;
  /** One 480-pixel frame of a clip. */
  clip(path: string, durationSec: number): Promise<string | null>;
  /** Called after each picture, made or not. */
  changed(): void;
}

/** One file at a time, each file once: a failure is remembered as "no picture" and not retried. */
export class QuickPictures {
  private made = new Map<string, string | null>();
  private queue: GroupFile[] = [];
  private queued = new Set<string>();
  private running = false;
  private generation = 0;
  private context = "";

  constructor(private deps: QuickDeps) {}

  /** The picture made for a file; null when none could be made; undefined when not made yet. */
  pictureOf(path: string): string | null | undefined {
    return this.made.get(path);
  }

  isPending(path: string): boolean {
    return this.queued.has(path);
  }

  want(files: readonly GroupFile[]): void {
    for (const f of files) {
      if (this.made.has(f.path) || this.queued.has(f.path)) continue;
      this.queued.add(f.path);
      this.queue.push(f);
    }
    if (!this.running && this.queue.length) void this.work();
  }

  /** Forgets everything when the job or its previews folder is another than before. */
  within(context: string): void {
    if (context === this.context) return;
    this.context = context;
    this.reset();
  }

  /** Forgets everything: work under way is dropped. */
  reset(): void {
    this.generation++;
    this.made.clear();
    this.queue = [];
    this.queued.clear();
    this.running = false;
  }

  /** Resolves once the queue is empty (for tests and the end-to-end run's waits). */
  async idle(): Promise<void> {
    while (this.running) await new Promise((r) => setTimeout(r, 5));
  }

  private async work(): Promise<void> {
    this.running = true;
    const mine = this.generation;
    while (this.queue.length) {
      const f = this.queue.shift()!;
      let picture: string | null = null;
      try {
        picture = f.clip ? await this.deps.clip(f.path, f.durationSec ?? 0) : await this.deps.still(f.path);
      } catch {
        picture = null;
      }
      if (mine !== this.generation) return;
      this.queued.delete(f.path);
      this.made.set(f.path, picture || null);
      this.deps.changed();
    }
    this.running = false;
  }
}
