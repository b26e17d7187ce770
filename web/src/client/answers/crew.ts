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
}

/** A device of a member as this computer has seen it. */
export interface MemberDeviceState {
  deviceId: string;
  device: string;
  platform: string;
  app: string;
  firstSeen: string;
  lastSeen: string;
  blocked: boolean;
}

/** `shoot_members`: each member this computer holds anything of. */
export interface ShootMemberState {
  memberId: string;
  name: string;
  devices: MemberDeviceState[];
  days: string[];
  lastSync: string;
  received: number;
}

/** `shoot_folder_scan`: the folder's shoot record, one receipt per member folder, and what failed. */
export interface ShootFolderScan {
  shoot: unknown;
  members: MemberReceipt[];
  errors: string[];
}

/** `shoot_reports`: the field reports of each member, as their phones wrote them. */
export interface MemberFieldReports {
  memberId: string;
  name: string;
  checkins: Record<string, unknown>[];
  hazards: Record<string, unknown>[];
  sightings: number;
}
