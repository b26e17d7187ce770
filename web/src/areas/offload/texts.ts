// Every sentence the Offload screen says, in one place.
import { plural } from "../../client/plural";

/** "A", "A and B", "A, B and C". */
const andList = (names: string[]) => (names.length > 1 ? `${names.slice(0, -1).join(", ")} and ${names.at(-1)}` : names[0] ?? "");

export const OFFLOAD_TEXTS = {
  title: "Offload",
  underAMinute: "under a minute",
  starting: "Starting",
  startingDots: "Starting…",
  waiting: "Waiting",
  stopping: "Stopping…",
  failed: "Failed",
  notFinished: "Not finished",
  safeToFormat: "Safe to format",
  verifiedEverywhere: "Verified on every drive",
  readWarnings: "Verified: read the warnings to mark it Safe",
  notSafeYet: "Not safe to format yet",
  cardPhases: {
    copying: "Copying and checking each copy",
    verifying: "Reading the copies back from the drives (and the card again)",
    "checking the card": "Listing the card again to check nothing on it changed",
    "writing records": "Writing the ASC MHL records and the report",
    "no drive": "No drive can take this card: nothing is being copied",
    stopping: "Stopping…",
    done: "Finished",
  } as Record<string, string>,
  folderPhases: {
    copying: "Copying and checking each copy",
    verifying: "Reading the copies back from the drives (and the folder again)",
    "checking the card": "Listing the folder again to check nothing in it changed",
    "writing records": "Writing the ASC MHL records and the report",
    "no drive": "No drive can take this folder: nothing is being copied",
    stopping: "Stopping…",
    done: "Finished",
  } as Record<string, string>,
  offloadFailed: "The offload failed.",
  noRecord: "There's no record of the result.",
  unreadWarnings: (n: number) => `${plural(n, "warning", "warnings")} not yet read and acknowledged.`,
  safeLine: (copies: number, computer: string) =>
    `Safe to format. Every file is verified on ${copies} separate drives, with an ASC MHL record on each. Format it in the camera, not on ${computer}.`,
  notSafeLine: "Not safe to format yet.",
  /** The drives holding a verified copy of every file, said as what the verdict above it says. */
  verifiedOn: (drives: string[], safeOrFolder: boolean) =>
    safeOrFolder
      ? `Every file verified on: ${drives.join(" · ")}`
      : `Every file is verified on ${andList(drives)}, but that alone doesn't make the card Safe to format: see above.`,
  heldByUntouched: (names: string[], folder: boolean) =>
    `Mavikord wrote keywords, positions or credits into ${plural(names.length, "file", "files")} after offloading ${names.length === 1 ? "it" : "them"} (${names.slice(0, 3).join(", ")}${names.length > 3 ? `, and ${names.length - 3} more` : ""}): the untouched ${names.length === 1 ? "copy" : "copies"} it kept beside ${names.length === 1 ? "it" : "them"} ${names.length === 1 ? "was" : "were"} read back and ${names.length === 1 ? "matches" : "match"} the ${folder ? "folder" : "card"}.`,
  folderLine: "A folder, not a card: verified copies only.",
  timeUnknown: "The time shows once the drives have been measured (Check my setup) or the first card has copied for a minute.",
  finishesAround: "Finishes around",
  toCopy: (size: string, duration: string) => `${size} to copy · ${duration}`,
  filesDone: (done: number, total: number, pct: number) => `${done} of ${total} files · ${pct}%`,
  filesCopied: (done: number, total: number, pct: number) => `${done} of ${total} files copied · ${pct}%`,
  driveSpeed: (drive: string, mbs: number) => `${drive} ${mbs >= 10 ? Math.round(mbs) : mbs.toFixed(1)} MB/s`,
  left: (duration: string) => `${duration} left`,
  measuring: "measuring the speed…",
  stopQuestion: "Stop copying this card? Files already verified stay verified, and it can be resumed. The queue stops too.",
  stopNotTaken: "The copy was just starting and didn't stop. Press Stop again.",
  stoppedWithProgram: "Stopped with Mavikord, which isn't running: start it again and this card can be resumed",
  resuming: "Resuming…",
  removeQuestion: (label: string) =>
    `Remove ${label} from the queue? Its verdict and report stay in the “Mavikord Offload” folder of its copy on each drive, and on this computer: search “history” in the command menu to show them.`,
  clearQuestion: (n: number) =>
    `Remove the ${plural(n, "finished card", "finished cards")} from the queue? Their verdicts and reports stay in the “Mavikord Offload” folder of each copy on its drives, and on this computer: search “history” in the command menu to show them.`,
  historyTitle: "Offload history: show earlier reports",
  historyHint: "The verdict and report of every offload on this computer",
  historyShown: (folder: string) => `The reports of every offload on this computer are in ${folder}.`,
  historyNone: "No offload on this computer has left a report yet.",
  ejected: (volume: string) => `${volume} was ejected.`,
  ejecting: (volume: string) => `Ejecting ${volume}…`,
  notEjected: (volume: string, why: string) => `${volume} wasn't ejected: ${why}`,
  ejectedWhenSafe: (volume: string) => `${volume} is Safe to format and was ejected.`,
  loggedDone: (volume: string, roll: string, v: number, n: number) =>
    `Offloaded ${volume} as ${roll}: ${v} of ${n} files verified on every drive.`,
  loggedFailed: (volume: string, error: string) => `Offload of ${volume} failed: ${error}`,
  loggedStopped: (volume: string) => `Offload of ${volume} stopped; it can be resumed.`,
  closeGuard: "Cards are being copied. If Mavikord closes now, the copy stops; it can be resumed later from the journal. Close anyway?",
  noDestination: "Add a drive to copy to.",
  checkingDrives: "Checking the drives…",
  busy: "This card is being copied already.",
  sourceGone: (card: string) => `${card} isn't plugged in any more. Put it back in to copy it, or remove it here.`,
  needsAttention: "Needs attention",
  addToQueue: "Add to the queue",
  again: " again",
  joinByThemselves: " Cards plugged in while copying join the queue by themselves",
  copyAgain: " Copy it again",
  wasSafe: "; that offload was Safe to format",
  heldBack: (problem: string) => `Not joining the queue yet: ${problem}`,
  doneNotSafe: (when: string, reasons: string[]) =>
    `${when}, and nothing on it has changed, but it wasn't Safe to format${reasons.length ? `: ${reasons.join(" ")}` : "."}`,
  reusedGoesTo: (card: string, to: string[], notTo: string[]) =>
    `${card} goes back to ${andList(to)}, where its earlier roll is${notTo.length ? `: nothing of it goes to ${andList(notTo)}` : ""}.`,
  goesBackInto: (roll: string, drives: string[]) =>
    `Goes back into ${roll} on ${andList(drives)}. Untick to copy to the drives below.`,
  copyOff: (summary: string) => `Copy and verify is off. ${summary}`,
  rollsNotSaved: (e: string) => `Couldn't save the roll names: ${e}`,
  oneDriveBad: (problem: string) => `The drive can't be used: ${problem}`,
  allDrivesBad: (problem: string) => `None of the drives can be used: ${problem}`,
  someDrivesBad: (k: number, n: number, problem: string) => `${k} of the ${n} drives can't be used: ${problem}`,
  fewDrives: (n: number, copies: number) =>
    `${plural(n, "separate drive", "separate drives")}: ${copies} are needed before a card is Safe to format.`,
  destHeadingFew: (copies: number) => `${copies} separate drives before a card is Safe to format`,
  destHeading: (n: number) => `${plural(n, "separate drive", "separate drives")} · each read back`,
  notTheDrive:
    "This isn't the drive you chose: another drive or card now has its letter or name. Put the right drive back, or if you mean to use this one, remove it with × and add it again.",
  noVolumes: (computer: string) =>
    `Put a card in a reader. Cards and drives appear here as ${computer} sees them (network shares aren't offered: a copy there can't count as one of the separate drives; Add a drive… still takes one).`,
  foundCards: (folder: string, n: number) =>
    n ? `${folder}: ${plural(n, "card folder", "card folders")} found.` : `${folder}: no camera, sound or photo folders found on it.`,
  addFound: (n: number) => `Add ${n} to Sources`,
  cloneWhole: (drive: boolean) => (drive ? "Clone the whole drive" : "Clone the whole folder"),
  cloneExplained:
    'A clone is copied exactly as it is, every folder and file, into a folder of its own name on each drive, and verified the same way. Folders aren\'t cards: they end "Verified on every drive", with no Safe to format.',
  cardOnDestinations: (name: string) => `${name} looks like a camera card: cards are copied from, not to. Drag it onto Sources.`,
  aCamera: "A camera",
  noSerial: ", no serial number in the file",
  setupIntro: "Each card read for a few seconds (never written to). Each drive given a test file, read back and deleted.",
  cardPace: "a copy can't go faster than the card reads.",
  drivePace: "every copy goes at the speed of the slowest drive.",
  pace: (mbs: number) => `sets the pace at ${mbs} MB/s: `,
  verifiedOf: (v: number, n: number) => `${v} of ${n} files verified on every drive`,
  reRead: (k: number, folder: boolean) => `, ${k} re-read from the ${folder ? "folder" : "card"}`,
  destLine: (path: string, n: number, mhl: boolean, stopped: string | null) =>
    `${path}: ${n} verified${mhl ? ", ASC MHL written" : ", no MHL"}${stopped ? ` · stopped: ${stopped}` : ""}`,
  notVerified: (n: number) => `${n} not verified`,
  failedFile: (file: string, dest: number, reason: string) => `${file} (copy ${dest}): ${reason}`,
  cardChanged: (paths: string) => `The card changed while it was copied: ${paths}`,
  readThese: " I've read these",
  goneOne: (file: string, drive: string) => `${file} was verified on ${drive} before but isn't there now; it was copied again.`,
  goneMany: (n: number, drive: string, first: string) =>
    `${n} files were verified on ${drive} before but weren't there any more, so they were copied again (${first}). If you didn't delete them, check that drive.`,
  changedOne: (file: string, drive: string) =>
    `${file} was verified on ${drive} before but has changed there since; it was left as it is, not copied again.`,
  changedMany: (n: number, drive: string, first: string) =>
    `${n} files were verified on ${drive} before but have changed there since, so they were left as they are, not copied again (${first}). Move them aside on that drive, then Resume.`,
  writtenOne: (file: string, drive: string) =>
    `${file} was verified on ${drive} before and Mavikord has written keywords, positions or credits into it since; it was left as it is.`,
  writtenMany: (n: number, drive: string, first: string) =>
    `${n} files were verified on ${drive} before and Mavikord has written keywords, positions or credits into them since, so they were left as they are (${first}). Their untouched copies beside them are what is compared with the card.`,
  fromPack: "the production pack",
  fromPackNamed: (shoot: string) => `the production pack (${shoot})`,
  fromPackWithoutNaming: "Mavikord's default (the production pack has no naming convention)",
  fromSettings: "your Offload settings",
  namedBy: (from: string) => `Named by ${from}`,
  setByPack: (from: string) => `Set by ${from}: its folder pattern and rules are used for every card.`,
  keptHere: "Kept on this computer and used for every offload when there's no production pack.",
  nextCard: (path: string) => `Next card: ${path}`,
  chosen: "chosen",
  whoseDrive: "whose drive it is",
  cameraFromSerial: (serial: string, learned: boolean, file: string) =>
    `serial ${serial}${learned ? ", as chosen before on this computer" : ""}${file ? `, read from ${file}` : ""}`,
  notChosen: "Not chosen",
  fromField: (code: string) => `${code} (from Field)`,
  serialCamera: (code: string, serial: string) => `${code} (serial ${serial})`,
  ownerOperator: (code: string) => `${code} (whose drive it is)`,
  tileDropCard: "Drop to copy this card",
  tileDropDrive: "Drop to find the cards on this drive",
  destDropCard: "Cards are copied from, not to",
  destDropDrive: "Drop to copy onto this drive",
  browserDrop:
    "The browser doesn't say where a dropped file lies on this computer. Type or paste its path in the field, or drop it on the desktop window.",
  addedToJob: (roll: string) => `Offloaded ${roll}; added to this job.`,
  addToJob: "Add to the job",
  checkAgain: "Check it again",
  readInDetails: "Press Details to read the warnings, then tick \u201cI've read these\u201d.",
} as const;
