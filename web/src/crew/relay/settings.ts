// What this computer and the crew's phones must agree on byte for byte: the salts, the info texts
// of the derived values, the box-key prefix and the blob magics. Change one here and every phone
// stops reading the crew's items, so these are settings shared with the phone app, kept in one place.

/** HKDF salt of every value derived from the shoot's relay key (16 ASCII characters). */
export const CREW_SALT = "tandemlink-salt7";
/** HKDF salt of a position's wrap key (20 ASCII characters). */
export const POSITION_SALT = "tandemlink-gpsalt-k9";
/** What a member's box-key signature covers before "<member id>:<boxKey>". */
export const BOX_KEY_PREFIX = "tandemlink-boxkey1:";

export const INFO = {
  id: "id",
  read: "read",
  write: "write",
  enc: "enc",
  itemId: "item-id",
  posSlot: "pos-slot",
  dev: "dev",
} as const;

export const ITEM_MAGIC = "MKC1";
export const POSITION_MAGIC = "MKP1";

/** Items per PUT, pages per read and the caps of the stored feed and cursor. */
export const LIMITS = {
  itemsPerPut: 50,
  pagesPerRead: 50,
  feedEntries: 500,
  seenIds: 4000,
  dayPieces: 500,
  /** A whole day of GPS track is a few MiB at most; an item that inflates past this is not a
   * day anybody sent but something built to stop the page, so it counts as unreadable. */
  inflatedItemBytes: 16 * 1024 * 1024,
} as const;

/** The maker's crew page an invite link opens; the key rides after "#", which no browser sends. */
export const CREW_INVITE_PAGE = "https://querbalt.com/crew";
