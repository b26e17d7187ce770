#pragma once
// Every sentence the offload runs and the queue can say to the user.
namespace mk::runs_text {

inline constexpr const char* kCardChanged = "The card has changed since it was checked. Check it again before copying.";
// A card whose volume went away between its check and the start (its mount folder left empty).
inline constexpr const char* kCardGone = "{} isn't there any more.";
inline constexpr const char* kCardBusy = "This card is being offloaded already.";
inline constexpr const char* kNoDrive = "Choose at least one drive.";
inline constexpr const char* kPlanNotFound = "This offload's plan wasn't found.";
inline constexpr const char* kOffloadRunning = "This offload is running.";
inline constexpr const char* kCardNotBack = "Put the card back in first: {} isn't there.";
inline constexpr const char* kPlugInCard = "Plug in {} to resume.";
inline constexpr const char* kNotInHistory = "This offload isn't in the history.";
inline constexpr const char* kCantStartThread = "failed to spawn thread";
inline constexpr const char* kClosing = "Mavikord is closing. Start this offload again once Mavikord is open.";

// Finishing a run.
inline constexpr const char* kStoppedEarly = "Stopped before it finished. Resume copies only what's missing.";
inline constexpr const char* kStillToCopy = "{} file{} still to copy to {}{}";
inline constexpr const char* kNotFinished = "Not finished: {}. {}; only what's missing is copied.";
// What helps with each cause of a "Not finished" row, in this order, each said once: a drive
// or the card that went away; files the card gave with errors; copies that read back otherwise;
// names another file took meanwhile (the next run would meet that file); any other failure.
inline constexpr const char* kResumeWhenBack = "Resume when the card and drives are back";
inline constexpr const char* kResumeCardReadOne = "Resume to read it from the card again, in another reader if it fails again";
inline constexpr const char* kResumeCardReadMany =
    "Resume to read them from the card again, in another reader if they fail again";
inline constexpr const char* kResumeReadBack =
    "Resume to copy {} again, and check that drive and its cable if a copy reads back differently again";
inline constexpr const char* kResumeNameTakenOne = "Move the file that took its name aside on the drive, then Resume";
inline constexpr const char* kResumeNameTakenMany = "Move the files that took their names aside on the drive, then Resume";
inline constexpr const char* kResumeOther = "Resume to copy {} again";
// A copy its drive can't make under the card's name (not UTF-8, or a control character on
// exFAT, FAT or NTFS): it is never made under another name, and copying again meets the same.
inline constexpr const char* kNameUnheldOne = "{} can't hold the name of {}";
inline constexpr const char* kNameUnheldMany = "{} can't hold the names of {}";
inline constexpr const char* kNameUnheldAdvice = "Copy what a drive can't hold the name of to one that can (such as ext4 or this computer's own disk)";
// A copy refused because another file stands under its name: resuming alone never gets past it.
inline constexpr const char* kInTheWayOne = "a different file is already on {} as {}";
inline constexpr const char* kInTheWayMany = "different files are already on {} as {}";
// A file of the card's name and size that doesn't read back as the card's: most likely the
// copy itself has changed since, not someone else's file.
inline constexpr const char* kDiffersOne = "the copy on {} as {} differs from the card";
inline constexpr const char* kDiffersMany = "the copies on {} as {} differ from the card";
inline constexpr const char* kNotFinishedInTheWay =
    "Not finished: {}. Move {} aside on the drive (or rename {}), then Resume{}; only what's missing is copied.";
// What a "Not finished" row leads with: the card taken out mid-copy, then the kinds of failure
// met, each with its count.
inline constexpr const char* kCardTakenOut = "the card was taken out (or its reader unplugged) during the copy";
inline constexpr const char* kCardReadOne = "1 file couldn't be read from the card";
inline constexpr const char* kCardReadMany = "{} files couldn't be read from the card";
inline constexpr const char* kReadBackOne = "1 copy didn't read back the same";
inline constexpr const char* kReadBackMany = "{} copies didn't read back the same";
inline constexpr const char* kNameTakenOne = "another file took the name of 1 copy on the drive while it was written";
inline constexpr const char* kNameTakenMany = "other files took the names of {} copies on the drive while they were written";
// Every photo Mavikord writes keywords, positions or credits into keeps, from the first write
// on, its untouched copy beside it under its name with this after it (exiftool's backup, which
// later writes never overwrite).
inline constexpr const char* kUntouchedCopySuffix = "_original";
// Why a copy failed when Mavikord itself wrote into it after the offload: the untouched copy
// beside it was read back and is the card's file, so the drive holds the card and the masters
// hold the user's work. Nothing there is in the way, and moving it aside would take the user's
// tagged masters out of the roll.
inline constexpr const char* kWrittenIntoSinceCopied =
    "Mavikord wrote keywords, positions or credits into this copy after offloading it; the untouched copy it "
    "kept beside it (the name with \"_original\" after it) was read back and matches the card. Nothing was replaced.";
// The warning of a resumed offload for a copy verified before and written into since (file, drive).
inline constexpr const char* kVerifiedBeforeWrittenInto =
    "{} was verified on {} before and Mavikord has written keywords, positions or credits into it since; it was left as it is.";
// Copies Mavikord itself wrote keywords into after the offload: the user's work, never in the way.
inline constexpr const char* kWrittenIntoOne =
    "Mavikord wrote keywords, positions or credits into {} on {} after offloading it; the untouched copy it kept beside "
    "it matches the card, so leave it where it is";
inline constexpr const char* kWrittenIntoMany =
    "Mavikord wrote keywords, positions or credits into {} files on {} after offloading them ({}); the untouched copies "
    "it kept beside them match the card, so leave them where they are";
inline constexpr const char* kEarlierVerdictCard = "This card was Safe to format after the offload of {}.";
inline constexpr const char* kEarlierVerdictFolder = "This folder was verified on every drive after the offload of {}.";
// Files held only by the untouched copies beside them, with no earlier verdict to keep: those
// copies keep an earlier Safe to format, never make a new one, since the user deletes them
// once the masters show right.
inline constexpr const char* kKeptCopiesAloneCard =
    "Those files are held only by the untouched copies beside them, which keep an earlier Safe to format but don't make "
    "a new one: copy the card once more into a new roll.";
inline constexpr const char* kKeptCopiesAloneFolder =
    "Those files are held only by the untouched copies beside them, which keep an earlier verdict but don't make a new "
    "one: copy the folder once more into a new roll.";
inline constexpr const char* kNothingCopied = "Nothing was copied: no drive could take this card. {}. Sort the drives out, then Resume.";
inline constexpr const char* kNoDestinationResults = "No drive reported on this offload, so nothing counts as verified. Resume to copy it again.";
inline constexpr const char* kRunEndedAbnormally = "The offload ended unexpectedly: {}";

// Speed notes.
inline constexpr const char* kSourceRead = "{} read at {}.";
inline constexpr const char* kDestSpeeds = "{} {}.";
// The page shows this note of a finished card by its start (web/src/areas/offload/warnings.cases.json).
inline constexpr const char* kSlowestLink = "The slowest link was {}, at {}: an offload goes at the speed of its slowest link.";
inline constexpr const char* kUsb2 =
    "That's about USB 2 speed. Check the cable and the port: a charging cable, a USB 2 port or hub limits any drive or "
    "reader to about 40 MB/s.";

// The queue.
inline constexpr const char* kUnknownQueueAction = "Unknown queue action {}";
inline constexpr const char* kNothingToCopy = "Nothing to copy in this row.";
inline constexpr const char* kQueueCrashNote = "Mavikord stopped before this offload finished. It can be resumed.";

}  // namespace mk::runs_text
