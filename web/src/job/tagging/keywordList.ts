// A client's keyword list: a CSV whose first cell is the spelling to use and whose other cells
// are the variants that become it.
import { keywordKey } from "./rules";

export interface KeywordList {
  preferred: string[];
  lookup: Map<string, string>;
  problems: string[];
}

/** The CSV's rows: a BOM dropped, "" inside quotes is one quote, rows end at LF, CR or CR LF. */
export function csvRows(text: string): string[][] {
  const s = text.startsWith("\uFEFF") ? text.slice(1) : text;
  const rows: string[][] = [];
  let row: string[] = [];
  let cell = "";
  let quoted = false;
  for (let i = 0; i < s.length; i++) {
    const c = s[i];
    if (quoted) {
      if (c === '"' && s[i + 1] === '"') { cell += '"'; i++; }
      else if (c === '"') quoted = false;
      else cell += c;
    } else if (c === '"') quoted = true;
    else if (c === ",") { row.push(cell); cell = ""; }
    else if (c === "\r" || c === "\n") {
      if (c === "\r" && s[i + 1] === "\n") i++;
      row.push(cell);
      rows.push(row);
      row = [];
      cell = "";
    } else cell += c;
  }
  if (cell !== "" || row.length) { row.push(cell); rows.push(row); }
  return rows.filter((r) => r.some((c) => c.trim() !== ""));
}

const tidy = (w: string) => w.trim().replace(/\s+/g, " ");

export function parseKeywordList(text: string): KeywordList {
  const preferred: string[] = [];
  const lookup = new Map<string, string>();
  const owner = new Map<string, string>();
  const problems: string[] = [];
  csvRows(text).forEach((cells, i) => {
    const first = tidy(cells[0] ?? "");
    if (!first || (i === 0 && first.toLowerCase() === "preferred")) return;
    const key = keywordKey(first);
    const other = lookup.get(key);
    if (other !== undefined) return void problems.push(`"${first}" clashes with "${other}"; keeping "${other}".`);
    preferred.push(first);
    lookup.set(key, first);
    const variants = cells.slice(1).join(",").split(/[,;]/).map(tidy).filter(Boolean);
    for (const v of variants) {
      const k = keywordKey(v);
      const had = lookup.get(k);
      if (had !== undefined && had !== first) problems.push(`"${v}" is listed under both "${owner.get(k) ?? had}" and "${first}"; keeping "${owner.get(k) ?? had}".`);
      else if (had === undefined) { lookup.set(k, first); owner.set(k, first); }
    }
  });
  return { preferred, lookup, problems };
}

/** Known words take the list's spelling; unknown ones stay ("suggest") or go ("strict"); each once. */
export function applyKeywordList(words: readonly string[], list: KeywordList, mode: "suggest" | "strict"): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  for (const raw of words) {
    const w = tidy(raw);
    if (!w) continue;
    const known = list.lookup.get(keywordKey(w));
    const kept = known ?? (mode === "suggest" ? w : null);
    if (kept === null) continue;
    const k = keywordKey(kept);
    if (seen.has(k)) continue;
    seen.add(k);
    out.push(kept);
  }
  return out;
}

export const keywordListText = (list: KeywordList, mode: "suggest" | "strict") => {
  const words = list.preferred.slice(0, 300).join(", ");
  return mode === "strict"
    ? `Use only keywords from this list, spelled exactly as written: ${words}.`
    : `Prefer these keywords, spelled exactly as written, before inventing new ones: ${words}.`;
};
