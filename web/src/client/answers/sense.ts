// What the program answers about on-device keywords, faces and the model pack.

/** One media file to tag: `path` comes back as given; `images` are the pictures looked at. */
export interface VisionJob {
  path: string;
  images: string[];
}

/** One keyword; `confidence` 0 to 1 (3 decimals from the picture model), null when not a number. */
export interface VisionLabel {
  label: string;
  confidence: number | null;
}

/** `vision_classify`: one per job; `error` only when no picture of the job could be looked at. */
export interface ClassifyResult {
  path: string;
  labels: VisionLabel[];
  error?: string;
}

/** One face as fractions of the picture; `print` is empty when none could be made. */
export interface VisionFace {
  x: number | null;
  y: number | null;
  w: number | null;
  h: number | null;
  print: (number | null)[];
  clear: boolean;
}

/** `vision_faces`: one per picture, in order; `kind` "sface" (picture model) or "vision" (helper). */
export interface FaceResult {
  image: string;
  kind: string;
  faces: VisionFace[];
  error?: string;
}

/** A running model-pack download, and the payload of "sense-progress" (total 0: none runs). */
export interface PackProgress {
  done: number;
  total: number;
  file: string;
}

/** `sense_status`. */
export interface SenseStatus {
  installed: boolean;
  downloadBytes: number;
  downloading: PackProgress | null;
  folder: string;
  model: string;
}
