// What the program answers about the photo library, and what the page sends it.

/** One file of a job to index; the page always sends every key. */
export interface LibraryFile {
  path: string;
  fileName: string;
  /** "still" or "clip"; empty counts as "still". */
  kind: string;
  /** "YYYY-MM-DD", or empty. */
  day: string;
  place: string;
  estate: string;
  town: string;
  country: string;
  lat: number | null;
  lon: number | null;
  camera: string;
  /** 0 to 5; others are stored clamped. A whole number. */
  stars: number;
  keywords: string[];
  caption: string;
  headline: string;
  summary: string;
  /** Searched, never answered back. */
  transcript: string;
  preview: string;
}

/** `library_index_job`'s argument: a job's files, replacing what the library held for its job file. */
export interface LibraryJob {
  jobFile: string;
  name: string;
  client: string;
  files: LibraryFile[];
}

/** `library_search`'s argument; every key may be left out. */
export interface LibraryQuery {
  /** Words (found by their beginning) and "quoted phrases", all of which must match. */
  text?: string;
  /** The job's client, exactly. */
  client?: string;
  /** Part of a file's place, estate, town or country. */
  place?: string;
  camera?: string;
  minStars?: number;
  from?: string;
  to?: string;
  /** 0 or less gives 500; at most 2000. */
  limit?: number;
}

/** One file found by `library_search`. */
export interface LibraryHit {
  jobFile: string;
  job: string;
  client: string;
  path: string;
  fileName: string;
  /** Where the file lies: a drive's folder, a network share, or "This computer". */
  volume: string;
  kind: string;
  day: string;
  place: string;
  camera: string;
  stars: number;
  /** Joined with ", ". */
  keywords: string;
  caption: string;
  preview: string;
}

/** One job of `library_jobs`, by name. */
export interface LibraryJobRow {
  jobFile: string;
  name: string;
  client: string;
  files: number;
  /** Whole seconds since 1970, as text. */
  indexedAt: string;
}
