// After Save positions, stills in sensitive places keep only the position they may leave the
// job with: rounded to about 11 km, or none. The exact positions stay in the job.
import type { ExifRun, FileFailure, TagWrite } from "../../client/answers/metadata";
import type { Tone } from "../../shell/activity";
import type { Protection } from "../jobFile";
import type { NamedPlace } from "../places/named";
import { protectedPosition, sensitivityOf, type PlaceWorld, type TagLike } from "../places/sensitive";
import type { MediaRecord } from "../records";
import type { WritePreparation } from "./savePositions";

export interface ProtectDeps {
  files: Map<string, MediaRecord>;
  /** Where each written file now is: its pin's position or its track match. */
  writtenAt: (path: string) => { lat: number; lon: number } | null;
  places: readonly NamedPlace[];
  protection: Protection;
  tagOf: (path: string) => TagLike | undefined;
  prep: Pick<WritePreparation, "prepareSidecars">;
  writeTags(items: TagWrite[], keepExisting: boolean): Promise<ExifRun>;
  log(text: string, tone?: Tone): void;
}

export async function protectWrittenPositions(paths: string[], d: ProtectDeps): Promise<FileFailure[]> {
  if (!d.protection.on || !d.protection.inFiles) return [];
  const world: PlaceWorld = {
    places: d.places, protection: d.protection, pinOf: () => undefined, trackMatchOf: () => null, tagOf: d.tagOf, groupOf: () => undefined,
  };
  const items: { path: string; at: { lat: number; lon: number } | null }[] = [];
  for (const path of paths) {
    const f = d.files.get(path);
    const at = d.writtenAt(path);
    if (!f || !at) continue;
    const file = { ...f, lat: at.lat, lon: at.lon };
    if (!sensitivityOf(file, world)) continue;
    items.push({ path, at: protectedPosition(file, world) });
  }
  if (!items.length) return [];
  const side = await d.prep.prepareSidecars(items.map((i) => i.path));
  const failures: FileFailure[] = [...side.failed];
  const skip = new Set(side.skip);
  let done = 0;
  const todo = items.filter((i) => !skip.has(i.path));
  for (let i = 0; i < todo.length; i += 100) {
    const batch = todo.slice(i, i + 100);
    const run = await d.writeTags(batch.map((b): TagWrite => ({
      path: side.to(b.path),
      tags: b.at ? [["GPSLatitude*", String(b.at.lat)], ["GPSLongitude*", String(b.at.lon)]] : [["GPSLatitude*", null], ["GPSLongitude*", null]],
    })), false);
    if (run.stderr?.trim()) d.log(run.stderr.trim(), "warn");
    const bad = (run.failed ?? []).map(side.back);
    failures.push(...bad);
    done += batch.length - bad.length;
  }
  const how = d.protection.mode === "remove" ? "removed the GPS from" : "rounded the GPS (to about 11 km) in";
  d.log(`Sensitive locations: ${how} ${done} of ${items.length} photos. The exact positions stay in this job.`);
  return failures;
}
