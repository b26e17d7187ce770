// The open job as the photo library keeps it: one record per file, with the place names Credits &
// places gave it, so that Find in all jobs finds the file by its place, estate, town or country.
import type { LibraryFile } from "../client/answers/find";
import { namedPlaceOf, type NamedPlace, type Position } from "./places/named";
import type { PlaceGroup } from "./places/sensitive";

/** What the library's records read of one file. */
export interface LibraryEntryFile {
  path: string;
  fileName: string;
  kind?: string;
  captured: string | null;
  lat: number | null;
  lon: number | null;
}

/** What the library's records read of the job around the files. */
export interface LibraryEntryJob {
  /** The job's named places (estates, camps, sites). */
  places: readonly NamedPlace[];
  pinOf(path: string): (Position & { name: string }) | undefined;
  /** The place group Credits & places gave the file. */
  groupOf(path: string): PlaceGroup | undefined;
  cameraOf(path: string): string;
  tags: Record<string, unknown>;
  transcripts: Record<string, unknown>;
  previews: Record<string, unknown>;
  picks: Record<string, number>;
}

const noTrack = () => null;

export function libraryFiles(files: readonly LibraryEntryFile[], job: LibraryEntryJob): LibraryFile[] {
  return files.map((f) => {
    const tag = job.tags[f.path] as { keywords?: string[]; caption?: string; headline?: string; error?: string; rating?: number } | undefined;
    const ok = !!tag && !tag.error;
    const tr = job.transcripts[f.path] as { transcript?: string; summary?: string } | undefined;
    const pv = job.previews[f.path] as { preview?: string } | undefined;
    const pin = job.pinOf(f.path);
    const group = job.groupOf(f.path);
    const own = f.lat !== null && f.lon !== null;
    const estate = namedPlaceOf(f, job.places, job.pinOf, noTrack)?.name.trim() ?? "";
    return {
      path: f.path, fileName: f.fileName, kind: f.kind === "video" ? "clip" : "still",
      day: f.captured ? f.captured.slice(0, 10).replace(/:/g, "-") : "",
      place: pin?.name || group?.location || "", estate, town: group?.city ?? "", country: group?.country ?? "",
      lat: own ? f.lat : pin ? pin.lat : null, lon: own ? f.lon : pin ? pin.lon : null,
      camera: job.cameraOf(f.path), stars: tag?.rating ?? job.picks[f.path] ?? 0,
      keywords: ok ? tag.keywords ?? [] : [], caption: ok ? tag.caption ?? "" : "", headline: ok ? tag.headline ?? "" : "",
      summary: tr?.summary ?? "", transcript: tr?.transcript ?? "", preview: pv?.preview ?? "",
    };
  });
}
