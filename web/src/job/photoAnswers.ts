// What the program answers about the stills of a job's folders.

/** One scanned still (`scan_raws`, `read_photo`). */
export interface PhotoRecord {
  path: string;
  /** The last part of `path`. */
  fileName: string;
  make: string;
  model: string;
  serial: string;
  /** The capture time as the camera wrote it, e.g. "2024:05:17 14:03:22"; null when unknown. */
  captured: string | null;
  /** "+hh:mm" or "-hh:mm" when the camera recorded its zone. */
  tzOffset: string | null;
  lat: number | null;
  lon: number | null;
  keywords: string[];
  /** The description, with camera-written boilerplate taken out. */
  caption: string | null;
  /** exiftool's "<path>_original" backup is beside the file. */
  hasBackup: boolean;
  /** The XMP sidecar read over the file; only present when sidecars were read and one exists. */
  sidecar?: string;
}

/** One photo as `still_pairs` takes it: an object, or [path, serial, captured]. */
export type PairInput =
  | { path: string; serial?: string; captured?: string | null }
  | [path: string, serial?: string, captured?: string | null];

/** A raw and the JPEG the camera wrote with it (`still_pairs`). */
export interface StillPair {
  raw: string;
  jpeg: string;
}
