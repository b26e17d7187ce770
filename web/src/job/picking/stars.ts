// Stars given while picking or browsing go where the rest of the program reads them: onto a
// still's tag record once it has one, else into the job's picks. Writing picks alone would leave
// a tagged still showing its record's old stars.
import { change, changeKeywords, keywords, state } from "../store";
import { setStars, starsOf, type TagRecord } from "../tagging/rules";

/** Gives `n` stars to each still named, in one change of each map. */
export function starPaths(paths: readonly string[], n: number): void {
  const tags = keywords.value.tags;
  const onRecord = paths.filter((p) => p in tags);
  const onPicks = paths.filter((p) => !(p in tags));
  if (onRecord.length) changeKeywords((d) => onRecord.forEach((p) => setStars(p, n, d.tags, {})), { tags: onRecord });
  if (onPicks.length) change((s) => onPicks.forEach((p) => setStars(p, n, {}, s.picks)));
}

/** A still's stars now. */
export const starsNow = (path: string) =>
  starsOf(keywords.value.tags[path] as Partial<TagRecord> | undefined, state.value.picks[path]);
