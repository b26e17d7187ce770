// Editing the tag records in review: every edit one undoable change on the latest records, the
// last 50 states kept, a new change clearing the redo history.
import { signal } from "@preact/signals";
import { showToast } from "../../shell/toast";
import { writeHooks } from "../write/hooks";
import { change, changeKeywords, keywords } from "../store";
import { onceEach, setStars, type TagRecord } from "./rules";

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
