// What the program answers about paired and found phones. No answer ever carries a token.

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

/** `phone_list`: `paired` is false once the phone no longer accepts this computer. */
export interface PhoneRow extends PairedPhone {
  paired: boolean;
  days: number;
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

/** `phone_sync`: what was copied, and the shoot intake when the phone was in the current shoot. */
export interface PhoneSyncResult {
  folder: string;
  copied: number;
  removed: number;
  total: number;
  days: string[];
  shootNotes: string[];
  shoot?: { name: string; memberId: string; copied: number; refused: string[] };
  problems: string[];
}

/** One day track of the companion app's folder or of a paired phone. */
export interface FieldDayRow {
  day: string;
  path: string;
  downloaded: boolean;
  person?: string;
  shoot?: string;
  phone?: string;
}

/** `field_info`: the companion app's folder in use, its days and the phones they came from. */
export interface FieldInfo {
  folder: string | null;
  days: FieldDayRow[];
  phones: { device: string }[];
}

/** `write_field_places`: the folder written, if any, and how each paired phone took the places. */
export interface FieldPlacesWritten {
  path: string | null;
  phones: { device: string; ok: boolean; error?: string }[];
}
