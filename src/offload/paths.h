#pragma once
// Paths of the engine: card-relative paths under a folder, the part file a copy is written
// into, and whether one folder lies inside another. Pure; any thread.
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
// Characters of the id other than letters, digits, "-" and "_" become "_".
std::string part_file_path(const std::string& target, std::string_view offloadId);

// True when `inner` is `outer` or lies inside it, by whole path components: /a/Card is not
// inside /a/Car. Trailing "/" don't count.
bool inside_or_equal(std::string_view inner, std::string_view outer);

}  // namespace mk
