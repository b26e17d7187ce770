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
