/*
 * Holds the wording as constants, many of them templates in fmt's syntax whose {} slots are filled
 * from left to right. The speed test formats its templates at run time, so a slot added, removed
 * or moved here must be matched where the sentence is built; the compiler won't notice. Long
 * sentences are adjacent literals that the compiler joins, so the space at the end of a piece is
 * part of the text.
 */
#pragma once
// Every sentence the card and drive checks can say, in one place.
namespace mk::cards_text {

// Card check
inline constexpr const char* kSourceGone = "{} isn't there any more.";
// The slot comes after the colon and ends the sentence, so any full stop has to come with the
// filled-in text.
inline constexpr const char* kCantReadCard = "Couldn't read the card: {}";

// Destination checks: problems
inline constexpr const char* kOnCardItselfInside = "This is on the card itself ({}). Mavikord never writes to a card.";
// The first slot stands in mid-sentence, so its text has to read on from "inside".
inline constexpr const char* kFolderInsideSource = "This folder is inside {} being copied ({}): the copy would go into itself.";
// The link comes first and its target second; swapped, the sentence would still read well but say
// the opposite.
inline constexpr const char* kDestIsLink =
    "{} is a link to {}: a copy goes into no folder through a link. Choose the folder itself.";
inline constexpr const char* kDestLiesElsewhere = "This folder lies at {}: the copy goes there.";
inline constexpr const char* kDestInHiddenHomeFolder =
    "This folder is in a hidden folder of your home folder ({}), where programs keep their settings and keys.";
// The reverse case of kFolderInsideSource. Here the slot opens the sentence, so the same words
// need a capital letter.
inline constexpr const char* kSourceInsideDest = "{} being copied ({}) is inside this folder: the copy would go into itself.";
inline constexpr const char* kOnCardItselfRelation = "This is on the card itself: {}. Mavikord never writes to a card.";
inline constexpr const char* kCameraCardTarget =
    "This is a camera card ({}), not a drive: Mavikord never writes to a card. If it is a drive, it has a camera's "
    "folders (DCIM, PRIVATE and the like) at its top level: move them into a folder, then check again.";
inline constexpr const char* kChosenTwice = "The same folder is chosen twice.";
// The slot is followed by 's, so it takes a copy's short label and not a whole phrase.
inline constexpr const char* kNested = "This folder and copy {}'s are inside one another. Choose separate folders.";
inline constexpr const char* kFileInTheWay = "A file is in the way where the roll folder would go. Move or rename it first.";
inline constexpr const char* kDriveMissing = "This drive isn't there.";
inline constexpr const char* kCantWriteHere = "Can't write here: {}";
// The slot opens the sentence and a bracket follows it, so the filled-in text should bring no full
// stop of its own.
inline constexpr const char* kWriteTestFailed =
    "{} (a locked or read-only drive, or one this computer can only read, such as NTFS on a Mac).";
// The second slot accepts only a floating-point number, already in GB: 12.34 prints as 12.3. An
// integer there makes fmt throw.
inline constexpr const char* kFatLimit =
    "This drive's file system ({}) can't hold files of 4 GB or more; the card's biggest is {:.1f} GB.";

// Destination checks: notes
inline constexpr const char* kSameVolumeMount = "the same volume as {} being copied ({})";
// Like its two neighbours this is a fragment, in lower case and without a full stop, so that it
// fits after "On" in kOnSourceNotBackup.
inline constexpr const char* kSameVolume = "the same volume as {} being copied";
inline constexpr const char* kSameDrive = "the same physical drive as {} being copied ({})";
inline constexpr const char* kOnSourceNotBackup =
    "On {}: it works as a copy, but it isn't a backup and can't count as one of the separate drives.";
// The second slot is the plural ending: 1 with an empty text gives "1 file already", 3 with "s"
// gives "3 files already".
inline constexpr const char* kExistingFiles =
    "{} file{} already in this folder. Files that match the card are checked, not copied again; a different file "
    "with the same name stops that file and asks.";
inline constexpr const char* kSameDriveAsCopy = "On the same drive as copy {}: both are made, but they count as one copy.";
inline constexpr const char* kNetworkDrive =
    "A network drive: verified by reading back over the network, but it can't count as one of the separate copies.";
inline constexpr const char* kNetworkFat =
    "Mavikord can't tell which file system is behind a network drive: if it's FAT32, files of 4 GB or more will fail "
    "there.";
inline constexpr const char* kUnknownPhysical =
    "Mavikord couldn't confirm which physical drive this is, so it can't count as a separate copy.";
// FAT32 keeps a file's length in 32 bits, so the largest file is 4,294,967,295 bytes, one short of
// 4 GiB.
inline constexpr const char* kFat32Advice =
    "FAT32: no file can be 4 GB or more, which rules it out for most video. Use exFAT for Mac and Windows, or APFS for "
    "Mac only.";
// Without a journal, a write cut off by unplugging can leave the file system's own tables half
// updated, hence the advice to eject.
inline constexpr const char* kExfatAdvice =
    "exFAT: a Mac and a Windows PC can both read and write it. It keeps no journal, so always eject it before "
    "unplugging.";
inline constexpr const char* kNtfsAdvice =
    "NTFS: Windows' own format. A Mac can read it but not write to it without extra software.";
inline constexpr const char* kHfsAdvice =
    "Mac OS Extended: Mac only. Good for spinning hard drives; for SSDs Apple recommends APFS.";
inline constexpr const char* kApfsAdvice =
    "APFS: Apple's format for SSDs. Mac only: a Windows PC can't open this drive without extra software.";
inline constexpr const char* kSystemDisk =
    "This is the computer's own disk. It works as a copy, but it isn't a drive that can be taken away, and offloads "
    "fill it up fast: use separate drives for the Master and Backup.";

// Drive list
inline constexpr const char* kLocalDisk = "Local Disk";
inline constexpr const char* kUntitled = "Untitled";
// A drive whose look didn't end in time: "<name> doesn't answer".
inline constexpr const char* kDoesntAnswer = "{} doesn't answer";

// Speed test
inline constexpr const char* kOwnDiskName = "This computer's own disk";
inline constexpr const char* kTooLittleSpace = "Too little free space for the test file.";
// drive_test puts in the words of whichever step failed first: creating, writing or flushing.
inline constexpr const char* kCantWriteTestFile = "Couldn't write the test file: {}";
// Stands both for a test that couldn't run and for one that moved too few bytes. The advice tells
// them apart: a sentence from not_measured, none from speed_verdict.
inline constexpr const char* kNotMeasured = "Not measured.";
inline constexpr const char* kCableOrPort = "The cable or the port.";
// The first slot takes kCardReads or kItWrites, the second a whole number: "The card reads at
// about USB 2 speed (38 MB/s)." It is used below 60 MB/s; USB 2 signals at 480 Mbit/s, which is 60
// MB/s before overhead.
inline constexpr const char* kCableOrPortAdvice =
    "{} at about USB 2 speed ({} MB/s). Try the cable that came with it, plugged straight into the computer (not a hub "
    "or adapter), then check again.";
// This and kItWrites are sentence openings for the advice above, so they end without a full stop.
inline constexpr const char* kCardReads = "The card reads";
inline constexpr const char* kItWrites = "It writes";
inline constexpr const char* kCardLimit = "The card itself is the limit.";
// Used for cards from 60 up to, but not including, 120 MB/s.
inline constexpr const char* kCardLimitAdvice =
    "{} MB/s is about as fast as SD cards of this kind read; the reader and cable are fine.";
inline constexpr const char* kDriveItself = "The drive itself.";
// Used for drives from 60 up to, but not including, 250 MB/s, which is why it can rule out the
// connection.
inline constexpr const char* kDriveItselfAdvice =
    "{} MB/s: a spinning hard drive or a slow SSD. The connection isn't the problem.";
inline constexpr const char* kFine = "Fine.";
inline constexpr const char* kOwnDiskVerdict = "This computer's own disk.";
inline constexpr const char* kOwnDiskAdvice =
    "{} MB/s in this test. Fine for a copy, but it isn't a separate drive you can take away.";

// Read-only note and eject. Where the sentences name the system, this computer's words.
inline constexpr const char* kProtectWholeCard =
    "This computer can't mount a card read-only without administrator rights. Mavikord took the card's file list on "
    "arrival and reports anything this computer changes.";
// Said to a program running as root, which has the rights and still leaves the card as it is.
inline constexpr const char* kProtectWholeCardAdmin =
    "Mavikord doesn't mount the card read-only. It took the card's file list on arrival and reports anything this "
    "computer changes.";
inline constexpr const char* kProtectFolder =
    "A folder was chosen, not a whole card, so the card wasn't mounted read-only.";
inline constexpr const char* kEjectBusy =
    "This card is being copied. Stop that first, or wait for it to finish, then eject.";
// The path in brackets is fixed text, an example of a mount point, not a slot for the drive at
// hand.
inline constexpr const char* kEjectNotWholeDrive = "Only a whole drive (such as /media/you/CARD) can be ejected.";
inline constexpr const char* kEjectFailed = "The card couldn't be ejected: {}";
inline constexpr const char* kEjectStillThere =
    "This computer didn't eject {}. Card readers that appear as fixed disks (CFexpress, NVMe) can't be ejected this "
    "way: use the eject button in Files before unplugging it.";

}  // namespace mk::cards_text
