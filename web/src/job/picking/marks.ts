// The picker's marks: stars, discard, accept and unmark on one frame or many, each one step of an
// undo history of 200. Stars go where the rest of the program reads them (`starPaths`); a
// discarded frame is left out of the job, never deleted.
import { change, photos, state } from "../store";
import { jpegTwins } from "../copies";
import { starPaths, starsNow } from "./stars";

export interface Mark {
  path: string;
  stars: number;
  discarded: boolean;
}

const s = (n: number) => (n === 1 ? "" : "s");

/** Stars 0–5; stars above 0 bring a discarded frame back. */
export function starred(marks: readonly Mark[], n: number): { next: Mark[]; text: string } {
  const next = marks.map((m) => ({ path: m.path, stars: n, discarded: n > 0 ? false : m.discarded }));
  const k = marks.length;
  const text = k > 1 ? (n ? `${"★".repeat(n)} on ${k} frames` : `No stars on ${k} frames`) : n ? "★".repeat(n) : "Stars cleared";
  return { next, text };
}

/** Discards the frames (they lose their stars) unless all of them are discarded already: then they come back. */
export function discarded(marks: readonly Mark[]): { next: Mark[]; text: string; discarding: boolean } {
  const discarding = !marks.every((m) => m.discarded);
  const next = marks.map((m) => ({ path: m.path, stars: discarding ? 0 : m.stars, discarded: discarding }));
  const k = marks.length;
  const text = discarding ? (k > 1 ? `Rejected ${k} frames` : "✕ Discarded") : k > 1 ? `Brought back ${k} frames` : "Brought back";
  return { next, text, discarding };
}

/** Brings the frames back and gives the accept stars to those without stars. */
export function accepted(marks: readonly Mark[], acceptStars: number): { next: Mark[]; text: string } {
  const next = marks.map((m) => ({ path: m.path, stars: m.stars > 0 ? m.stars : acceptStars, discarded: false }));
  return { next, text: marks.length > 1 ? `✓ Accepted ${marks.length} frames` : "✓ Accepted" };
}

export const unmarked = (marks: readonly Mark[]) => ({
  next: marks.map((m) => ({ path: m.path, stars: 0, discarded: false })),
  text: "Unmarked",
});

export const UNDO_STEPS = 200;
const history: Mark[][] = [];

export const markOf = (path: string, excluded: ReadonlySet<string> = new Set(state.value.excluded)): Mark => ({
  path, stars: starsNow(path), discarded: excluded.has(path),
});

/**
 * The JPEG the camera wrote beside each raw named, by the job's stills (the twin that shares the
 * raw's folder and name). A pair is one frame in the picker and its stars go to both files, so a
 * discard of it is a discard of both: else its JPEG stayed in the job, had credits and places
 * written into it and was listed in the shoot report.
 */
function twinsOf(paths: readonly string[]): Map<string, string> {
  const out = new Map<string, string>();
  if (!paths.length) return out;
  const stills = photos.value;
  const stem = (p: string) => p.slice(0, p.lastIndexOf(".")).toLowerCase();
  const byStem = new Map(jpegTwins(stills).map((j) => [stem(j), j]));
  for (const p of paths) {
    const j = byStem.get(stem(p));
    if (j && j !== p) out.set(p, j);
  }
  return out;
}

/** Writes the marks into the job: stars in as few changes as there are star counts, discards in one. */
function write(marks: readonly Mark[]): void {
  const byStars = new Map<number, string[]>();
  for (const m of marks) if (starsNow(m.path) !== m.stars) byStars.set(m.stars, [...(byStars.get(m.stars) ?? []), m.path]);
  for (const [n, paths] of byStars) starPaths(paths, n);
  const twins = twinsOf(marks.map((m) => m.path));
  const named = new Set(marks.map((m) => m.path));
  const next = [...marks, ...marks.flatMap((m) => {
    const j = twins.get(m.path);
    return j && !named.has(j) ? [{ path: j, stars: m.stars, discarded: m.discarded }] : [];
  })];
  const out = new Set(next.filter((m) => m.discarded).map((m) => m.path));
  const back = new Set(next.filter((m) => !m.discarded).map((m) => m.path));
  const ex = state.value.excluded;
  if (next.some((m) => m.discarded !== ex.includes(m.path))) {
    change((st) => void (st.excluded = [...st.excluded.filter((p) => !back.has(p)), ...[...out].filter((p) => !st.excluded.includes(p))]));
  }
}

/** Applies marks as one undoable step. */
export function applyMarks(next: readonly Mark[]): void {
  const ex = new Set(state.value.excluded);
  history.push(next.map((m) => markOf(m.path, ex)));
  if (history.length > UNDO_STEPS) history.shift();
  write(next);
}

/** Ctrl+Z: answers "Undone", or null with nothing to undo. */
export function undoMarks(): string | null {
  const last = history.pop();
  if (!last) return null;
  write(last);
  return "Undone";
}

export const clearMarkHistory = () => void (history.length = 0);
export const undoDepth = () => history.length;
