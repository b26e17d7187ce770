// What the program answers when a member's phone copy, bundle or relay day comes in.

/** One member intake: `days` newest first; `held` names what this computer now keeps. */
export interface MemberReceipt {
  shootId: string;
  memberId: string;
  name: string;
  device: string;
  copied: number;
  unchanged: number;
  refused: string[];
  days: string[];
  held: string[];
  note?: string;
  /** The phone the receipt answers. */
  deviceId?: string;
  deviceKey?: string;
  /** The shared folder's member folder it was read from (a scan's receipts only). */
  folder?: string;
  /** `held` with the SHA-256 of the bytes held and when each first arrived. */
  heldFiles?: { path: string; sha256: string; receivedAt: string }[];
}

/** What forgetting a member answers: how many files its phones may have been told are kept, and its shared folder. */
export interface ForgetAnswer {
  told: number;
  folder: string | null;
}

/** A shoot as shoot.json holds it; only `level` "locked" seals the shared folder's files. */
export interface ShootJson {
  v: number;
  shootId: string;
  name: string;
  from: string;
  to: string;
  timeZone: string;
  productionKey: string;
  level: string;
  keyVersion: number;
}

/** One scan of a shared shoot folder: `errors` are "{folder}: {sentence}", shown as warnings. */
export interface ShootFolderScan {
  shoot: ShootJson | null;
  members: MemberReceipt[];
  errors: string[];
}

/** One of a member's phones; a blocked one is refused by every intake, and a `pending` one (a
 * further phone naming a member already here) is held until the user accepts it. `fingerprint`
 * tells its key from another's: four groups of four hexadecimal digits. */
export interface CrewDevice {
  deviceId: string;
  deviceKey: string;
  device: string;
  platform: string;
  app: string;
  firstSeen: string;
  lastSeen: string;
  blocked: boolean;
  pending?: boolean;
  fingerprint: string;
}

/** One row of the crew table: `memberId` is the member folder's name; `days` newest first. */
export interface MemberSummary {
  memberId: string;
  name: string;
  devices: CrewDevice[];
  days: string[];
  lastSync: string | null;
  lastDay: string | null;
  received: number;
}

/** A member's field reports for the wrap report: sightings only as a count. */
export interface MemberReports {
  memberId: string;
  name: string;
  checkins: Record<string, unknown>[];
  hazards: Record<string, unknown>[];
  sightings: number;
}
