// What the writing steps take from steps built elsewhere: the people in a photo, the named
// place a photo lies in, the wait for background previews, the review's undo history and the
// protection of sensitive places once a save has put new words into a file. Each owner sets its
// own entry when it starts; until then the entry does the harmless thing.

export interface WriteHooks {
  /** The names of the people shown in the file. */
  peopleOf: (path: string) => string[];
  /** The named place the file lies in, or null. */
  namedPlaceOf: (path: string) => string | null;
  /** Resolves once background preview work has let go of the files. */
  waitForPreviews: () => Promise<void>;
  /** Forgets the review's undo history: the files no longer match it. */
  clearReviewUndo: () => void;
  /**
   * Called with the stills a save has just written keywords, captions or credits into: the
   * ones that are now sensitive have their exact position taken out of the file when the job
   * protects positions in files.
   */
  protectSaved: (paths: string[]) => Promise<void>;
}

export const writeHooks: WriteHooks = {
  peopleOf: () => [],
  namedPlaceOf: () => null,
  waitForPreviews: async () => {},
  clearReviewUndo: () => {},
  protectSaved: async () => {},
};
