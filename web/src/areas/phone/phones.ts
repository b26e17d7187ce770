// "Get days from a phone": the wording of the phones found and paired and of a sync's result,
// kept apart from the dialog so each sentence is tested as the user reads it.
import type { FoundPhone, PhoneRow, PhoneSyncResult } from "../../client/answers/phone";

export type { PhoneSyncResult };

export const SHOOT_SYNCED = "shoot-synced";

/** The code box keeps digits only, at most six. */
export const codeBox = (typed: string) => typed.replace(/\D/g, "").slice(0, 6);

export const platformName = (p: string) => (p === "ios" ? "iPhone or iPad" : p === "android" ? "Android" : p);

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
/** "day short-month hour:minute" in local time: when a phone or a crew member last synced. */
export const dayMonthTime = (d: Date) =>
  `${d.getDate()} ${MONTHS[d.getMonth()]} ${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;

/** `dayMonthTime` of a time in seconds, "never" when there is no time. */
export function shortWhen(seconds: number | undefined | null): string {
  if (!seconds) return "never";
  return dayMonthTime(new Date(seconds * 1000));
}

export const phoneTexts = {
  title: "Get days from a phone",
  explain: "On the phone, open Mavikord Field › Days › Share with Mavikord and keep that screen open. Both need to be on the same Wi-Fi, or the computer on the phone's hotspot. Nothing goes through the internet.",
  paired: "Paired phones",
  onNetwork: "Phones on this network",
  looking: "Looking…",
  noneFound: "No new phones found. Is the Link screen open on the phone? Some hotspots and office networks hide phones: type the address the Link screen shows instead.",
  lookAgain: "Look again",
  typeAddress: "Or type the address shown on the phone, like 192.168.1.5:8777",
  find: "Find",
  asking: "Asking…",
  lookFailed: (e: string) => `Couldn't look for phones: ${e}`,
  alreadyPaired: (device: string, pc: string) => `${device} is already paired with ${pc}: press Sync to copy its days.`,
  pairWith: (device: string, pc: string) => `Pair with ${device}: type the six-digit code its Link screen shows. ${pc[0].toUpperCase()}${pc.slice(1)} then appears in the phone's list of paired computers, where it can be removed any time.`,
  pair: "Pair",
  pairing: "Pairing…",
  pairedNow: (device: string) => `Paired with ${device}. Copying its days…`,
  sync: "Sync",
  copying: "Copying…",
  pairAgain: "Pair again…",
  forget: "Forget",
  dropped: (pc: string) => ` This phone has dropped ${pc}: pair again with the code on its Link screen.`,
  notSeen: " · not seen on this network right now",
  keyringShut: (detail: string) => ` Its pairing is kept, but the keyring that holds it couldn't be read (${detail}). Unlock the keyring (it opens with your login password, or in Passwords and Keys), then press Sync.`,
  forgetQuestion: (device: string, days: number, pc: string) => `Forget ${device}? ` + (days > 0
    ? `The ${days} day(s) copied from it ${days === 1 ? "is" : "are"} removed from ${pc}; the phone keeps everything, and pairing again copies them back.`
    : "Nothing has been copied from it yet."),
  forgetTitle: "Forget phone",
  forgetFailed: (device: string, e: string) => `Couldn't forget ${device}: ${e}`,
  forgotten: (device: string, pc: string) => `${device} forgotten. Its days are no longer on ${pc}; the phone still has them.`,
  footer: (pc: string) => `The days (track, named places, shot log, reference photos) are kept on ${pc} in Mavikord's own folder and read like Mavikord Field's iCloud folder. Sync again any time the phone has recorded more. Sending a client's places to Mavikord Field reaches paired phones too.`,
  daysHere: (device: string, d: number, pc: string) => `${device}: ${d} day(s) from Mavikord Field are on ${pc}. Days that match this job are offered under Position track.`,
} as const;

export const phoneTitle = (p: { device: string; name: string }) => `${p.device}${p.name && p.name !== p.device ? ` · ${p.name}` : ""}`;

export function pairedLine(p: PhoneRow, seen: boolean, pc: string): string {
  return `${p.days > 0 ? `${p.days} day(s) here` : "no days here yet"}, last synced ${shortWhen(p.synced)}${seen ? "" : phoneTexts.notSeen}${p.keyring !== undefined ? phoneTexts.keyringShut(p.keyring) : p.paired ? "" : phoneTexts.dropped(pc)}`;
}

export const foundLine = (p: FoundPhone) =>
  `${platformName(p.platform)}${p.version ? ` · Field ${p.version}` : ""} · ${p.host}:${p.port}`;

/** The sync's sentence and whether it is a warning. */
export function syncMessage(device: string, r: PhoneSyncResult, pc: string): { text: string; warn: boolean } {
  const parts: string[] = [];
  parts.push(r.copied > 0
    ? `${device}: ${r.copied} new or changed file(s) copied; ${r.total} day(s) on ${pc}${r.removed > 0 ? `, ${r.removed} no longer on the phone removed` : ""}.`
    : `${device}: nothing new; ${r.total} day(s) on ${pc}.`);
  parts.push(...(r.shootNotes ?? []));
  if (r.shoot) {
    const refused = r.shoot.refused ?? [];
    parts.push(`Shoot: ${r.shoot.name || r.shoot.memberId}, ${r.shoot.copied} new file(s) verified${refused.length ? `, ${refused.length} refused (${refused[0]})` : ""}.`);
  }
  const problems = r.problems ?? [];
  if (problems.length) parts.push(`${problems.length} file(s) not given: ${problems[0]}`);
  return { text: parts.join(" "), warn: problems.length > 0 };
}

/** Found phones before those seen earlier in this dialog, the same id replaced. */
export function mergeFound(earlier: FoundPhone[], found: FoundPhone[]): FoundPhone[] {
  const ids = new Set(found.map((f) => f.id));
  return [...found, ...earlier.filter((e) => !ids.has(e.id))];
}
