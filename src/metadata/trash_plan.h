#pragma once
// Which files go to the Trash with the photos a user discards: the photo itself, its exiftool
// backup ("_original") and its XMP sidecar when no other file of the folder shares the stem.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mk {

// The plan's paths in row order: each given path, then its backup, then its "xmp" and "XMP"
// sidecars, each only when present and not listed before. A file is listed once, also when
// a file system that ignores case answers to two spellings of its name. Never fails.
std::vector<std::string> plan_trash(const std::vector<std::string>& paths);

// Each planned path with its size in bytes (0 when it can't be read).
std::vector<std::pair<std::string, std::uint64_t>> trash_plan_rows(const std::vector<std::string>& paths);

// The final component up to its last dot; a name without a dot, or whose only dot is its
// first character, is its own stem. Pure.
std::string name_stem(const std::string& name);

}  // namespace mk
