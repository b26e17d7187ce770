// Editing the tag records in review: every edit one undoable change on the latest records, the
// last 50 states kept, a new change clearing the redo history.
import { signal } from "@preact/signals";
import { showToast } from "../../shell/toast";
import { writeHooks } from "../write/hooks";
import { change, changeKeywords, keywords, lists, state } from "../store";
import { onceEach, setStars, type TagRecord } from "./rules";
import { plural } from "../../client/plural";

const LIMIT = 50;
type Tags = Record<string, unknown>;
const undos = signal<Tags[]>([]);
const redos = signal<Tags[]>([]);
export const canUndo = () => undos.value.length > 0;
export const canRedo = () => redos.value.length > 0;

/** Keeps the records as they are now, so the next change can be undone. */
export function remember(): void {
  undos.value = [...undos.value.slice(-(LIMIT - 1)), structuredClone(keywords.value.tags)];
  redos.value = [];
}

export function clearUndo(): void {
  undos.value = [];
  redos.value = [];
}
writeHooks.clearReviewUndo = clearUndo;

function restore(tags: Tags): void {
  const paths = [...new Set([...Object.keys(tags), ...Object.keys(keywords.value.tags)])];
  changeKeywords((d) => void (d.tags = structuredClone(tags)), { tags: paths });
}

export function undo(): void {
  const last = undos.value.at(-1);
  if (!last) return;
  redos.value = [...redos.value, structuredClone(keywords.value.tags)];
  undos.value = undos.value.slice(0, -1);
  restore(last);
  showToast("Undone");
}

export function redo(): void {
  const next = redos.value.at(-1);
  if (!next) return;
  undos.value = [...undos.value, structuredClone(keywords.value.tags)];
  redos.value = redos.value.slice(0, -1);
  restore(next);
  showToast("Redone");
}

/** One edit of some records; any edit of the words or approval means the file no longer holds them. */
export function editTags(paths: string[], edit: (t: TagRecord, path: string) => TagRecord | void): void {
  remember();
  changeKeywords((d) => {
    for (const p of paths) {
      const t = d.tags[p] as TagRecord | undefined;
      if (!t) continue;
      const next = edit({ ...t }, p) ?? t;
      d.tags[p] = { ...next, written: false };
    }
  }, { tags: paths });
}

export const addKeyword = (path: string, word: string) =>
  editTags([path], (t) => ({ ...t, keywords: onceEach([...t.keywords, word]) }));
export const removeKeyword = (path: string, word: string) =>
  editTags([path], (t) => ({ ...t, keywords: t.keywords.filter((w) => w !== word) }));
export const setText = (path: string, field: "caption" | "headline", text: string) =>
  editTags([path], (t) => ({ ...t, [field]: text }));
export const setApproved = (paths: string[], approved: boolean) =>
  editTags(paths, (t) => ({ ...t, approved: approved && !t.error }));

/** Stars go where they're read: the record when there is one, else the picks; clicking the current star clears. */
export function giveStars(path: string, n: number, current: number): void {
  const stars = n === current ? 0 : n;
  if (path in keywords.value.tags) {
    remember();
    changeKeywords((d) => void setStars(path, stars, d.tags, {}), { tags: [path] });
  } else change((s) => void setStars(path, stars, {}, s.picks));
}

// --- bulk edits over a set of files ---

export const BULK_TEXTS = {
  changed: (n: number) => `Keywords changed on ${plural(n, "file", "files")}.`,
  approved: (n: number) => `Approved ${plural(n, "file", "files")}.`,
  unapproved: (n: number) => `Unapproved ${plural(n, "file", "files")}.`,
};

/**
 * The record a bulk edit works on: the file's own, or for a file no tagger answered for, one made
 * from the keywords the file holds, approved, so that Save writes the edit like any approved
 * keyword (and, the file's words counted as written, takes out one the edit removed).
 */
function recordOf(path: string, tags: Record<string, TagRecord>): TagRecord | null {
  const t = tags[path];
  if (t) return t;
  const f = lists.value.files.find((x) => x.path === path);
  if (!f) return null;
  const own = onceEach(f.keywords ?? []);
  // The stars given while picking go with it, as with a tagger's record: Save writes the
  // record's stars, and without them wrote 0 over the stars saved into the file.
  const { picks, picksSaved } = state.value;
  return {
    keywords: own, caption: "", approved: true, written: false, writtenKeywords: own, byHand: true,
    ...(picks[path] !== undefined ? { rating: picks[path] } : {}), ...(picksSaved[path] !== undefined ? { ratingSaved: picksSaved[path] } : {}),
  };
}

/** Applies `edit` to the words of each record; answers how many changed (only those count as edits). */
export function editWords(paths: string[], edit: (words: string[]) => string[]): number {
  const tags = keywords.value.tags as Record<string, TagRecord>;
  const changed = paths.filter((p) => {
    const t = recordOf(p, tags);
    if (!t || t.error) return false;
    const next = onceEach(edit(t.keywords));
    return next.join("\u0000") !== t.keywords.join("\u0000");
  });
  if (!changed.length) return 0;
  remember();
  changeKeywords((d) => {
    for (const p of changed) {
      const t = recordOf(p, d.tags as Record<string, TagRecord>)!;
      d.tags[p] = { ...t, keywords: onceEach(edit(t.keywords)), written: false };
    }
  }, { tags: changed });
  showToast(BULK_TEXTS.changed(changed.length));
  return changed.length;
}

const same = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();
export const addWords = (paths: string[], words: string[]) => editWords(paths, (w) => [...w, ...words]);
export const removeWord = (paths: string[], word: string) => editWords(paths, (w) => w.filter((x) => !same(x, word)));
export const replaceWord = (paths: string[], word: string, by: string[]) =>
  editWords(paths, (w) => w.flatMap((x) => (same(x, word) ? by : [x])));

/** The words of a set, most used first, then alphabetical. */
export function tally(paths: string[]): { word: string; n: number }[] {
  const tags = keywords.value.tags as Record<string, TagRecord>;
  const counts = new Map<string, { word: string; n: number }>();
  for (const p of paths) {
    const t = recordOf(p, tags);
    if (!t || t.error) continue;
    for (const w of onceEach(t.keywords)) {
      const c = counts.get(w.toLowerCase()) ?? { word: w, n: 0 };
      c.n++;
      counts.set(w.toLowerCase(), c);
    }
  }
  return [...counts.values()].sort((a, b) => b.n - a.n || a.word.localeCompare(b.word));
}

/** Each word in the spelling most files of the set use; on a tie the all-lower-case one. */
export function tidySpellings(paths: string[], after: (words: string[]) => string[] = (w) => w): number {
  const tags = keywords.value.tags as Record<string, TagRecord>;
  const spellings = new Map<string, Map<string, number>>();
  for (const p of paths) for (const w of tags[p]?.error ? [] : (tags[p]?.keywords ?? [])) {
    const m = spellings.get(w.toLowerCase()) ?? new Map<string, number>();
    m.set(w, (m.get(w) ?? 0) + 1);
    spellings.set(w.toLowerCase(), m);
  }
  const best = new Map<string, string>();
  for (const [k, m] of spellings) {
    const top = Math.max(...m.values());
    const tied = [...m.entries()].filter(([, n]) => n === top).map(([w]) => w);
    best.set(k, tied.find((w) => w === k) ?? tied[0]);
  }
  return editWords(paths, (w) => after(w.map((x) => best.get(x.toLowerCase()) ?? x)));
}

export function approveMany(paths: string[], approved: boolean): void {
  const tags = keywords.value.tags as Record<string, TagRecord>;
  const which = paths.filter((p) => tags[p] && !tags[p].error && tags[p].approved !== approved);
  if (!which.length) return;
  setApproved(which, approved);
  showToast(approved ? BULK_TEXTS.approved(which.length) : BULK_TEXTS.unapproved(which.length));
}
