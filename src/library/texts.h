#pragma once
// Every sentence the photo library can say to the user. Everything else it answers is
// SQLite's own text for what went wrong.
namespace mk::library_text {

inline constexpr const char* kNoHomeFolder = "No home folder.";
inline constexpr const char* kCantOpen = "Couldn't open the library: {}";
inline constexpr const char* kCantSetUp = "Couldn't set up the library: {}";

// SQLite's words for a damaged or read-only file name neither the file nor what to do: these
// say both, and SQLite's (or the system's) words follow. {0} is the file, {1} the words.
inline constexpr const char* kDamaged =
    "the library file {0} is damaged. Move it out of that folder and Mavikord starts a new, empty library, which "
    "each job joins again when you open it. SQLite said: {1}";
inline constexpr const char* kReadOnly =
    "the library file {0} is read-only. Let your account write to it and to its folder (Files \u203A Properties "
    "\u203A Permissions), then try again. SQLite said: {1}";
inline constexpr const char* kNotAFolder =
    "the library is kept in {0}, but part of that path is a file, not a folder. Move that file away and try again. "
    "The system said: {1}";
// In front of those when no set-up or open sentence is there already.
inline constexpr const char* kLibraryFailed = "The library couldn't be used: {}";

// Where a file lies when it is on none of the other volumes.
inline constexpr const char* kThisComputer = "This computer";
inline constexpr const char* kThisPc = "This PC";

}  // namespace mk::library_text
