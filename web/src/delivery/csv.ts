// The one CSV rule of every list the page writes, and the guard for lists a person opens in a
// spreadsheet: there a text cell starting "=", "+", "-", "@", TAB or CR runs as a formula, and
// the texts in these lists come from outside (cloud captions, phone notes, file names).

import { flat } from "./flat";

export type Cell = string | number | null | undefined;

const NEEDS_QUOTES = /[",\r\n]/;

/** The text of a cell, quoted when it holds a quote, comma, CR or LF. */
export function csvCell(value: Cell): string {
  const s = typeof value === "string" ? value : value === null || value === undefined ? "" : String(value);
  // Many cells are blank; a number never holds a character that needs quotes.
  if (s === "" || typeof value === "number") return s;
  return NEEDS_QUOTES.test(s) ? `"${s.replace(/"/g, '""')}"` : s;
}

/** One row's cells joined by commas, without its line end; one flat string (see `flat`). */
export function csvLine(row: readonly Cell[]): string {
  let line = "";
  for (let i = 0; i < row.length; i++) line += (i ? "," : "") + csvCell(row[i]);
  return flat(line);
}

/** Rows joined by CR LF with one after the last; a BOM first unless told not. */
export function csvTable(header: readonly string[], rows: readonly (readonly Cell[])[], bom = true, eol = "\r\n"): string {
  let out = (bom ? "\uFEFF" : "") + csvLine(header) + eol;
  for (const row of rows) out += csvLine(row) + eol;
  return out;
}


/**
 * A text cell for a list a person opens: a leading apostrophe keeps a spreadsheet from running
 * it. Numbers go through `csvCell` untouched ("-1.357100" must stay a number).
 */
export const textCell = (s: string | null | undefined): string => {
  const t = s ?? "";
  const c = t.charCodeAt(0);
  // "=", "+", "-", "@", TAB, CR
  return c === 61 || c === 43 || c === 45 || c === 64 || c === 9 || c === 13 ? `'${t}` : t;
};
