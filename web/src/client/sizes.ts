// Sizes on screen, one way everywhere: a drive, a card, the files going to the Trash. The
// program's reports write them by the same rule (src/common/counted.h), held to counted.cases.json.
import { plural } from "./plural";

/** Decimal units, as drive makers print them: "950 bytes", "1.5 GB", "120 MB". */
export function sizeText(bytes: number): string {
  if (bytes < 1000) return plural(Math.max(0, Math.round(bytes)), "byte", "bytes", String);
  const units = ["KB", "MB", "GB", "TB"];
  let value = bytes / 1000;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit += 1;
  }
  // 99.96 rounds to "100.0"; written without a decimal like every other value from 100 up.
  const oneDecimal = value.toFixed(1);
  const text = value >= 100 || Number(oneDecimal) >= 100 ? String(Math.round(value)) : oneDecimal;
  return `${text} ${units[unit]}`;
}
