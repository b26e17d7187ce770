// The Shoot sync panel's wording and rules: the folder a shoot lives in, how a member's intake
// reads, who is connected, and the signed list that tells phones what this computer holds.
import type { CrewDevice, MemberReceipt, MemberSummary } from "../../../client/answers/crew";
import type { CurrentShoot } from "../context";
import { LEVEL_LABELS } from "../../../delivery/report/shootSheets";
import { signPayload, type ProductionIdentity } from "../signing";
import { dayMonthTime } from "../../phone/phones";

/** One path component named after the shoot: no separators or control characters, never "."
 * or "..", no trailing dots or blanks. Escaping only "\", "/" and ":" let a shoot named ".."
 * write into the chosen folder's parent. */
export function shootFolderName(name: string): string {
  let s = name.normalize("NFC").replace(/[\\/:*?"<>|\p{Cc}]/gu, "-").trim().replace(/[. ]+$/u, "");
  if (s === "" || /^\.+$/.test(s)) s = "Shoot";
  return s;
}

/** Where the shoot folder goes when the user picks `chosen`: inside it, in a folder named after
 * the shoot, unless the chosen folder's name already carries the shoot's name. */
export function shootFolderIn(chosen: string, shootName: string, sep: string): string {
  const trimmed = chosen.replace(/[\\/]+$/, "") || chosen;
  const base = trimmed.split(/[\\/]/).pop() ?? "";
  if (base.toLowerCase().includes(shootName.slice(0, 8).toLowerCase()) && shootName.slice(0, 8) !== "") return trimmed;
  return `${trimmed}${sep}${shootFolderName(shootName)}`;
}

export function receiptText(r: Pick<MemberReceipt, "name" | "memberId" | "copied" | "unchanged" | "refused" | "days" | "note">): string {
  const parts = [r.copied ? `${r.copied} new` : "", r.unchanged ? `${r.unchanged} unchanged` : "", r.refused?.length ? `${r.refused.length} refused` : ""].filter(Boolean);
  const what = parts.length ? parts.join(", ") : r.note || "nothing new";
  return `${r.name || r.memberId}: ${what}${r.days?.length ? ` · ${r.days.length} day(s)` : ""}`;
}

export function headerLine(c: CurrentShoot): string {
  const noCloud = c.security.level === "locked" && !c.security.transports.includes("folder");
  return `${c.production} · ${LEVEL_LABELS[c.security.level]}${noCloud ? ", no cloud" : ""} · pack v${c.version} · ${c.members.length} member(s)`;
}

export function shortDate(iso: string | null): string {
  const d = new Date(iso ?? "");
  if (!iso || Number.isNaN(d.getTime())) return "never";
  return dayMonthTime(d);
}

/** "Connected": the devices taken in and still allowed, else "waiting" while a phone waits to be
 * accepted, else "removed" once the member was seen, else "not yet". */
export function connectedText(state: MemberSummary | undefined): string {
  if (!state) return "not yet";
  const live = state.devices.filter((d) => !d.blocked && !d.pending).map((d) => d.device);
  if (live.length) return live.join(", ");
  return heldPhones(state).length ? "waiting" : "removed";
}

/** The member's phones that wait for the user's Accept or Block. */
export const heldPhones = (m: MemberSummary) => m.devices.filter((d) => d.pending && !d.blocked);

export const deviceLine = (m: MemberSummary, d: CrewDevice) =>
  `${m.name || m.memberId}: ${d.device} (${d.platform} ${d.app}), first seen ${shortDate(d.firstSeen)}, last ${shortDate(d.lastSeen)}${d.blocked ? ", removed" : d.pending ? ", waiting to be accepted" : ""}`;

/** What the user checks before accepting a phone: what it calls itself, since when, and its key. */
export const heldPhoneLine = (d: CrewDevice) =>
  `The phone calls itself "${d.device}"${d.platform || d.app ? ` (${[d.platform, d.app].filter(Boolean).join(" ")})` : ""} · first seen ${shortDate(d.firstSeen)} · key ${d.fingerprint}`;

/** Whom a "received.json" answers: the member, and the phone (its id and key) it was read from. */
export interface ReceivedFor {
  memberId: string;
  deviceId?: string;
  deviceKey?: string;
}

/** One file this computer holds from that phone: the bytes' SHA-256 and when it first arrived. */
export interface HeldFile {
  path: string;
  sha256: string;
  receivedAt?: string;
}

/**
 * The signed "received.json": the member and the phone it answers, and each path held with the
 * checksum of the bytes held, so a phone deletes only what it sent and this computer holds. The
 * signature goes in as the text's last key.
 */
export async function receivedJson(shootId: string, identity: ProductionIdentity, answers: ReceivedFor, files: HeldFile[], now = new Date()): Promise<string> {
  const at = now.toISOString();
  const text = JSON.stringify({
    v: 2, shootId, at, key: identity.id, memberId: answers.memberId,
    ...(answers.deviceId ? { deviceId: answers.deviceId, deviceKey: answers.deviceKey ?? "" } : {}),
    paths: files.map((f) => ({ path: f.path, receivedAt: f.receivedAt || at, sha256: f.sha256 })),
  });
  const { sig } = await signPayload(identity, text);
  return `${text.slice(0, -1)},"sig":"${sig}"}`;
}

export const syncTexts = {
  noShoot: "Shoot sync: publish a briefing pack (Briefing packs, above) with the crew and a shoot folder, and this is where their days arrive: from the shared folder, phones over the link, or bundles sent to the production.",
  title: (name: string) => `Shoot sync: ${name}`,
  notInPack: (name: string) => `${name} not in the pack`,
  newPhone: (name: string) => `New phone for ${name} — `,
  accepted: (device: string, name: string) => `${device} accepted for ${name}: its files are taken in from the next read or sync.`,
  blocked: (device: string, name: string) => `${device} blocked for ${name}: its files stay out.`,
  forgetQuestion: (name: string, days: number, pc: string, told = 0) => `Forget ${name}? ` + (days > 0
    ? `The ${days} day(s) received from them ${days === 1 ? "is" : "are"} deleted from ${pc}; their phone keeps everything, and it's read in again next time they sync.`
    : "Nothing has been received from them yet.")
    + (told > 0 ? ` Their phone may already have been told that ${told} file(s) are kept on ${pc}; the shared folder's receipt is rewritten to name none, and a phone over the link is told what is held at its next sync.` : ""),
  forgotten: (name: string) => `${name} forgotten.`,
  forgottenTold: (name: string, told: number) => `${name} forgotten. Their phone may already have been told that ${told} file(s) are kept here; the shared folder's receipt now names none.`,
  folder: (path: string | undefined, pc: string) => `Shared folder: ${path || `not chosen on ${pc}`}`,
  chooseFolderTitle: (pc: string) => `Choose where the shoot folder lives on ${pc} (inside the Drive, OneDrive or iCloud folder)`,
  createTitle: (names: string[], pc: string) => `Writes shoot.json, a folder per crew member (${names.length ? names.join(", ") : "none named yet"}), the latest pack and the client's places into the folder above. Nothing leaves ${pc} until you share that folder.`,
  folderReady: (path: string, n: number, emails: boolean) => `Shoot folder ready at ${path}: ${n === 1 ? "a folder for the 1 crew member" : `a folder for each of the ${n} crew`}, the pack and the client's places. Nothing is shared until you share the folder from your cloud's sharing dialog`
    + (emails ? " (Copy share list gives you the crew's emails)" : "; add the crew's emails under Briefing packs › People & places to get a share list") + ". Then the crew open the pack and pick their folder.",
  folderLog: (name: string, path: string) => `Shoot folder for "${name}" written to ${path}.`,
  scanResult: (n: number, k: number, receipts: string[]) => `${n} member(s) read; ${k} new file(s). ${receipts.join(" · ")}`,
  nobody: "Nobody has connected to the shoot folder yet.",
  scanLog: (receipts: string[]) => `Shoot folder: ${receipts.join("; ")}.`,
  shareCopied: (k: number, n: number) => `Share list copied (${k} of ${n} crew have an email): paste it into the folder's sharing dialog.`,
  shareNotCopied: (list: string) => `Couldn't copy. The share list is: ${list}`,
  noEmails: "No emails in the pack yet: add them under Briefing packs › People & places for a share list.",
  inbox: (path: string | undefined) => (path ? `Bundles (Send to production): inbox ${path}` : "Bundles (Send to production): no inbox folder"),
  inboxTitle: "Choose the folder bundles land in (where WhatsApp Desktop or Mail saves files)",
  inboxResult: (receipts: string[]) => (receipts.length ? `Inbox: ${receipts.join(" · ")}` : "Inbox: nothing new."),
  inboxLog: (receipts: string[]) => `Bundle inbox: ${receipts.join(" · ")}.`,
  addTitle: "Add bundles sent to the production (.mksync)",
  bundlesLog: (results: string[]) => `Bundles: ${results.join(" · ")}.`,
  key: (v: number | null, pc: string) => `Shoot key: ${v ? `version ${v} on ${pc}` : `none on ${pc}`}. Phones get it in person, over the link when they pair with ${pc} (Share with Mavikord on the phone).`,
  rotateQuestion: (v: number) => `Rotate the shoot key? Phones keyed with version ${v} must be keyed again in person, and files they encrypt with the old key can't be read here until then.`,
  recoveryLabel: "Recovery code (shown once; write it down and keep it sealed):",
  recoveryNote: "Anyone with this code can read the shoot. Ostrelwick never has it: lost code and lost computer means the shoot's encrypted files are gone. If it's lost later, rotate the key and re-key every phone.",
  keyLog: (v: number, name: string) => `Shoot key version ${v} made for "${name}". Write the recovery code down and keep it sealed: it is shown once.`,
  restoreLabel: "Or type the recovery code from the production's paper copy",
  restored: "Shoot key restored from the recovery code.",
  phonesJoin: "Phones paired over the link (Get days from a phone…) join the shoot by themselves: the pack and, on a Locked shoot, the key go over the link.",
  saved: (what: "Security sheet" | "Wrap report", file: string) => `${what} saved as ${file} and opened.`,
  savedLog: (what: "Security sheet" | "Wrap report", file: string) => `${what} saved: ${file}.`,
  saveFailed: (what: "security sheet" | "wrap report", e: string) => `Couldn't save the ${what}: ${e}`,
} as const;
