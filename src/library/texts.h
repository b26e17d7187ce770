#pragma once
// Every sentence the photo library can say to the user. Everything else it answers is
// SQLite's own text for what went wrong.
namespace mk::library_text {

inline constexpr const char* kNoHomeFolder = "No home folder.";
inline constexpr const char* kCantOpen = "Couldn't open the library: {}";
inline constexpr const char* kCantSetUp = "Couldn't set up the library: {}";

// Where a file lies when it is on none of the other volumes.
inline constexpr const char* kThisComputer = "This computer";
inline constexpr const char* kThisPc = "This PC";

}  // namespace mk::library_text
