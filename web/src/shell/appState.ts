// The window's own navigation state and what the start-up calls reported.
import { signal } from "@preact/signals";
import type { OverlayId, ViewName } from "./areas";
import type { StepNumber } from "./features";

export type { ViewName } from "./areas";

export const view = signal<ViewName>("overview");
export const currentStep = signal<StepNumber>(0);
/** The one panel open over the page (Offload, Find and the like), by its area id. */
export const overlay = signal<OverlayId | null>(null);
export const paletteOpen = signal(false);
export const customiseOpen = signal(false);
export const logOpen = signal(false);
export const aboutOpen = signal(false);
/** The problem report while open, with the problem it was opened with. */
export const problemReport = signal<{ problem: string } | null>(null);

export type Loaded<T> = { state: "waiting" } | { state: "ok"; value: T } | { state: "failed"; error: string };

export const exiftool = signal<Loaded<string>>({ state: "waiting" });
export const apiKey = signal<Loaded<{ saved: boolean; last4?: string; model?: string }>>({ state: "waiting" });
export const vision = signal<Loaded<unknown>>({ state: "waiting" });
export const fieldInfo = signal<unknown>(null);
/** Set once the program behind this page is gone for good (the transport decides); a reload is the way back. */
export const programGone = signal(false);
/** Set when the start screen should ask how cards are copied. */
export const askCopyQuestion = signal(false);
