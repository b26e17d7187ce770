// The job's cameras: each body's files under one key and label, split where its clock was set
// on a given day, and coloured in order of size.
import { dayAndMonth, dayOf } from "./days";
import type { MediaRecord } from "./lists";

export const GROUP_COLOURS = ["#1F6FB2", "#D98E04", "#7A4FC4", "#0E8A7A", "#B23A48"];

const makeModel = (f: { make?: string; model?: string }) => `${f.make ?? ""} ${f.model ?? ""}`.trim() || "Unknown camera";

export function cameraKey(f: { make?: string; model?: string; serial?: string }): string {
  const base = makeModel(f);
  return f.serial ? `${base} #${f.serial}` : base;
}

export function cameraLabel(f: { make?: string; model?: string; serial?: string }): string {
  const make = (f.make ?? "").trim();
  const model = (f.model ?? "").trim();
  let label = model || "Unknown camera";
  const first = make.split(/\s+/)[0]?.toLowerCase() ?? "";
  if (make && !label.toLowerCase().includes(first)) label = `${make} ${label}`;
  if (f.serial) label += ` (body ${f.serial})`;
  return label;
}

/**
 * The camera as an export records it: its label, or "" for a file that names no camera (a
 * sound recorder's WAV, a picture from the web), so a manifest leaves the field out and an ALE
 * cell stays empty rather than saying "Unknown camera" to the library that reads it.
 */
export function recordedCamera(f: { make?: string; model?: string; serial?: string }): string {
  return (f.make ?? "").trim() || (f.model ?? "").trim() || f.serial ? cameraLabel(f) : "";
}

export interface CameraGroup {
  key: string;
  label: string;
  colour: string;
  files: MediaRecord[];
}

interface Camera {
  label: string;
  /** Make and model, which a serial-less file shares with the bodies it may belong to. */
  mm: string;
  serial: boolean;
  files: MediaRecord[];
}

/**
 * The job files by camera, serial-less files joined after the files of the one serial body of
 * their model (with two bodies of a model they can't be told apart, so they stay a group of
 * their own), split at clock-split days; the groups by size, largest first.
 */
export function cameraGroups(files: MediaRecord[], splits: Record<string, string[]>): CameraGroup[] {
  const cameras = new Map<string, Camera>();
  let c: Camera | undefined;
  let last: MediaRecord | undefined;
  for (const f of files) {
    // A camera's files mostly follow each other: its key is made once for the run.
    if (!last || f.make !== last.make || f.model !== last.model || f.serial !== last.serial) {
      const key = cameraKey(f);
      c = cameras.get(key);
      if (!c) cameras.set(key, (c = { label: cameraLabel(f), mm: makeModel(f), serial: !!f.serial, files: [] }));
      last = f;
    }
    c!.files.push(f);
  }
  for (const [key, c] of [...cameras]) {
    if (c.serial) continue;
    const bodies = [...cameras.values()].filter((o) => o.serial && o.mm === c.mm);
    if (bodies.length !== 1) continue;
    // One file at a time: a card of serial-less files is more than a call takes as arguments.
    for (const f of c.files) bodies[0].files.push(f);
    cameras.delete(key);
  }
  const out: { key: string; label: string; files: MediaRecord[] }[] = [];
  for (const [key, c] of cameras) {
    const days = [...(splits[key] ?? [])].sort();
    if (!days.length) {
      out.push({ key, label: c.label, files: c.files });
      continue;
    }
    // parts[0] holds the files before the first day; parts[k] those from the k-th day on, up to the next one.
    const parts: MediaRecord[][] = days.map(() => []).concat([[]]);
    for (const f of c.files) {
      const day = dayOf(f.captured);
      let part = 0;
      while (part < days.length && days[part] <= day) part++;
      parts[part].push(f);
    }
    out.push({ key, label: `${c.label}, before ${dayAndMonth(days[0])}`, files: parts[0] });
    days.forEach((day, i) => out.push({ key: `${key} @${day}`, label: `${c.label}, from ${dayAndMonth(day)}`, files: parts[i + 1] }));
  }
  return out
    .filter((g) => g.files.length > 0)
    .sort((a, b) => b.files.length - a.files.length)
    .map((g, i) => ({ ...g, colour: GROUP_COLOURS[i % GROUP_COLOURS.length] }));
}
