// Why a write into a file failed, in plain words, and what to do about it: exiftool's and the
// system's messages sorted into causes, and the failure list that groups files by cause.
import { baseName } from "../../client/paths";
import { words, type PlatformWords } from "../../client/platform";
import { addresses } from "../../shell/config";

export type CauseId =
  | "missing" | "readonly" | "permission" | "space" | "tempfile" | "busy" | "damaged" | "notwritable" | "exiftool"
  | "unchanged" | "other";

export interface Diagnosis {
  id: CauseId;
  cause: string;
  advice: string;
}

export interface FailureItem {
  path: string;
  message: string;
}

/** What the advice needs to name: the platform's words and the program's addresses. */
export interface AdviceWords {
  platform: Pick<PlatformWords, "fileManager" | "systemName">;
  support: string;
  download: string;
}

const liveWords = (): AdviceWords => {
  const a = addresses();
  return { platform: words(), support: a.support, download: a.download };
};

// In the order they are tried: the first that matches gives the cause.
const PATTERNS: [CauseId, RegExp[]][] = [
  ["missing", [/error opening file/, /file not found/, /no such file/, /doesn't exist\.?$/, /can't find/, /not found/, /file is gone/, /isn't there/]],
  ["readonly", [/read-only/, /read only/, /erofs/, /os error 30\b/]],
  ["permission", [
    /permission denied/, /operation not permitted/, /eacces/, /eperm/, /os error 13\b/, /\bos error 1\b/, /not permitted/,
    /access denied/, /error renaming/, /error creating/, /can't create/, /cannot create/, /error writing/, /can't write/,
  ]],
  ["space", [/no space/, /disk full/, /enospc/, /os error 28\b/, /not enough space/, /quota/]],
  ["tempfile", [/temporary file already exists/, /_exiftool_tmp/]],
  ["busy", [/resource busy/, /in use/, /locked/, /ebusy/, /text file busy/]],
  ["damaged", [
    /not a valid/, /corrupt/, /truncated/, /bad format/, /format error/, /unknown file type/, /unsupported/, /can't read/,
    /error reading/, /bad .*directory/, /maker ?notes? .*(bad|invalid)/,
  ]],
  ["notwritable", [/doesn't exist or isn't writable/, /isn't writable/, /is not defined/, /not writable/]],
  ["exiftool", [/exiftool wasn't found/, /couldn't start exiftool/, /perl/]],
  ["unchanged", [/didn't update this file/, /weren't updated/, /0 image files updated/]],
];

function wordsFor(id: CauseId, message: string, w: AdviceWords): Omit<Diagnosis, "id"> {
  const linux = w.platform.systemName !== "Windows";
  const fm = w.platform.fileManager;
  const properties = linux ? "Files › Properties › Permissions" : "right-click › Properties › Security";
  switch (id) {
    case "missing":
      return {
        cause: "The file isn't where Mavikord last saw it.",
        advice: "Plug the card or drive back in. If you moved or renamed the folder, add it again in Files & track, then retry.",
      };
    case "readonly":
      return {
        cause: "The card or drive is read-only.",
        advice: `If it's an SD card, slide its lock switch up and put it back in. If it's a drive, check it isn't write-protected and that your account can write to the folder (${properties}).`,
      };
    case "permission":
      return {
        cause: `${linux ? "This computer" : "Windows"} isn't letting Mavikord change files in this folder.`,
        advice: `Check the folder isn't read-only or owned by another account (${properties}) and that no backup or antivirus tool has it locked, then retry. If the files came from someone else, check you have write access.`,
      };
    case "space":
      return {
        cause: "The card or drive is full.",
        advice: "Mavikord keeps an untouched copy of each file the first time it saves into it, so it needs room for that. Free some space (or delete Mavikord's backups once you've checked the files) and retry.",
      };
    case "tempfile":
      return {
        cause: "A save was interrupted earlier and left a temporary file behind.",
        advice: `In ${fm}, delete the files ending in _exiftool_tmp beside these photos, then retry.`,
      };
    case "busy":
      return {
        cause: "Another app has the file open.",
        advice: `Close Lightroom, Capture One, Photo Mechanic or ${linux ? "the preview in Files" : "File Explorer's preview"} if they're showing these files, then retry.`,
      };
    case "damaged":
      return {
        cause: "ExifTool can't safely change this file: it looks damaged or is a format it can't write.",
        advice: "Open it in another app to check it's all right. Mavikord leaves it untouched rather than risk it; its keywords still go into exports and the report.",
      };
    case "notwritable":
      return {
        cause: "This kind of file can't hold that information.",
        advice: "Nothing is lost: the file is left as it was. For video, the keywords go into the exports in the last step instead.",
      };
    case "exiftool":
      return { cause: "Mavikord's copy of ExifTool couldn't start.", advice: `Reinstall Mavikord from ${w.download}, then retry.` };
    case "unchanged":
      return {
        cause: "ExifTool ran but didn't change the file, without saying why.",
        advice: `Retry once. If it fails again, use Copy the list and send it to ${w.support} with the job's diagnostics (Help menu).`,
      };
    case "other":
      return {
        cause: message ? `ExifTool said: ${message}` : "Something went wrong without a message.",
        advice: `Retry once. If it fails again, use Copy the list and send it to ${w.support}.`,
      };
  }
}

/** The cause of one failure message and what the user can do about it. */
export function diagnoseFailure(message: string, w: AdviceWords = liveWords()): Diagnosis {
  const text = (message ?? "").trim();
  const low = text.toLowerCase().replace(/[\u2018\u2019]/g, "'");
  const hit = PATTERNS.find(([, res]) => res.some((re) => re.test(low)));
  const id: CauseId = hit ? hit[0] : "other";
  return { id, ...wordsFor(id, text, w) };
}

export interface FailureGroup {
  diagnosis: Diagnosis;
  /** "Why: ", "Why all of them: " or "<k> file(s): ". */
  lead: string;
  items: FailureItem[];
}

/** One group per cause ("other" per message), the largest first. */
export function failureGroups(items: readonly FailureItem[], w: AdviceWords = liveWords()): FailureGroup[] {
  const by = new Map<string, { diagnosis: Diagnosis; items: FailureItem[] }>();
  for (const it of items) {
    const d = diagnoseFailure(it.message, w);
    const key = d.id === "other" ? `other\u0000${it.message.trim()}` : d.id;
    const g = by.get(key);
    if (g) g.items.push(it);
    else by.set(key, { diagnosis: d, items: [it] });
  }
  const total = items.length;
  return [...by.values()]
    .map((g, i) => ({ ...g, i }))
    .sort((a, b) => b.items.length - a.items.length || a.i - b.i)
    .map(({ diagnosis, items: list }) => ({
      diagnosis,
      items: list,
      lead: total === 1 ? "Why: " : list.length === total ? "Why all of them: " : `${list.length} file${list.length === 1 ? "" : "s"}: `,
    }));
}

/** "Copy the list": one "<path><TAB><message>" line per file. */
export const failureListText = (items: readonly FailureItem[]) => items.map((f) => `${f.path}\t${f.message}`).join("\n");

/** One shown row: "<file name> <message>". */
export const failureRow = (f: FailureItem) => `${baseName(f.path)} ${f.message}`;
