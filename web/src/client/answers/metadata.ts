// What the checks before a write and the Trash commands answer.

/** One file a write can't change, with the sentence that says why. */
export interface FileFailure {
  path: string;
  message: string;
}

/** One exiftool run: `failed` names each file it didn't handle, with exiftool's reason. */
export interface ExifRun {
  ok: boolean;
  /** Files updated, created, restored, or backups deleted. */
  updated: number;
  stdout: string;
  stderr: string;
  failed: FileFailure[];
}

/** One target of a batch write and what to change in it; blank values are never written. */
export interface MetaWrite {
  path: string;
  keywords: string[];
  remove: string[];
  caption?: string | null;
  /** 0 to 255; written capped at 5. */
  rating?: number | null;
  /** Written also as the title. */
  headline?: string | null;
  peopleAdd?: string[];
  peopleRemove?: string[];
}

/**
 * One tag assignment: [tag name, value]. A blank text is never written, so it never clears a
 * tag; null deletes the tag, which is how GPS is removed from a file.
 */
export type TagPair = [name: string, value: string | null];

/** One file of a tag write and its assignments in order. */
export interface TagWrite {
  path: string;
  tags: TagPair[];
}

/** A volume without room for the backup copies a write makes (bytes). */
export interface VolumeNeed {
  volume: string;
  needed: number;
  free: number;
  /** What the check keeps spare beyond the copies: 1 GiB, or a tenth of a smaller drive. */
  spare?: number;
}

/** One file that goes to the Trash: its path and its size in bytes. */
export type TrashPlanRow = [path: string, size: number];

/** One file moved to the Trash or back; the page keeps the moved rows to undo the move. */
export interface Trashed {
  path: string;
  ok: boolean;
  /** The item's data file in the Trash; empty when not known. */
  to: string;
  /** Why it wasn't moved; empty when `ok`. */
  error: string;
}

/** What `ensure_still_sidecars` made ready: each raw's sidecar, how many it prepared, and
 *  the raws it could not prepare with the reason. */
export interface SidecarsReady {
  sidecars: Record<string, string>;
  prepared: number;
  failed: FileFailure[];
}
