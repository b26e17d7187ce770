// A question with more answers than the native box offers (the raw-write question has three),
// asked inside the page. One question at a time; a second one waits for the first.
import { signal } from "@preact/signals";

export interface PageQuestion {
  title: string;
  /** Paragraphs, shown in order. */
  lines: string[];
  /** Button labels; the first is the suggested one. */
  buttons: string[];
  /** Closing without a button answers null. */
  answer: (button: string | null) => void;
}

export const pageQuestion = signal<PageQuestion | null>(null);

let queue: Promise<unknown> = Promise.resolve();

/** Shows the question and answers the chosen button's label, or null when it was closed. */
export function askInPage(title: string, lines: string[], buttons: string[]): Promise<string | null> {
  const asked = queue.then(
    () =>
      new Promise<string | null>((resolve) => {
        pageQuestion.value = {
          title,
          lines,
          buttons,
          answer: (b) => {
            pageQuestion.value = null;
            resolve(b);
          },
        };
      }),
  );
  queue = asked.catch(() => null);
  return asked;
}
