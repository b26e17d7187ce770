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

/** One photo's preview (`extract_preview`, and each done row of `extract_previews`). */
export interface PreviewResult {
  raw: string;
  preview: string;
  method: "embedded" | "sidecar" | "rendered";
  width: number;
  height: number;
}

/** One row of `extract_previews`: its preview, or the sentence saying why there is none. */
export interface PreviewBatchItem {
  raw: string;
  result: PreviewResult | null;
  error: string | null;
}

/** The picker's facts of one raw (`picker_info`); raw numbers the page formats itself. */
export interface PickerShot {
  path: string;
  jpegStart: number | null;
  jpegLength: number | null;
  orientation: number;
  focus: [number, number, number, number] | null;
  frame: [number, number] | null;
  shutter: number | null;
  aperture: number | null;
  iso: number | null;
  focal: number | null;
  ev: number | null;
  lens: string | null;
  model: string | null;
  af: string | null;
  time: number | null;
  seq: number | null;
  /** Why the file was left out (a folder, a FIFO, a device): the row has no facts then. */
  error?: string;
}
