// Whether a finished card may be formatted, and the warnings a user must read first. A card is
// only ever called safe when the native row says so and nothing here gives a reason against it.
import type { DestState, HistoryRow, Outcome } from "../../client/answers/offload";
import { OFFLOAD_TEXTS as T } from "./texts";

export interface Verdict {
  safe: boolean;
  folder: boolean;
  reasons: string[];
  /** Destinations holding every file verified. */
  verifiedDrives: string[];
}

/**
 * A copy Mavikord wrote into after the offload whose untouched copy beside it was read back
 * and matches the card: the drive holds the card's file and the user's work.
 */
export const isKeptCopy = (d: DestState | undefined): boolean => d?.state === "failed" && d.kind === "writtenIntoSinceCopied";

/** The files of the outcome held on some drive by the untouched copy kept beside the user's work, in order. */
export function heldByUntouchedCopies(outcome: Outcome | null): string[] {
  return (outcome?.files ?? []).filter((f) => f.dests.some(isKeptCopy)).map((f) => f.rel);
}

/** Destinations of the outcome on which every file was verified (or kept untouched beside the user's work). */
export function fullyVerifiedDrives(outcome: Outcome | null): string[] {
  if (!outcome || outcome.files.length === 0) return [];
  return outcome.dests
    .filter((_, i) => outcome.files.every((f) => f.dests[i]?.state === "verified" || isKeptCopy(f.dests[i])))
    .map((d) => d.path);
}

/**
 * The verdict of a finished offload: `ticked` is the user's "I've read these" on this screen;
 * `wholeVolume` whether the whole card, not a folder in it, was copied.
 */
export function safeVerdict(row: HistoryRow, outcome: Outcome | null, ticked: boolean, wholeVolume: boolean): Verdict {
  const reasons = [...row.notSafeBecause];
  if (row.status === "failed") reasons.push(row.error ?? T.offloadFailed);
  // A stopped offload has no result yet: its journal and the parts on the drives are what Resume
  // takes up, and the row says so; "no record" would tell the user there was nothing to go on.
  if (!outcome) {
    if (row.status !== "stopped") reasons.push(T.noRecord);
  } else if (outcome.warnings.length > 0 && !ticked && !row.acknowledged) reasons.push(T.unreadWarnings(outcome.warnings.length));
  // A folder inside a card is never the card: its line says so in place of a reason.
  return {
    safe: wholeVolume && row.safe && row.status === "done" && reasons.length === 0,
    folder: !wholeVolume,
    reasons,
    verifiedDrives: fullyVerifiedDrives(outcome),
  };
}

/** The one line under a finished card. */
export function verdictLine(v: Verdict, computer: string): string {
  if (v.safe) return T.safeLine(v.verifiedDrives.length, computer);
  return v.folder ? T.folderLine : T.notSafeLine;
}

type Kind = "gone" | "changed" | "written";
const KINDS: [Kind, RegExp][] = [
  ["gone", /^(.*) was verified on (.*) before but isn't there now; copying again\.$/],
  ["changed", /^(.*) was verified on (.*) before but has changed there since; it was left as it is, not copied again\.$/],
  ["written", /^(.*) was verified on (.*) before and Mavikord has written keywords, positions or credits into it since; it was left as it is\.$/],
];
const ONE: Record<Kind, (file: string, drive: string) => string> = { gone: T.goneOne, changed: T.changedOne, written: T.writtenOne };
const MANY: Record<Kind, (n: number, drive: string, first: string) => string> = { gone: T.goneMany, changed: T.changedMany, written: T.writtenMany };

/**
 * What a "verified before" warning of the program tells: its kind, file and drive; null for any
 * other warning. The program's words are held to warnings.cases.json on both sides.
 */
export function verifiedBeforeOf(w: string): { kind: Kind; file: string; drive: string } | null {
  for (const [kind, re] of KINDS) {
    const m = re.exec(w);
    if (m) return { kind, file: m[1], drive: m[2] };
  }
  return null;
}

/**
 * The outcome's warnings with the "verified before" ones gathered per drive: those gone from it
 * (copied again), those changed on it since (left as they are, never replaced) and those
 * Mavikord wrote keywords into since (the user's work: left as they are).
 */
export function groupedWarnings(warnings: string[]): string[] {
  const out: string[] = [];
  const groups = new Map<string, { at: number; kind: Kind; drive: string; files: string[] }>();
  for (const w of warnings) {
    const hit = verifiedBeforeOf(w);
    if (!hit) {
      out.push(w);
      continue;
    }
    const { kind, file, drive } = hit;
    const key = `${kind}\n${drive}`;
    const group = groups.get(key);
    if (group) group.files.push(file);
    else {
      groups.set(key, { at: out.length, kind, drive, files: [file] });
      out.push("");
    }
  }
  for (const { at, kind, drive, files } of groups.values()) {
    const first = files.slice(0, 3).join(", ") + (files.length > 3 ? ", …" : "");
    out[at] = files.length === 1 ? ONE[kind](files[0], drive) : MANY[kind](files.length, drive, first);
  }
  return out;
}

/**
 * The warning of each destination whose read-backs came from the computer's cache (the
 * program names the drive and the count: "<path>: <n> read-back…", held to warnings.cases.json),
 * or null, in the outcome's order; Details shows it beside its drive.
 */
export function cachedWarningsByDrive(outcome: Outcome): (string | null)[] {
  return outcome.dests.map((d) =>
    d.cachedReadbacks > 0 ? outcome.warnings.find((w) => w.startsWith(`${d.path}: ${d.cachedReadbacks} read-back`)) ?? null : null);
}

/**
 * The one line of a finished card's speed notes its row shows: the program's slowest link when
 * it names one ("The slowest link was …", held to warnings.cases.json), else its last note.
 */
export function speedLine(speedSummary: string[]): string | undefined {
  return speedSummary.find((s) => s.startsWith("The slowest link was ")) ?? speedSummary.at(-1);
}
