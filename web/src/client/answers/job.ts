// What the program answers about a job's folders.

/** `folder_signature`: the media files under the folders, to notice new ones cheaply. */
export interface FolderSignature {
  files: number;
  bytes: number;
  /** The latest modification time, whole seconds since 1970; 0 when there are none. */
  newest: number;
}
