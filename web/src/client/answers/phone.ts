// What the program answers about paired and found phones. No answer ever carries a token.
import type { MemberReceipt } from "./crew";

/** A paired phone, times in seconds since 1970; `synced` is there once it has been synced. */
export interface PairedPhone {
  id: string;
  name: string;
  device: string;
  platform: string;
  host: string;
  port: number;
  pairedAt: number;
  synced?: number;
}

/** `phone_list`: `paired` is false once the phone no longer accepts this computer; `keyring`,
 * the store's sentence, when its pairing couldn't be read (a locked or absent keyring). */
export interface PhoneRow extends PairedPhone {
  paired: boolean;
  days: number;
  keyring?: string;
}

/** `phone_find` and `phone_probe`: `version` comes from a probe only. */
export interface FoundPhone {
  id: string;
  name: string;
  device: string;
  platform: string;
  host: string;
  port: number;
  version?: string;
  paired: boolean;
}

/** `phone_sync`: the counts of the pull, the intake's receipt when one took place, and one
 * sentence per event about the shoot (`shootNotes`) and per file left out (`problems`). */
export interface PhoneSyncResult {
  folder: string;
  copied: number;
  removed: number;
  total: number;
  days: string[];
  shoot?: MemberReceipt;
  shootNotes?: string[];
  problems?: string[];
}

/** One day track: `path` is where the ".gpx" is, or will be once iCloud Drive downloads it. */
export interface FieldDay {
  day: string;
  path: string;
  downloaded: boolean;
  person?: string;
  shoot?: string;
  phone?: string;
}

/** `field_info`, or null when this computer holds no field data at all. */
export interface FieldSummary {
  folder: string | null;
  days: FieldDay[];
  phones: PairedPhone[];
}

/** `write_field_places`: the field folder's copy, and how each paired phone fared. */
export interface PlacesPushResult {
  path?: string;
  phones: { device: string; ok: boolean; error?: string }[];
}
