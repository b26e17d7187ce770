// What step 7 shows before saving: how many approved stills there are and how many are saved,
// which files carry keywords from elsewhere, and the choices that mark files to save again.
import { logActivity } from "../../shell/activity";
import { showToast } from "../../shell/toast";
import { isClip, jpegTwins, type MediaRecord } from "../records";
import { change, changeKeywords, keywords, lists, state } from "../store";
import { otherKeywords } from "./plan";
import { stillsToSave, usableTag, type TagRecord } from "./saveKeywords";

const s = (n: number) => (n === 1 ? "" : "s");
const hasHave = (n: number) => (n === 1 ? "has" : "have");

export const STEP_TEXTS = {
  intro: "Saves approved keywords and captions into the files. A caption replaces the file's description. Change anything in Keywords & captions and the changed files are saved again here.",
  modeTitle: "Keywords already in the files",
  keep: "Keep them, and add the approved keywords",
  keepHint: "Only keywords Mavikord added before are taken out when you remove them in Keywords & captions.",
  replace: "Replace them: each file gets exactly the keywords approved here",
  replaceHint: "Any other keywords in the file (from Lightroom, Photo Mechanic or an earlier edit) are taken out. Undo with Restore originals below.",
  resave: (n: number) => `${n} saved file${s(n)} will be saved again to take out the other keywords.`,
  others: (n: number, words: string[], more: number, replace: boolean) =>
    `${n} file${s(n)} ${hasHave(n)} other keywords already: ${words.join(", ")}${more ? `, and ${more} more` : ""}. ${replace ? "They will be taken out." : "They will stay."}`,
  captions: "Write captions and headlines too",
  dateline: "Begin each caption with the place and date",
  datelineHint: 'Agency style, e.g. "Dudaz Estate, Kiambu, Kenya, 2 October 2026. Pickers sorting cherry…". Uses the pin or looked-up place.',
  counts: (d: number, u: number, starred: number) =>
    `${d} approved, ${u} already saved.${starred ? ` ${starred} not approved but starred: only their stars are saved.` : ""}`,
  clips: "Video keywords aren't written here. They go into the exports in the next step.",
  save: (n: number) => `Save to ${n} file${s(n)}`,
  allSaved: "Everything approved is saved.",
  saveAgain: "Save them all again",
  marked: "Marked to save again.",
  nothing: "Nothing approved yet. Review in Keywords & captions",
  untaggable: (m: number) =>
    `${m} still${s(m)} couldn't be tagged, so there's nothing to save for ${m === 1 ? "it" : "them"} yet: retry them under Failed in Keywords & captions. `,
  untagged: (p: number) => `${p} still${s(p)} ${p === 1 ? "hasn't" : "haven't"} been tagged yet. `,
  goTag: "Go to Keywords & captions",
  failures: "Files the keywords couldn't be written to",
  readyTitle: "Ready for Capture One",
  readyImport:
    "Import the raw folders as normal. GPS, keywords and captions come in with the files. Try a few files first and check they appear in Capture One's metadata panel before importing the whole job.",
  readyCatalogue: "Images already in a Capture One catalogue: select them and choose Image › Load Metadata.",
};

export interface StepSummary {
  approved: number;
  saved: number;
  starredOnly: number;
  toSave: number;
  /** The files a save writes, as the job counts them: a raw's JPEG gets what the raw gets. */
  toSaveFiles: number;
  failedTagging: number;
  untagged: number;
  clips: number;
  /** Approved stills whose files carry keywords neither approved nor written here. */
  withOthers: number;
  otherWords: string[];
}

export function stepSummary(files: readonly MediaRecord[], tags: Record<string, unknown>): StepSummary {
  const stills = files.filter((f) => !isClip(f));
  const paired = new Set(jpegTwins([...files]));
  const out: StepSummary = {
    approved: 0, saved: 0, starredOnly: 0, toSave: 0, toSaveFiles: 0, failedTagging: 0, untagged: 0,
    clips: files.length - stills.length, withOthers: 0, otherWords: [],
  };
  const words = new Map<string, string>();
  for (const f of stills) {
    const t = tags[f.path] as TagRecord | undefined;
    if (!t) {
      if (!paired.has(f.path)) out.untagged++;
      continue;
    }
    if (!usableTag(t)) {
      out.failedTagging++;
      continue;
    }
    if (!t.approved) continue;
    out.approved++;
    const others = otherKeywords(f.keywords ?? [], t.keywords, t.writtenKeywords ?? []);
    if (others.length) {
      out.withOthers++;
      for (const w of others) if (!words.has(w.toLowerCase())) words.set(w.toLowerCase(), w);
    }
  }
  const chosen = stillsToSave(stills, tags, paired);
  out.toSave = chosen.length;
  const stem = (p: string) => p.slice(0, p.lastIndexOf(".")).toLowerCase();
  const twinStems = new Set([...paired].map(stem));
  out.toSaveFiles = chosen.length + chosen.filter((c) => twinStems.has(stem(c.still.path))).length;
  out.starredOnly = chosen.filter((c) => c.kind === "stars").length;
  out.saved = out.approved - chosen.filter((c) => c.kind === "full").length;
  out.otherWords = [...words.values()];
  return out;
}

/** Choosing "replace" marks the saved approved stills that carry other keywords to be saved again. */
export function setKeywordMode(mode: "keep" | "replace"): void {
  if (state.value.keywordMode === mode) return;
  change((n) => (n.keywordMode = mode));
  if (mode !== "replace") return;
  const again: string[] = [];
  for (const f of lists.value.files) {
    const t = keywords.value.tags[f.path] as TagRecord | undefined;
    if (isClip(f) || !usableTag(t) || !t.approved || !t.written) continue;
    if (otherKeywords(f.keywords ?? [], t.keywords, t.writtenKeywords ?? []).length) again.push(f.path);
  }
  if (!again.length) return;
  markUnsaved(again);
  const text = STEP_TEXTS.resave(again.length);
  logActivity(text);
  showToast(text);
}

function markUnsaved(paths: string[]): void {
  changeKeywords((doc) => {
    for (const p of paths) doc.tags[p] = { ...(doc.tags[p] as TagRecord), written: false };
  }, { tags: paths });
}

/** "Save them all again": every approved still is marked unsaved. */
export function markAllToSaveAgain(): void {
  const paths = lists.value.files
    .filter((f) => !isClip(f) && usableTag(keywords.value.tags[f.path]) && (keywords.value.tags[f.path] as TagRecord).approved)
    .map((f) => f.path);
  markUnsaved(paths);
  showToast(STEP_TEXTS.marked);
}
