// The job's check of its files against the hash lists the offload left: which files are still
// as copied, which Mavikord itself has since written into, and which changed some other way.
// Mavikord's own writes (positions, keywords, credits) change a file's size on purpose; counted
// with the damaged ones, they would send a user hunting for a fault that isn't there.
import type { MhlRecord } from "../client/answers/offload";

/** What tells that a file was written by this program since the offload. */
export interface OwnWrites {
  /** Files that hold an untouched copy beside them (…_original): the program's first write keeps one. */
  backedUp: ReadonlySet<string>;
  /** Files the job records as written: positions saved, keywords or stars saved. */
  written: ReadonlySet<string>;
}

export const OFFLOAD_CHECK_TEXTS = {
  ownChange: "changed by Mavikord when it saved positions, keywords or credits",
};

// A sidecar's own name: the still's name with ".xmp" for its extension.
const stem = (path: string) => path.replace(/\.[^./\\]*$/, "");
const isSidecar = (path: string) => /\.xmp$/i.test(path);

/** Whether this program's writes explain the file's change (a sidecar counts with its still). */
export function changedByUs(path: string, own: OwnWrites): boolean {
  if (own.backedUp.has(path) || own.written.has(path)) return true;
  if (!isSidecar(path)) return false;
  const s = stem(path);
  for (const p of own.written) if (stem(p) === s && p !== path) return true;
  return false;
}

export interface OffloadCheck {
  text: string;
  tone: "info" | "warn";
}

/**
 * The activity line for the rows of `read_offload_records`, or null when there are none. A file
 * whose size isn't known counts neither as here at its size nor as a different size.
 */
export function offloadCheckLine(rows: MhlRecord[], own: OwnWrites, baseName: (p: string) => string): OffloadCheck | null {
  if (!rows.length) return null;
  const tools = [...new Set(rows.map((r) => r.tool).filter((t) => t))];
  // A file whose newest hash list records a failed verification is none of the others: it is
  // counted apart, so a mismatch is never read as here at the size recorded.
  const failed = rows.filter((r) => r.failure);
  const held = rows.filter((r) => !r.failure);
  const here = held.filter((r) => r.exists && r.sizeMatches === true);
  const resized = held.filter((r) => r.exists && r.sizeMatches === false);
  const ours = resized.filter((r) => changedByUs(r.path, own));
  const differ = resized.filter((r) => !changedByUs(r.path, own));
  const gone = held.filter((r) => !r.exists);
  const names = (l: MhlRecord[]) => l.slice(0, 3).map((r) => baseName(r.path)).join(", ") + (l.length > 3 ? "…" : "");
  let text = `Offload checksum records from ${tools.join(", ") || "an offload tool"}: ${rows.length} file${rows.length === 1 ? "" : "s"} listed, ${here.length} here at the size recorded`;
  if (ours.length) text += `, ${ours.length} ${OFFLOAD_CHECK_TEXTS.ownChange} (${names(ours)})`;
  if (differ.length) text += `, ${differ.length} a different size (${names(differ)})`;
  if (gone.length) text += `, ${gone.length} not found (${names(gone)})`;
  if (failed.length) text += `, ${failed.length} failed verification (${names(failed)})`;
  return { text: `${text}.`, tone: differ.length || gone.length || failed.length ? "warn" : "info" };
}

export interface OffloadBadge {
  text: string;
  title: string;
  tone: "ok" | "warn";
}

/**
 * A review card's badge for one file's offload record, or null when no hash list names the file
 * or its size can't be compared. The program's own writes change a file's size on purpose: such
 * a file keeps the tick, its title saying why the size moved, so a saved job's cards don't all
 * warn of damage that isn't there.
 */
export function offloadBadge(rec: MhlRecord | undefined, own: OwnWrites): OffloadBadge | null {
  if (!rec) return null;
  const hashed = rec.hashedAt && /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}/.test(rec.hashedAt) ? `, hashed ${rec.hashedAt.slice(0, 16).replace("T", " ")}` : "";
  const head = `${rec.tool || "Offload record"}: ${rec.algorithm} ${rec.hash}${hashed}.`;
  if (rec.failure) return { text: "⚠ failed verification", title: `${head} ${rec.failure}`, tone: "warn" };
  if (!rec.exists || rec.sizeMatches === null) return null;
  if (rec.sizeMatches) {
    return { text: "✓ offloaded", title: `${head} The file is here at the size recorded at offload (Mavikord doesn't re-hash it).`, tone: "ok" };
  }
  const moved = `${head} The file is now a different size from the one recorded at offload.`;
  if (changedByUs(rec.path, own)) return { text: "✓ offloaded", title: `${moved.slice(0, -1)}: ${OFFLOAD_CHECK_TEXTS.ownChange}.`, tone: "ok" };
  return { text: "⚠ differs from offload", title: moved, tone: "warn" };
}
