// What the program answers about the clips of a job's folders (`scan_videos`).

/** One point of a drone's subtitle track: seconds into the clip, latitude, longitude. */
export type SrtPoint = [time: number, lat: number | null, lon: number | null];

/** One clip, sound file or frame folder, every key always present. */
export interface ClipScanRecord {
  path: string;
  fileName: string;
  make: string;
  model: string;
  serial: string;
  captured: string | null;
  tzOffset: string | null;
  lat: number | null;
  lon: number | null;
  durationSec: number | null;
  fpsNum: number;
  fpsDen: number;
  frames: number;
  width: number;
  height: number;
  timecode: string | null;
  hasAudio: boolean;
  audioChannels: number;
  audioRate: number;
  srtTrack: SrtPoint[];
  rawFormat: string | null;
  proxy: string | null;
  reel: string | null;
  audioOnly: boolean;
  scene: string | null;
  take: string | null;
  soundNote: string | null;
  circled: boolean;
  tracks: string[];
  recordFps: number | null;
  roughGps: [number | null, number | null] | null;
}
