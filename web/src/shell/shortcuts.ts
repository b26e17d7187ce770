// Window-wide keys. Every area brings its own shortcuts; the frame only decides whether one
// may run now. Ctrl stands for the platform's shortcut key (⌘ on the Mac).
import { areas, pageCovered, type Shortcut } from "./areas";
import { jobActionsBlocked } from "./navigation";

export const shortcutsOf = (): Shortcut[] => areas().flatMap((a) => a.shortcuts ?? []);

/**
 * Runs the shortcut the key press stands for, when its condition holds now, and answers
 * whether it did (the caller then keeps the browser from acting on it too). `covered`: an
 * overlay, dialog or the palette is open over the page.
 */
export function handleShortcut(e: KeyboardEvent, covered: boolean = pageCovered()): boolean {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return false;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  for (const s of shortcutsOf()) {
    if (s.key !== key || s.shift !== e.shiftKey) continue;
    if (s.when !== "always" && covered) continue;
    if (s.when === "idle" && jobActionsBlocked.value) continue;
    s.run();
    return true;
  }
  return false;
}
