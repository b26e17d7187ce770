// Where each of the crew's camera cards is, from the custody logs on their phones, and whether
// this computer holds a verified copy of it. The Offload screen's card board, the crew panel and
// the wrap report all read this one answer, so they can never disagree about a card.
import type { CardCustody } from "../../job/dayFile";
import type { HistoryRow } from "../../client/answers/offload";
import { plural } from "../../client/plural";

export const STATE_LABELS: Record<string, string> = {
  inCamera: "In camera",
  full: "Out, not offloaded",
  withDIT: "With the DIT",
  offloaded: "Offloaded (1 copy)",
  verified: "Verified on 2 drives",
  safeToFormat: "Safe to format",
  formatted: "Formatted, back in kit",
};

/** A card label, clip or reel name as it is compared: its final extension gone, NFKC, upper case,
 * letters and digits of any script kept. Keeping only A-Z and 0-9 turned "—" or "Карта" into "",
 * which then matched every other label that normalised to nothing. */
export function normaliseLabel(name: string): string {
  return name.normalize("NFKC").replace(/\.[\p{L}\p{N}]{2,5}$/u, "").toUpperCase().replace(/[^\p{L}\p{N}]/gu, "");
}

/** Two names are the same card only when something is left of them to compare. */
export function sameLabel(a: string, b: string): boolean {
  const x = normaliseLabel(a);
  return x !== "" && x === normaliseLabel(b);
}

export interface CardBoardRow {
  id: string;
  label: string;
  camera: string;
  state: string;
  who: string;
  person: string;
  t: number;
  since: number;
  note: string;
  steps: number;
}

/** One considered day's custody entries with the person who logged them. */
export interface CustodyDay {
  person: string;
  custody: CardCustody[];
}

export function cardBoard(days: CustodyDay[]): CardBoardRow[] {
  const rows = new Map<string, CardBoardRow>();
  const entries = days.flatMap((d) => d.custody.map((c) => ({ c, person: d.person }))).sort((a, b) => a.c.t - b.c.t);
  for (const { c, person } of entries) {
    const row = rows.get(c.id);
    if (!row) {
      rows.set(c.id, { id: c.id, label: c.label, camera: c.camera ?? "", state: c.state, who: c.who ?? "", person, t: c.t, since: c.t, note: c.note ?? "", steps: 1 });
      continue;
    }
    row.steps++;
    row.since = Math.min(row.since, c.t);
    if (c.t >= row.t) {
      Object.assign(row, { label: c.label, state: c.state, who: c.who ?? "", t: c.t, note: c.note ?? "", person });
      if (c.camera) row.camera = c.camera;
    }
  }
  return [...rows.values()].sort((a, b) => b.t - a.t);
}

const allVerified = (h: HistoryRow) => h.status === "done" && h.files > 0 && h.verifiedEverywhere >= h.files;

/** The history row that shows this card was copied and verified here, a safe one preferred. */
export function verifiedHere(row: CardBoardRow, history: readonly HistoryRow[]): HistoryRow | null {
  const fits = history.filter((h) => allVerified(h) && h.finished !== null && Date.parse(h.finished) >= row.since
    && sameLabel(h.cardLabel || h.volumeName, row.label));
  return fits.find((h) => h.safe) ?? fits[0] ?? null;
}

/** The same, for the wrap report: only a safe copy counts there. */
export function safelyVerifiedHere(row: CardBoardRow, history: readonly HistoryRow[]): HistoryRow | null {
  const h = verifiedHere(row, history);
  return h?.safe ? h : null;
}

export const cardTexts = {
  title: "Cards: where's each one?",
  intro: "The crew's card logs from Mavikord Field, as far as this computer has their days. A card verified here is told back to the phone at its next sync.",
  none: "No cards logged yet. In Field: Camera report › Cards: where's each one? (Next card in the camera report logs them too.)",
  reading: "Reading the crew's days…",
  notDownloaded: (n: number, files: string) =>
    `${n} recent day(s) in iCloud Drive ${n === 1 ? "isn't" : "aren't"} downloaded to this computer yet, so their card logs can't be read. Open the Mavikord Field folder in ${files} to download them.`,
  verified: (roll: string) => `Verified: ${roll}`,
  copiedNotSafe: "Copied, not Safe",
  formattedNever: "Formatted, never verified on this computer",
  chip: (label: string, state: string, who: string) => `Field: ${label} · ${STATE_LABELS[state] ?? state}${who ? ` · ${who}` : ""}`,
  already: (label: string, state: string, who: string, when: string) =>
    `Field's card log says ${label} was already ${(STATE_LABELS[state] ?? state).toLowerCase()} (${who}, ${when}). ` +
    (state === "formatted" ? "If it has been formatted since, this is a new card with the old label: fine. If not, it's being copied twice."
      : "Copying it again here is fine; it just isn't the first copy."),
} as const;

/** The detail under "Verified: <roll>": model, serial and file count, parts present only. */
export function verifiedDetail(h: HistoryRow): string {
  const e = h.evidence;
  return [e?.cameraModel, e?.cameraSerial ? `serial ${e.cameraSerial}` : "", h.files ? `${h.files} files` : ""].filter(Boolean).join(" · ");
}

export type HereCell = { text: string; detail?: string; bad?: boolean };

export function hereCell(row: CardBoardRow, history: readonly HistoryRow[]): HereCell {
  const h = verifiedHere(row, history);
  if (h?.safe) return { text: cardTexts.verified(h.rollPath), detail: verifiedDetail(h) };
  if (h) return { text: cardTexts.copiedNotSafe };
  if (row.state === "formatted") return { text: cardTexts.formattedNever, bad: true };
  return { text: "—" };
}

/** The wrap report's "Verified here" cell, or "" when no safe verified copy is here. */
export function wrapVerifiedText(row: CardBoardRow, history: readonly HistoryRow[], localTime: (iso: string) => string): string {
  const h = safelyVerifiedHere(row, history);
  if (!h) return "";
  const e = h.evidence;
  return `${h.rollPath} (${localTime(h.finished ?? "")})${e?.cameraModel ? `, ${e.cameraModel}${e.cameraSerial ? ` serial ${e.cameraSerial}` : ""}` : ""}, ${plural(h.files, "file")}`;
}

/** LED colour of a custody state on the board. */
export function stateLed(state: string): "green" | "blue" | "off" | "amber" {
  if (state === "safeToFormat" || state === "formatted") return "green";
  if (state === "verified") return "blue";
  if (state === "inCamera") return "off";
  return "amber";
}

/** Cards the Offload screen still lists: formatted ones three days after their last entry drop off. */
export function shownOnBoard(rows: CardBoardRow[], now: number): CardBoardRow[] {
  return rows.filter((r) => !(r.state === "formatted" && now - r.t >= 3 * 86_400_000));
}

/** The newest board row whose label names this card's volume, for the chip on a source card. */
export function rowForVolume(rows: CardBoardRow[], volumeName: string): CardBoardRow | null {
  return rows.find((r) => sameLabel(r.label, volumeName)) ?? null;
}
