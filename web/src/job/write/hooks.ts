// What the writing steps take from steps built elsewhere: the people in a photo, the wait for
// background previews and the review's undo history. Each owner sets its own entry when it
// starts; until then the entry does the harmless thing. The wait is the background run's own.
import { waitForPreviewBatch } from "./previews";

export interface WriteHooks {
  /** The names of the people shown in the file. */
  peopleOf: (path: string) => string[];
  /** Resolves once background preview work has let go of the files. */
  waitForPreviews: () => Promise<void>;
  /** Forgets the review's undo history: the files no longer match it. */
  clearReviewUndo: () => void;
}

export const writeHooks: WriteHooks = {
  peopleOf: () => [],
  waitForPreviews: async () => void (await waitForPreviewBatch()),
  clearReviewUndo: () => {},
};
