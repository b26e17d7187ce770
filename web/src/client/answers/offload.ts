// What the program answers the Offload screens: the drive list, card and destination checks,
// speed tests, the offload history and one offload's outcome. Key names and null-versus-absent
// are the program's written forms, so a screen reads them as they arrive.

/** The volume a path lies on. `mount` and `volumeId` are left out when unknown. */
export interface VolumeInfo {
  device: string | null;
  physical: boolean;
  network: boolean;
  fsType: string | null;
  mount?: string;
  volumeId?: string;
}

/** One entry of `offload_volumes`. */
export interface DriveListEntry {
  /** "{label} ({mount point})" */
  name: string;
  /** The mount point, ending in "/". */
  path: string;
  /** Bytes free for this user, null when unknown. */
  free: number | null;
  volume: VolumeInfo;
  looksLikeCard: boolean;
  system: boolean;
}

/** One clip (or image sequence) found on a card; times in whole seconds since 1970. */
export interface ClipRef {
  name: string;
  rel: string;
  files: number;
  bytes: number;
  firstS: number;
  lastS: number;
  sequence: boolean;
}

export interface CardIdentity {
  volumeName: string;
  volumeSerial: string | null;
  files: number;
  bytes: number;
  fingerprint: string;
  structures: string[];
  clips: ClipRef[];
  firstS: number | null;
  lastS: number | null;
}

/** How a card changed since its earlier offload. */
export type CardDiff =
  | { kind: "same" }
  | { kind: "grown"; added: string[] }
  | { kind: "changed"; gone: string[]; changed: string[]; added: string[] }
  | { kind: "different" };

/** Who recorded a card with which camera; only the known fields are present. */
export interface CardEvidence {
  cameraMake?: string;
  cameraModel?: string;
  cameraSerial?: string;
  cameraCode?: string;
  firstClip?: string;
  lastClip?: string;
  person?: string;
}

export type HistoryStatus = "running" | "done" | "stopped" | "failed";

/** One row of `offload_history`, every key present. */
export interface HistoryRow {
  id: string;
  started: string;
  finished: string | null;
  status: HistoryStatus;
  source: string;
  volumeName: string;
  fingerprint: string;
  volumeSerial: string | null;
  rollPath: string;
  dests: string[];
  files: number;
  bytes: number;
  /** Files verified on every destination. */
  verifiedEverywhere: number;
  /** The card may be formatted. */
  safe: boolean;
  /** The user has read the outcome's warnings. */
  acknowledged: boolean;
  cardLabel: string | null;
  evidence: CardEvidence | null;
  notSafeBecause: string[];
  error: string | null;
  reports: string[];
  speedSummary: string[];
}

/** The answer of `offload_check_card`. */
export interface SourceCheck {
  path: string;
  wholeVolume: boolean;
  identity: CardIdentity;
  /** The newest earlier offload of this card and how the card changed since. */
  previous: { row: HistoryRow; relation: CardDiff } | null;
  /** The card is being copied right now. */
  busy: boolean;
  links: number;
  biggest: number;
  emptyFiles: number;
  linkNote: string | null;
}

/** One entry of `offload_check_dests`, in the order the destinations were given. */
export interface DestinationCheck {
  path: string;
  volume: VolumeInfo;
  free: number | null;
  existingFiles: number;
  /** The 1-based place of an earlier destination on the same drive. */
  sameDriveAs: number | null;
  problems: string[];
  notes: string[];
  driveName: string | null;
  onSourceDrive: boolean;
}

/** One entry of `offload_setup_check`; speeds in MB/s, null when not measured. */
export interface SpeedTestResult {
  path: string;
  name: string;
  kind: "card" | "drive";
  linkNote: string | null;
  readMbS: number | null;
  writeMbS: number | null;
  readBackMbS: number | null;
  verdict: string;
  tone: "ok" | "warn" | "bad";
  advice: string | null;
}

/** A device's last measured speeds; `offload_speeds` answers them by device key. */
export interface DeviceSpeed {
  name: string;
  readMbS: number | null;
  writeMbS: number | null;
  readBackMbS: number | null;
  at: string;
}

/** One card folder `offload_find_cards` found; `name` is "" for a volume root. */
export interface FoundCard {
  path: string;
  name: string;
}

/** One file `offload_card_camera` read the camera from. */
export interface CardSample {
  kind: "clip" | "still" | "sound";
  /** Below the card folder, "/"-joined; "" when not below it. */
  file: string;
  make: string;
  model: string;
  serial: string;
}

/** The answer of `offload_protect`. */
export interface ReadOnlyNote {
  path: string;
  readOnly: boolean;
  note: string;
}

// --- one offload's outcome (`offload_outcome`, null when there is none) ---

/** One file on one destination. */
/** What kind of failure a failed copy met (absent: none named); the reason is its sentence. */
export type FailKind =
  | "cardRead"
  | "readBack"
  | "nameTaken"
  | "differentFileThere"
  | "writtenIntoSinceCopied"
  /** The drive went away (unplugged, unmounted, its device or FUSE program gone). */
  | "driveGone"
  /** A file of the card's name and size stood there with other bytes: never replaced. */
  | "differsFromCard"
  /** The drive can't hold the file's name (not UTF-8, or a control character on exFAT). */
  | "badPath";

export type DestState =
  | { state: "verified"; hash: string; existing: boolean }
  | { state: "failed"; reason: string; kind?: FailKind }
  | { state: "pending" };

export interface FileResult {
  rel: string;
  size: number;
  sourceHash: string | null;
  sourceVerified: boolean;
  /** One per destination, in the outcome's order. */
  dests: DestState[];
}

export interface DestResult {
  path: string;
  volume: VolumeInfo;
  stopped: string | null;
  mhl: string | null;
  verifiedFiles: number;
  cachedReadbacks: number;
}

export interface DestSpeed {
  writeMbS: number | null;
  readBackMbS: number | null;
}

export interface Speeds {
  cardReadMbS: number | null;
  dests: DestSpeed[];
  overlapped: boolean;
}

export type HashAlgorithm = "xxh64" | "xxh128" | "md5" | "sha1";

export interface Outcome {
  id: string;
  source: string;
  algorithm: HashAlgorithm;
  fullVerify: boolean;
  started: string;
  finished: string;
  files: FileResult[];
  dests: DestResult[];
  links: string[];
  cardChanged: string[];
  cancelled: boolean;
  warnings: string[];
  notes: string[];
  speeds: Speeds | null;
}

/** "offload-done" and a finished entry of `offload_live`: the run's row and its outcome. */
export interface OffloadDone {
  id: string;
  row: HistoryRow;
  outcome: Outcome | null;
}

/** `offload_live`: the running offloads and the finished ones not yet marked seen. */
export interface OffloadLive {
  running: { id: string; row: HistoryRow | null; progress: unknown; startedMs: number }[];
  finished: OffloadDone[];
}

/** What the user chose for one offload, as `offload_start` and the queue take it. */
export interface StartArgs {
  source: string;
  dests: string[];
  rollPath: string;
  fingerprint: string;
  algorithm: "xxh64" | "xxh128" | "md5" | "sha1";
  fullVerify: boolean;
  minCopies: number | null;
  comment: string | null;
  cardLabel: string | null;
  evidence: unknown | null;
  branding?: unknown;
}

/** One card waiting in a folder's queue: a fresh start or an offload to resume. */
export interface QueueItem {
  key: string;
  label: string;
  start: StartArgs | null;
  resume: string | null;
  bytes: number;
  wholeVolume: boolean;
}

export interface QueueEntry {
  item: QueueItem;
  state: "waiting" | "running" | "done" | "stopped" | "failed";
  offloadId: string | null;
  error: string | null;
}

/** `offload_queue_get` and every queue edit: the folder's whole queue. */
export interface QueueState {
  entries: QueueEntry[];
  running: boolean;
  pauseAfter: boolean;
}

// ---- The offload history's hash-list records and inbox ----

/** `read_offload_records`: one file an ASC MHL hash list records, compared with the disk. */
export interface MhlRecord {
  path: string;
  size: number | null;
  algorithm: string;
  hash: string;
  hashedAt: string | null;
  tool: string;
  mhlFile: string;
  exists: boolean;
  sizeMatches: boolean | null;
  /** The sentence naming the hash list and generation whose newest word on the file is a failed verification; absent when there is none. */
  failure?: string;
}

/** `offload_inbox_list`: one note an outside copy tool left in the offload inbox. */
export interface InboxNote {
  name: string;
  text: string;
}
