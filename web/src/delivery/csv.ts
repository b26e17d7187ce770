// CSV as spreadsheets read it. Text that came from outside (cloud captions, file names, notes)
// and begins like a formula would run as one when the sheet opens, so such a cell is turned
// into plain text with a leading apostrophe; numbers the program writes itself stay as they are.
export type CsvValue = string | number | boolean | null | undefined;

const FORMULA_START = /^[=+\-@\t\r]/;

/** One cell: null empty, a formula-like text made plain, quoted when it holds " , CR or LF. */
export function csvCell(value: CsvValue, guard = true): string {
  if (value === null || value === undefined) return "";
  let text = String(value);
  if (guard && typeof value === "string" && FORMULA_START.test(text)) text = `'${text}`;
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

export interface CsvLayout {
  /** Starts the text with a byte-order mark (the default) so spreadsheets read it as UTF-8. */
  bom?: boolean;
  /** Row ends; CR LF unless the layout says otherwise. */
  eol?: "\r\n" | "\n";
}

/** The header row, then every row, each row ended. */
export function csvTable(header: readonly string[], rows: readonly (readonly CsvValue[])[], layout: CsvLayout = {}): string {
  const eol = layout.eol ?? "\r\n";
  const lines = [header, ...rows].map((r) => r.map((c) => csvCell(c)).join(","));
  return `${layout.bom === false ? "" : "\uFEFF"}${lines.map((l) => l + eol).join("")}`;
}
