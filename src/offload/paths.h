#pragma once
// Paths of the engine: card-relative paths under a folder, the part file a copy is written
// into, and whether one folder lies inside another. Pure; any thread.
#include <cstddef>
#include <string>
#include <string_view>

namespace mk {

// The file `rel` ("/"-separated) under `folder`, one path component per part of `rel`.
std::string join_path(const std::string& folder, std::string_view rel);

// The folder that holds `path` ("/" for a file at the root).
std::string parent_path_of(const std::string& path);

// The name a copy of `target` is written under until it has been read back: the target with
// the offload's id and ".mavikord-part" added ("A001.MOV.67d0a1b2-5e3c9f01.mavikord-part"), so
// two offloads writing the same name into one folder never touch each other's part files.
// Characters of the id other than letters, digits, "-" and "_" become "_". Where that name
// would be longer than kLongestName bytes (a card name at the file systems' 255-byte limit), the
// part is "mavikord-<xxh64 of the name's bytes>.<id>.mavikord-part" in the target's folder
// instead, the same for the same name, so a resume still knows it.
inline constexpr std::size_t kLongestName = 255;
std::string part_file_path(const std::string& target, std::string_view offloadId);

// A card's name as sentences, the page and reports show it: the name itself where it is UTF-8
// with no control character, else each byte that isn't UTF-8 and each control character as
// "\xNN" (upper-case hex), so that "bad\xFF\xFE.JPG" still tells which file it is. Tab, line
// feed and carriage return count as control characters here too: a sentence is one line.
std::string shown_name(std::string_view rel);

// True when `inner` is `outer` or lies inside it, by whole path components: /a/Card is not
// inside /a/Car. Trailing "/" don't count.
bool inside_or_equal(std::string_view inner, std::string_view outer);

}  // namespace mk
