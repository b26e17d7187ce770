import { signal } from "@preact/signals";
import { commandClient } from "../client/commands";
import { baseName, parentFolder } from "../client/paths";
import { words } from "../client/platform";

export interface Toast {
  text: string;
  id?: string;
  undo?: () => void;
  /** A button beside the text, such as the way to a file just saved. */
  action?: { label: string; run: () => void };
}

export const TOAST_TEXTS = {
  savedIn: (name: string, folder: string) => `Saved ${name} in ${folder}.`,
  showIn: (fileManager: string) => `Show in ${fileManager}`,
};

export const currentToast = signal<Toast | null>(null);
let timer: ReturnType<typeof setTimeout> | undefined;

/** One short message at the bottom for 6 seconds; a newer one replaces it. */
export function showToast(toast: Toast | string): void {
  const t = typeof toast === "string" ? { text: toast } : toast;
  currentToast.value = t;
  clearTimeout(timer);
  // A message with a button stays long enough to read a folder's path and reach the button.
  timer = setTimeout(() => {
    if (currentToast.value === t) currentToast.value = null;
  }, t.action ? 15000 : 6000);
}

/** Says where a file just written went, with the way to it in the file manager. */
export function showSavedFile(path: string): void {
  showToast({
    text: TOAST_TEXTS.savedIn(baseName(path), parentFolder(path)),
    action: { label: TOAST_TEXTS.showIn(words().fileManager), run: () => void commandClient.revealInFinder(path).catch(() => {}) },
  });
}

export function hideToast(): void {
  clearTimeout(timer);
  currentToast.value = null;
}
