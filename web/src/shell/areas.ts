// The page grows by areas. Each area (a view of the main page, a step's screen or an overlay)
// describes itself in its own folder: its id, its component, the palette entries, shortcuts and
// feature openers it brings. The frame renders, searches and dispatches from the installed list
// only, so a new screen is its own folder plus one line in the registry.
import type { ComponentType } from "preact";
import type { PlatformWords } from "../client/platform";
import type { JobSummary } from "./jobState";
import type { StepNumber, View } from "./features";

/** The ids of the main page's views; each view's folder adds its own id. */
// eslint-disable-next-line @typescript-eslint/no-empty-interface
export interface ViewIds {}
/** The ids of the overlays; each overlay's folder adds its own id. */
// eslint-disable-next-line @typescript-eslint/no-empty-interface
export interface OverlayIds {}

export type ViewName = keyof ViewIds & string;
export type OverlayId = keyof OverlayIds & string;
export type AreaId = ViewName | OverlayId;

/** What the palette's entries are worked out from, once per change. */
export interface PaletteContext {
  job: JobSummary;
  view: View;
  visible: StepNumber[];
  tipsOn: boolean;
  somethingReady: boolean;
  words: PlatformWords;
}

export interface PaletteEntry {
  section: "Go to" | "Actions" | "Settings" | "Features";
  title: string;
  hint?: string;
  keys?: string;
  words?: string;
  disabled?: boolean;
  /** Its place in the palette's list: entries of all areas are shown by rank, ties in area order. */
  rank: number;
  /** The view or overlay running it brings up, when it brings one up. */
  goes?: AreaId;
  run: () => void;
}

/**
 * A window shortcut with the platform's shortcut key. `when`: "always"; "free" while nothing
 * is open over the page; "idle" while nothing is open, no task runs and no files are read.
 */
export interface Shortcut {
  key: string;
  shift: boolean;
  when: "always" | "free" | "idle";
  goes?: AreaId;
  run: () => void;
}

/** The job's own actions the rail's buttons, the palette and the shortcuts share; the job's area brings them. */
export interface JobActions {
  addFolders: () => void;
  newJob: () => void;
  openJob: () => void;
  merge: () => void;
  saveEverything: () => void;
}

interface AreaParts {
  /** The area's palette entries for the moment described by the context. */
  palette?: (c: PaletteContext) => PaletteEntry[];
  shortcuts?: Shortcut[];
  /** Feature keys this area opens itself, instead of going to the feature's step. */
  openers?: Record<string, () => void>;
  /** Writes the diagnostics file of the status bar's "Save diagnostics". */
  saveDiagnostics?: () => Promise<void>;
  /** The job's actions, brought by the one area that owns the job. */
  jobActions?: JobActions;
  /** Work the area starts with each page instance; the answer, if any, stops it again. */
  start?: () => (() => void) | void;
}

export interface ViewArea extends AreaParts {
  kind: "view";
  id: ViewName;
  component: ComponentType;
}

/** The screen of one job step, shown inside the steps view under the step's header. */
export interface StepArea extends AreaParts {
  kind: "step";
  id: string;
  step: StepNumber;
  component: ComponentType<{ title: string }>;
  /** The screen leads on itself (its Next can be disabled or marks the step done): no footer. */
  ownsNext?: boolean;
}

export interface OverlayArea extends AreaParts {
  kind: "overlay";
  id: OverlayId;
  component: ComponentType;
  /** "window": over the whole window and holding the keys; "main": a notice above the main view. */
  place: "window" | "main";
  isOpen: () => boolean;
  /** Opens it (every "window" overlay can be opened by its id); a "main" notice shows by its own rule. */
  open?: () => void;
  /** Escape closes it; overlays without it close themselves or stay. */
  close?: () => void;
  /** Handles its own keys: while it is open the frame leaves Escape to it. */
  ownKeys?: boolean;
}

export type Area = ViewArea | StepArea | OverlayArea;

let installed: readonly Area[] = [];

/** Makes `list` the window's areas; main installs the registry before the first render. */
export function installAreas(list: readonly Area[]): void {
  installed = list;
}

export const areas = (): readonly Area[] => installed;
export const viewAreas = () => installed.filter((a): a is ViewArea => a.kind === "view");
export const stepAreas = () => installed.filter((a): a is StepArea => a.kind === "step");
export const overlayAreas = () => installed.filter((a): a is OverlayArea => a.kind === "overlay");

export const openOverlays = () => overlayAreas().filter((a) => a.isOpen());

/** Opens the overlay of that id, when it is one that opens by id. */
export function openOverlay(id: OverlayId): void {
  overlayAreas().find((a) => a.id === id)?.open?.();
}

/** Something is open over the page that holds the keyboard. */
export const pageCovered = () => openOverlays().some((a) => a.place === "window");

/** The opener an area registered for a feature key, if any. */
export function featureOpener(key: string): (() => void) | undefined {
  for (const a of installed) if (a.openers?.[key]) return a.openers[key];
  return undefined;
}

/** The job action of that name, once the job's area is installed. */
export function jobAction(name: keyof JobActions): (() => void) | undefined {
  return installed.find((a) => a.jobActions)?.jobActions?.[name];
}

/** Writes the diagnostics file through the area that brings it; nothing when none does. */
export function saveDiagnostics(): Promise<void> | undefined {
  return installed.find((a) => a.saveDiagnostics)?.saveDiagnostics?.();
}

/** Every area's entries in palette order. */
export function paletteFrom(list: readonly Area[], c: PaletteContext): PaletteEntry[] {
  const all = list.flatMap((a) => a.palette?.(c) ?? []);
  return all.map((e, i) => [e, i] as const).sort((x, y) => x[0].rank - y[0].rank || x[1] - y[1]).map(([e]) => e);
}

/** Palette entries present only while `present` holds. */
export const onlyIf = (present: boolean, ...entries: PaletteEntry[]): PaletteEntry[] => (present ? entries : []);
