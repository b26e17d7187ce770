// The command palette's entries and its search. Building and filtering are pure, so the list's
// order and matching can be tested without a page.
import type { JobSummary } from "../job/jobState";
import type { PlatformWords } from "../client/platform";
import { CATALOGUE, featureShown, isOptional, stepGroup, stepName, whereOf, worded, type StepNumber, type View } from "./features";

export interface PaletteEntry {
  section: "Go to" | "Actions" | "Settings" | "Features";
  title: string;
  hint?: string;
  keys?: string;
  words?: string;
  disabled?: boolean;
  run: () => void;
}

export interface PaletteActions {
  goView(view: "overview" | "browse" | "files" | "features" | "settings"): void;
  goStep(step: StepNumber): void;
  addFolders(): void;
  fastTrack(): void;
  saveEverything(): void;
  openPicker(): void;
  shootReport(): void;
  customise(): void;
  find(): void;
  briefingPacks(): void;
  newJob(): void;
  openJob(): void;
  newWindow(): void;
  merge(): void;
  copyQuestion(): void;
  offload(): void;
  toggleTips(): void;
  resetTips(): void;
  openFeature(key: string): void;
}

export interface PaletteContext {
  job: JobSummary;
  view: View;
  visible: StepNumber[];
  tipsOn: boolean;
  somethingReady: boolean;
  words: PlatformWords;
  actions: PaletteActions;
}

const PALETTE_SKIPS = new Set(["fast", "find", "report", "pick", "browse"]);

export function paletteEntries(c: PaletteContext): PaletteEntry[] {
  const a = c.actions;
  const w = c.words;
  const folders = c.job.folders.length > 0;
  const previews = c.job.stillsWithPreview > 0;
  const out: PaletteEntry[] = [];
  const add = (e: PaletteEntry, when = true) => {
    if (when) out.push(e);
  };

  add({ section: "Go to", title: folders ? "Job overview" : "Start", keys: `${w.shortcut}0`, run: () => a.goView("overview") });
  c.visible.forEach((step, i) => {
    add({
      section: "Go to",
      title: `${i + 1}. ${stepName(step, c.view.shows)}`,
      hint: stepGroup(step),
      keys: i < 9 ? `${w.shortcut}${i + 1}` : undefined,
      disabled: !folders && step !== 0,
      run: () => a.goStep(step),
    });
  });
  add({ section: "Go to", title: w.browseTitle, hint: "Pictures, the map and stars", keys: `${w.shortcut}B`,
    words: "edit develop exposure white balance crop map view results finished", run: () => a.goView("browse") }, folders);
  add({ section: "Go to", title: "Every file", hint: "Table or map of every file and what's in it", run: () => a.goView("files") }, folders);
  add({ section: "Go to", title: "Features", hint: "Everything Mavikord can do", run: () => a.goView("features") });

  add({ section: "Actions", title: "Add folders of photos and clips…", run: a.addFolders });
  add({ section: "Actions", title: "Fast track this job", hint: "Runs everything unattended", run: a.fastTrack }, folders);
  add({ section: "Actions", title: "Save everything that's ready", run: a.saveEverything }, folders && c.somethingReady);
  add({ section: "Actions", title: "Pick selects", hint: "Full-screen culling", run: a.openPicker }, folders && previews);
  add({ section: "Actions", title: "Make a shoot report", run: a.shootReport }, folders);
  add({ section: "Actions", title: "Customise this job…", hint: "Stills, video, which steps and features show", run: a.customise }, folders);
  add({ section: "Actions", title: "Find in all jobs", keys: `${w.shortcutShift}F`, run: a.find });
  add({ section: "Actions", title: "Briefing packs for crew", run: a.briefingPacks });
  add({ section: "Actions", title: "New job", keys: `${w.shortcut}N`, run: a.newJob });
  add({ section: "Actions", title: "Open a saved job…", keys: `${w.shortcut}O`, run: a.openJob });
  add({ section: "Actions", title: "New window", hint: "A second job side by side", keys: `${w.shortcutShift}N`, run: a.newWindow });
  add({ section: "Actions", title: "Merge a saved job into this one…", hint: "Folders, tracks, pins, stars, touch-ups and keywords",
    words: "combine import multiple cards", run: a.merge }, folders);
  add({ section: "Settings", title: "How cards are copied…", words: "offload offshoot silverstack shotput yoyotta", run: a.copyQuestion });
  add({ section: "Actions", title: "Offload cards…", hint: "Copy to several drives, verified, ASC MHL",
    words: "offload copy card clone drive backup dit verify mhl", run: a.offload });
  add({ section: "Settings", title: "Gemini key", run: () => a.goView("settings") });
  add({ section: "Settings", title: c.tipsOn ? "Turn hints and tips off" : "Turn hints and tips on",
    words: "tips hints help onboarding", run: a.toggleTips });
  add({ section: "Settings", title: "Show tips again", hint: "Every tip comes back, one at a time",
    words: "tips hints help reset", run: a.resetTips });

  for (const f of CATALOGUE) {
    if (PALETTE_SKIPS.has(f.key)) continue;
    const name = worded(f.name, w);
    const shown = featureShown(f, c.view);
    add({
      section: "Features",
      title: isOptional(f) && !shown ? `Turn on ${name}` : name,
      hint: `${worded(f.what, w)} · ${whereOf(f, c.visible, c.view.shows)}`,
      words: f.words,
      disabled: !folders && f.step >= 0,
      run: () => a.openFeature(f.key),
    });
  }
  return out;
}

/** Every typed word must occur in the entry's title, hint, section and words; order is kept. */
export function filterEntries(entries: PaletteEntry[], typed: string): PaletteEntry[] {
  const needles = typed.toLowerCase().split(/\s+/).filter(Boolean);
  if (!needles.length) return entries;
  return entries.filter((e) => {
    const hay = [e.title, e.hint ?? "", e.section, e.words ?? ""].join(" ").toLowerCase();
    return needles.every((n) => hay.includes(n));
  });
}

export const NO_MATCH = "Nothing matches. Try a different word, or open Features to see everything.";
export const PALETTE_PLACEHOLDER = "Go to a step, run an action or find a feature…";
export const PALETTE_FOOT = "↑↓ to move · Enter to go · Esc to close";
