import { signal } from "@preact/signals";

export interface Toast {
  text: string;
  id?: string;
  undo?: () => void;
}

export const currentToast = signal<Toast | null>(null);
let timer: ReturnType<typeof setTimeout> | undefined;

/** One short message at the bottom for 6 seconds; a newer one replaces it. */
export function showToast(toast: Toast | string): void {
  const t = typeof toast === "string" ? { text: toast } : toast;
  currentToast.value = t;
  clearTimeout(timer);
  timer = setTimeout(() => {
    if (currentToast.value === t) currentToast.value = null;
  }, 6000);
}

export function hideToast(): void {
  clearTimeout(timer);
  currentToast.value = null;
}
