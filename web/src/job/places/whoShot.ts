// "Who shot what": one row per camera (a camera split at a clock change is still one camera),
// one per card, and the companion app's camera handovers said in words, with the kits the
// crew named that match no camera here, since their files would silently fall back.
import { kitMatches } from "../location/crew";

export interface CameraOf {
  key: string;
  label: string;
  files: readonly { path: string; serial?: string; model?: string }[];
}

/** A group's camera key without its split part (" @<day>"). */
export const cameraKeyOf = (groupKey: string) => {
  const at = groupKey.lastIndexOf(" @");
  return at > 0 ? groupKey.slice(0, at) : groupKey;
};

/** The camera table's rows: key and file count, split parts joined, most files first as the groups come. */
export function cameraRows(groups: readonly CameraOf[]): { key: string; files: number }[] {
  const rows = new Map<string, number>();
  for (const g of groups) rows.set(cameraKeyOf(g.key), (rows.get(cameraKeyOf(g.key)) ?? 0) + g.files.length);
  return [...rows].map(([key, files]) => ({ key, files }));
}

interface NoteLike {
  kind?: unknown;
  kit?: unknown;
}

/** The handovers recorded in the job's kit notes, in the order they were read. */
export function handoversOf(kitNotes: Record<string, readonly unknown[]>): { count: number; kits: string[] } {
  let count = 0;
  const kits: string[] = [];
  for (const notes of Object.values(kitNotes)) {
    for (const raw of notes ?? []) {
      const n = raw as NoteLike | null;
      if (!n || n.kind !== "handover" || typeof n.kit !== "string" || !n.kit.trim()) continue;
      count++;
      const kit = n.kit.trim();
      if (!kits.some((k) => k.toLowerCase() === kit.toLowerCase())) kits.push(kit);
    }
  }
  return { count, kits };
}

export const WHO_TEXTS = {
  handovers: (n: number, kits: string[]) =>
    `Mavikord Field recorded ${n} handover${n === 1 ? "" : "s"} (${kits.join(", ")}). Each file goes to whoever had its camera when it was shot, unless you name its card below.`,
  noCamera: (kits: string[]) =>
    ` No camera in this job is called ${kits.join(" or ")}: in Field, name the kit by the camera's model or serial as it shows here (FX6, A7S III), or set those files below.`,
};

/** The note above the tables, or null without handovers. */
export function handoverNote(kitNotes: Record<string, readonly unknown[]>, groups: readonly CameraOf[]): string | null {
  const { count, kits } = handoversOf(kitNotes);
  if (!count) return null;
  // A body's group may start with a clip of its card that names no camera: the body is its first file that names one.
  const cameras = groups.map((g) => {
    const f = g.files.find((x) => x.serial || x.model) ?? g.files[0];
    return { serial: f?.serial, model: f?.model, label: g.label };
  });
  const lost = kits.filter((k) => !cameras.some((c) => kitMatches(k, c)));
  return WHO_TEXTS.handovers(count, kits) + (lost.length ? WHO_TEXTS.noCamera(lost) : "");
}

/** A card's placeholder: the name given to its camera, else the photographer, else "Same as above". */
export function cardPlaceholder(cameraName: string | undefined, photographer: string): string {
  return (cameraName ?? "").trim() || photographer.trim() || "Same as above";
}
