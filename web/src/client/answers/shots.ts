// What the program answers for the shot lists of clips made on this computer (`sense_shots`).

/** One clip to analyse: its full path and its length in seconds (0 lets the program measure it). */
export type ShotJob = { path: string; duration?: number } | [path: string, duration?: number];

/** One shot; numbers that aren't finite come as null. */
export interface FootageShot {
  start: number | null;
  end: number | null;
  rep: number | null;
  /** "static shot", "pan", "tilt", "push in", "pull out", "handheld" or "" */
  motion: string;
  quality: number;
  /** At most six [keyword, score], best first; empty without the picture model. */
  labels: [keyword: string, score: number | null][];
}

/** One clip's shot list, keys in this order. */
export interface FootageAnalysis {
  duration: number | null;
  fps: number | null;
  highFrameRate: boolean;
  clipped: boolean;
  shake: number | null;
  shots: FootageShot[];
}

/** One clip of the answer, in the order asked: its shots or why there are none. */
export type ShotResult = { path: string; shots: FootageAnalysis } | { path: string; error: string };
