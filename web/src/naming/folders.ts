// Making one folder level safe on every drive a crew might copy to: exFAT, NTFS, APFS and the
// Windows machines that open those drives later.
import { texts } from "./texts";

export interface CleanLevel {
  value: string;
  changes: string[];
}

const REFUSED = /[<>:"/\\|?*\u0000-\u001f\u007f]/g;
const RESERVED = /^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\..*)?$/i;
const MAX_LEVEL = 100;

const shownChar = (c: string) => (c.charCodeAt(0) < 0x20 || c === "\u007f" ? "control" : c);

function trimEnds(s: string): string {
  return s.replace(/^\s+/u, "").replace(/[.\s]+$/u, "");
}

/** The level as it may stand on a drive, with a note for every change made to it. */
export function safeFolderName(level: string): CleanLevel {
  const changes: string[] = [];
  let value = level.normalize("NFC");
  const refused = [...new Set((value.match(REFUSED) ?? []).map(shownChar))];
  if (refused.length > 0) {
    changes.push(texts.refusedCharacters(value, refused.join(" ")));
    value = value.replace(REFUSED, "-");
  }
  const trimmed = trimEnds(value);
  if (trimmed !== value) {
    changes.push(texts.trimmed(value));
    value = trimmed;
  }
  if (RESERVED.test(value)) {
    changes.push(texts.reservedName(value));
    value = `${value}_`;
  }
  const chars = Array.from(value);
  if (chars.length > MAX_LEVEL) {
    changes.push(texts.shortened(chars.slice(0, 20).join("")));
    value = trimEnds(chars.slice(0, MAX_LEVEL).join(""));
  }
  return { value, changes };
}
