// The problem report's text and mail link. Nothing leaves the page by itself: the text goes
// only to the user's mail app or clipboard, after the user read it.
import { utcStamp } from "../client/dates";
import type { LogEntry } from "./activity";

export const MAIL_BODY_LIMIT = 1800;
export const MAIL_BODY_CUT = 1740;

export interface ReportInput {
  version: string;
  system: string;
  problem: string;
  note: string;
  log: LogEntry[];
  now: Date;
}

/** The part of the user agent inside the first brackets after "Mozilla/5.0". */
export function systemText(systemName: string, userAgent: string): string {
  const m = /Mozilla\/5\.0[^(]*\(([^)]*)\)/.exec(userAgent);
  return `${systemName} · ${m ? m[1] : ""}`;
}

/** Every user folder becomes "~": C:\Users\<name> and /Users/<name>, and /home/<name> here. */
export function hideUserFolders(text: string): string {
  return text
    .replace(/[A-Z]:\\Users\\[^\\/\s]+/g, "~")
    .replace(/\/Users\/[^\\/\s]+/g, "~")
    .replace(/\/home\/[^\\/\s]+/g, "~");
}

export function reportText(r: ReportInput): string {
  const problem = r.problem.trim();
  const note = r.note.trim();
  const lines = [
    "Mavikord problem report",
    `Version: ${r.version}`,
    `System: ${r.system}`,
    `When: ${utcStamp(r.now)} UTC`,
    "",
    "What went wrong:",
    problem || "(nothing specific; see the log)",
    "",
    "What I was doing:",
    note || "(please add a line or two)",
    "",
  ];
  if (r.log.length) {
    lines.push("Last activity:");
    for (const e of r.log.slice(-25)) lines.push(`${e.at}  ${e.tone === "warn" ? "! " : ""}${e.text}`);
  }
  lines.push(
    "",
    "No tracks, photos or file contents are in this report. The activity lines above can name files, folders and the job, so please look it over before sending.",
  );
  return hideUserFolders(lines.join("\n"));
}

/** The body the mail link carries: the whole text, or its start and a pointer to the clipboard. */
export function mailBody(text: string): string {
  if (text.length <= MAIL_BODY_LIMIT) return text;
  return `${text.slice(0, MAIL_BODY_CUT)}\n…\n(The full report is on the clipboard: paste it here.)`;
}

export function mailLink(address: string, version: string, text: string): string {
  const subject = `Mavikord ${version} problem report`;
  return `mailto:${address}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(mailBody(text))}`;
}

/** The problem of "Report a problem": the last three warnings of the log. */
export function lastWarnings(log: LogEntry[]): string {
  return log
    .filter((e) => e.tone === "warn")
    .slice(-3)
    .map((e) => e.text)
    .join("\n");
}

export const REPORT_TEXTS = {
  intro: (address: string) =>
    `Sends a plain-text report to ${address} from your own mail app. Read it first: it holds the app's version, your system, what went wrong and the last lines of the activity log. No tracks, photos or file contents go in it; the log can name files, folders and the job, so check it before you send, and cut anything you'd rather keep private in the mail.`,
  mailed: (address: string) =>
    `Your mail app should have opened with the report addressed to ${address}. The full text is on the clipboard too, in case the mail app cut it short.`,
  mailFailed: (address: string) =>
    `Couldn't open a mail app. The report is on the clipboard: paste it into an email to ${address}.`,
  copied: (address: string) => `Copied. Paste it into an email or a WhatsApp message to ${address}.`,
  copyFailed: "Couldn't copy. Select the report above and copy it by hand.",
  placeholder: "e.g. Adding a day from the phone over Wi-Fi; it stopped at 'Copying…'",
};
