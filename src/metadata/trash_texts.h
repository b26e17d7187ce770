#pragma once
// Every sentence the space and write checks, the trash plan and the Trash moves can say.
namespace mk::trash_text {

// Write check
inline constexpr const char* kFolderGone =
    "File not found: its folder isn't there (card or drive unplugged, or the folder moved)";
inline constexpr const char* kFileGone = "File not found: it was moved, renamed or deleted since the folder was read";
inline constexpr const char* kFileReadOnly =
    "Permission denied: the file is read-only (Files \u203A Properties \u203A Permissions)";
inline constexpr const char* kFolderDenied = "Permission denied: this computer isn't letting Mavikord write in this folder";
inline constexpr const char* kWriteProtected =
    "Read-only: the card or drive can't be written to (SD card lock switch, or a Mac-formatted drive)";
inline constexpr const char* kDiskFull = "No space left on the card or drive";
inline constexpr const char* kCantWriteFolder = "Can't write in this folder: {}";

// ExifTool's "Error creating file: …_exiftool_tmp" (it writes a new file beside the old one),
// told by what the folder answers to a probe; ExifTool's own words follow.
inline constexpr const char* kExiftoolOnReadOnlyDrive =
    "Read-only: the card or drive can't be written to (SD card lock switch, or a Mac-formatted drive), so "
    "nothing was written: unlock it or copy the files to a drive that takes writes, then try again. ExifTool said: {}";
inline constexpr const char* kExiftoolInDeniedFolder =
    "Permission denied: this computer isn't letting Mavikord write in this folder, so nothing was written: make "
    "the folder writable (Files \u203A Properties \u203A Permissions) or copy the files to one you can write to. "
    "ExifTool said: {}";
// A raw that went between the scan and the sidecar run; ExifTool's own words follow.
inline constexpr const char* kRawGone =
    "The raw file isn't there any more (moved, renamed or deleted since the folder was read), so its sidecar "
    "wasn't written: scan the folder again. ExifTool said: {}";

// Moving to the Trash and back
inline constexpr const char* kNotThere = "The file isn't there any more.";
inline constexpr const char* kNoDrive = "This computer couldn't tell which drive this is on, so it wasn't moved.";
inline constexpr const char* kNoTrash = "This drive has no Trash (a card, USB stick or network drive), so it wasn't moved.";
inline constexpr const char* kNotMoved = "This computer didn't move it to the Trash. It's still in place. The system said: {}";
inline constexpr const char* kReadOnlyNotMoved =
    "The card or drive is read-only, so it wasn't moved to the Trash and is still in place: make the drive writable, "
    "then try again. The system said: {}";
inline constexpr const char* kNameTaken = "A file with that name is back in the folder already.";
inline constexpr const char* kWhereItWent = "Mavikord doesn't know where it went: restore it from the Trash.";
inline constexpr const char* kEmptied =
    "It's no longer in the Trash (the Trash was emptied, or it was deleted from there), so it can't be put back: copy "
    "it back from a backup, such as the offload's second drive.";
inline constexpr const char* kFolderGoneBack =
    "Its folder isn't there any more (card or drive unplugged, or the folder moved or deleted), so it's still in the "
    "Trash: put the folder back and try again, or restore it from the Trash in Files.";
inline constexpr const char* kNotPutBack = "This computer didn't put it back. It's still in the Trash. The system said: {}";
inline constexpr const char* kReadOnlyNotPutBack =
    "The card or drive is read-only, so it couldn't be put back and is still in the Trash: make the drive writable, "
    "then try again. The system said: {}";

}  // namespace mk::trash_text
