// What the crew's phones say about the cards on this screen: the card board ("Cards: where's each
// one?"), the chip on a source card, and the camera, operator and reel their logs give a card.
import { signal } from "@preact/signals";
import type { CardSample, HistoryRow, SourceCheck } from "../../client/answers/offload";
import { cardBoard, cardTexts, rowForVolume, type CardBoardRow } from "../../crew/cards/board";
import { loadCrewDays, type CrewDays } from "../../crew/cards/days";
import { matchCard, type CardMatch } from "../../crew/cards/match";
import type { NamingConvention } from "../../naming";

export const crewDays = signal<CrewDays | null>(null);
export const readingCrewDays = signal(false);
export const boardOpen = signal(false);

/** Reads the crew's recent days again: on opening the screen, the Cards button and after every
 * finished offload. */
export async function readCrewCards(): Promise<void> {
  if (readingCrewDays.value) return;
  readingCrewDays.value = true;
  try {
    crewDays.value = await loadCrewDays();
  } catch {
    crewDays.value = { days: [], notDownloaded: 0 };
  } finally {
    readingCrewDays.value = false;
  }
}

export const boardRows = (): CardBoardRow[] => cardBoard(crewDays.value?.days ?? []);

/** The crew's logs on one card being checked, or null without any of their days. */
export function fieldMatchFor(check: SourceCheck, serialCamera: string | null, conv: NamingConvention): CardMatch | null {
  const days = crewDays.value?.days;
  if (!days?.length) return null;
  const clips = check.identity.clips.map((c) => ({ name: c.name, firstS: c.firstS, lastS: c.lastS }));
  return matchCard({ clips, volumeName: check.identity.volumeName, serialCamera }, days, conv.codes.cameras, conv.codes.operators);
}

const ALREADY = new Set(["verified", "safeToFormat", "formatted"]);

/** The chip and what it warns of, for a card on the sources list. */
export function cardChip(volumeName: string, match: CardMatch | null, reusesRoll: boolean, when: (ms: number) => string):
  { chip: string; warn: boolean; notes: string[] } | null {
  const row = match?.custody
    ? { label: match.custody.label, state: match.custody.state, who: match.custody.who ?? "", t: match.custody.t }
    : rowForVolume(boardRows(), volumeName);
  if (!row) return match?.warnings.length ? { chip: "", warn: true, notes: match.warnings } : null;
  const warn = ALREADY.has(row.state);
  const notes = warn && !reusesRoll ? [cardTexts.already(row.label, row.state, row.who, when(row.t))] : [];
  return { chip: cardTexts.chip(row.label, row.state, row.who), warn, notes: [...notes, ...(match?.warnings ?? [])] };
}

export type { CardSample, HistoryRow };
